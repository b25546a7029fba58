#pragma once

// What the program must do, kept from the program's rules alone: the passengers the register
// holds, the table's cursor and state, the record in hand, and the inputs of the dialog that is
// open. Each operator gesture and each write of another program is applied here before it is
// performed on the real windows; the checker then compares the two.
//
// Where those rules leave a result open, the model does what an operator at the front desk
// would expect (see the comments marked "Operator:").
#include "Passenger.h"
#include "Step.h"

#include <QMap>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace soak {

// What the operator sees on the screen before a gesture (the model needs it where the rules
// speaks of "the row shown" or "one page").
struct Sight
{
    QList<qint64> gridKeys; // Codigo of each row the grid shows, top to bottom
    int gridCurrentRow = -1;
    int visibleRows = 0;
    int scrollValue = 0; // the vertical scroll bar's value
    QString mainFocus;   // objectName of the main window's focused control
};

class OperatorModel
{
public:
    enum class Window
    {
        Main,
        Add,
        Search
    };
    enum class State
    {
        Browse,
        Edit,
        Insert
    };

    struct Box
    {
        QString caption; // "Warning", "Quelmora" (error box) or "Confirm"
        QString text;    // the whole text, or its start when prefix is set
        bool prefix = false;
        bool allowsWriters = true;         // other programs may write while it is up
        std::function<void(bool ok)> then; // what follows once answered (ok: the OK button)
    };

    struct Edit
    {
        QString text;
        bool changed = false;
        bool enabled = true;
    };

    OperatorModel(std::map<qint64, Values> rows, qint64 highestKey);

    // Applies a gesture; false when it cannot be done in the state the model is in (a replayed
    // step whose window is gone, say), in which case nothing is performed.
    bool apply(const Step& step, const Sight& sight);
    static bool isWriterStep(const Step& step) { return step.op == QLatin1String("writer"); }

    // --- what the checker compares ---------------------------------------------------------
    const std::map<qint64, Values>& rows() const { return m_rows; }
    Window window() const { return m_window; }
    const std::deque<Box>& boxes() const { return m_boxes; }
    State state() const { return m_state; }
    qint64 current() const { return m_current; }
    const Values& inHand() const { return m_inHand; }
    bool viewFresh() const { return m_fresh; }
    bool searchFull() const { return m_full; }
    int medium() const { return m_medium; }
    bool popupOpen() const { return m_popup; }
    QString focus() const { return m_focus; }
    QString nombre() const { return m_nombre; }
    const QMap<QString, Edit>& edits() const { return m_edits; }
    qint64 highestKey() const { return m_highestKey; }

    // What the session went through, for the verbose report.
    struct Tally
    {
        int added = 0, corrected = 0, deleted = 0, found = 0, notFound = 0, warnings = 0, errors = 0,
            refusedPosts = 0, writes = 0;
    };
    const Tally& tally() const { return m_tally; }

    static const QStringList& boundEdits(); // in the order their links were made
    static int columnOf(const QString& edit);

private:
    // gestures
    bool mainGesture(const Step& s, const Sight& sight);
    bool gridKey(const QString& key, const Sight& sight);
    bool dialogGesture(const Step& s);
    bool answer(const Step& s);
    bool writer(const Step& s);

    // table
    bool sync();      // catch up with the file; true when the current record vanished
    bool startEdit(); // auto-edit; false when refused (error box expected)
    void startInsert();
    bool settle();       // false when refused
    bool updateRecord(); // every changed bound edit writes its field; false on a refusal
    bool store();
    void cancel();
    bool writeField(int column, const QString& text);
    void reloadEdits();
    QString shownText(const QString& edit) const; // the field's text as a bound edit shows it
    void refreshInHand();
    qint64 aroundKey(qint64 key, bool had) const;
    QList<qint64> keys() const;
    void moveBy(int distance);
    void moveToRow(const Sight& sight, int row, int distance);
    void deleteCurrent();
    void setCurrent(qint64 key);

    // dialogs
    void openAdd();
    void openSearch(bool full);
    void closeDialog();
    QStringList tabOrder() const;
    bool canFocus(const QString& control) const;
    bool moveFocus(const QString& to); // false when the control left refused to let it go
    void press(const QString& button);
    void pressByKey(const QString& button);
    QString acceleratorButton(QChar letter) const;
    QString cancelButton() const;
    void typeKeys(const QString& mode, const QString& text);
    void pasteText(const QString& text);
    bool changeEditText(const QString& newText);
    void chooseMedium(int index);
    void applyMediumRule();
    void guardar();
    void buscar();
    void warn(const QString& text, const QString& focusTo);
    void error(const QString& text, bool prefix = false, bool allowsWriters = true);

    std::map<qint64, Values> m_rows;
    qint64 m_highestKey;

    // the table
    State m_state = State::Browse;
    bool m_modified = false;
    qint64 m_current = 0; // may name a record another program has deleted since
    bool m_deletedInHand = false; // a change found m_current deleted: it stays shown, unchangeable
    Values m_inHand;      // the record in hand; in browse state what the cursor last read
    Values m_original;    // the stored values an edit started from
    qint64 m_beforeInsert = 0;
    bool m_fresh = true; // the grid and the counts have read the file since its last change

    // the dialog
    Window m_window = Window::Main;
    bool m_full = false;
    bool m_popup = false;
    int m_medium = -1;
    QString m_focus;
    QString m_nombre;
    QMap<QString, Edit> m_edits;
    bool m_selectAll = false; // the focused edit's whole text is selected

    std::deque<Box> m_boxes;
    Tally m_tally;
};

} // namespace soak
