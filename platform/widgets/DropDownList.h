#pragma once

#include <QComboBox>
#include <QElapsedTimer>
#include <QString>

namespace qm {

// A drop-down list the operator can only pick from, never type into. Unlike QComboBox's
// activated(), choiceChangedByOperator() fires only when the operator really changes the
// chosen item (a pick from the dropped-down list, the arrow keys, the wheel, or typing) and
// never when code sets the index.
//
// Typed characters build a prefix, a new one being started when more than 499 ms have passed
// since the previous key; the first item that begins with it (case ignored) is chosen. A blank
// is part of the prefix too; the list drops down only by Alt+Down, F4 or the mouse.
class DropDownList : public QComboBox
{
    Q_OBJECT
    // Keeps the items in alphabetical order (case ignored, the locale's collation).
    Q_PROPERTY(bool sorted READ isSorted WRITE setSorted)

public:
    explicit DropDownList(QWidget* parent = nullptr);
    ~DropDownList() override;

    bool isSorted() const { return m_sorted; }
    void setSorted(bool sorted);

    // The first item whose whole text equals text, case ignored; -1 if none.
    int findItem(const QString& text) const;

    static constexpr int NewPrefixAfterMs = 499;

Q_SIGNALS:
    // By the time this fires, currentIndex() and currentText() show the new choice.
    void choiceChangedByOperator(int index);

public:
    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void onActivated(int index);
    void sortItems();

    bool m_sorted = false;
    bool m_sorting = false;
    bool m_wasEmpty = false;
    int m_indexBefore = -1; // the choice when the operator's current action began
    QString m_prefix;
    QElapsedTimer m_lastKey;
};

} // namespace qm
