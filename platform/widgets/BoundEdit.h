#pragma once

#include <QLineEdit>
#include <QString>

#include "data/DataLink.h"

namespace qm {

class CharacterLimit;
class Field;

// A line edit that shows and changes one field of the current record of a data source.
//
// It keeps a changed mark of its own, set by every change of its text (typed or set by code).
// A marked text is written into the field when the focus moves on to another control of the
// window, and whenever the table settles or posts the record; it is replaced by the field's
// value (and the mark cleared) when the focus comes in from another control, when code writes
// the field, and on every change of the table's state or current record.
//
// The first key that would change the text while the table is browsing puts the table into
// edit state (through the data source's auto-edit); if that fails the key is dropped and the
// error box tells why. While the table is closed or the field is read-only the edit is empty
// or read-only and takes no input.
class BoundEdit : public QLineEdit, public DataLink
{
    Q_OBJECT
    // "module.component", e.g. "md.dbtPasajero"; bound as soon as that module exists.
    Q_PROPERTY(QString dataSourceName READ dataSourceName WRITE setDataSourceName)
    // The field's name, matched without regard to case.
    Q_PROPERTY(QString dataField READ dataField WRITE setDataField)

public:
    explicit BoundEdit(QWidget* parent = nullptr);
    ~BoundEdit() override;

    QString dataSourceName() const { return m_dataSourceName; }
    void setDataSourceName(const QString& reference);
    void bindTo(DataSource* source);

    QString dataField() const { return m_dataField; }
    void setDataField(const QString& name);

    // The bound field; nullptr while unbound, or when the table has no such field.
    Field* field() const;

    bool isChanged() const { return m_changed; }

    // The most characters it takes: the size of a string field, 0 (no limit) for other fields.
    // Counted and cut as the field does, never in the middle of a character.
    int characterLimit() const;

    // Writes a marked text into the field now, then shows the field's value. Throws when
    // the field refuses the text; the text and the mark stay then.
    void writeField();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    // DataLink
    void activeChanged() override;
    void stateChanged() override;
    void recordMoved(int hint) override;
    void dataSetChanged() override;
    void recordChanged(Field* field) override;
    void layoutChanged() override;
    void updateData() override;

private:
    void refresh();
    void reload();
    bool startEdit();
    void onTextChanged();
    void onTextEdited(const QString& text);

    CharacterLimit* m_limit;
    QString m_dataSourceName;
    QString m_dataField;
    bool m_changed = false;
    bool m_loading = false;
    bool m_keepingFocus = false;
};

} // namespace qm
