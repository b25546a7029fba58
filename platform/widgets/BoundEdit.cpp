#include "BoundEdit.h"

#include "Application.h"
#include "CharacterLimit.h"
#include "data/ComponentRegistry.h"
#include "data/DataSource.h"
#include "data/Field.h"
#include "data/ServerWait.h"
#include "data/Table.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScopedValueRollback>

namespace qm {

namespace {

// Focus that comes or goes because the whole window was activated or deactivated (a message
// box popped up, the operator switched programs, a menu opened) is no move between controls:
// nothing is written or reloaded then.
bool isWindowFocusReason(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
           reason == Qt::MenuBarFocusReason;
}

bool wouldChangeText(const QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        return true;
    }
    if ((key == Qt::Key_Insert && mods == Qt::ShiftModifier) ||
        ((key == Qt::Key_V || key == Qt::Key_X) && mods == Qt::ControlModifier) ||
        event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)) {
        return true;
    }
    // The same test QLineEdit applies before it inserts a typed character.
    if (mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier)) {
        return false;
    }
    const QString text = event->text();
    return !text.isEmpty() && (text.at(0).isPrint() || text.at(0).category() == QChar::Other_PrivateUse);
}

} // namespace

BoundEdit::BoundEdit(QWidget* parent) : QLineEdit(parent), m_limit(new CharacterLimit(this))
{
    setReadOnly(true);
    setValidator(m_limit);
    connect(this, &QLineEdit::textChanged, this, &BoundEdit::onTextChanged);
    connect(this, &QLineEdit::textEdited, this, &BoundEdit::onTextEdited);
}

BoundEdit::~BoundEdit()
{
    ComponentRegistry::instance().cancel(this);
}

void BoundEdit::setDataSourceName(const QString& reference)
{
    m_dataSourceName = reference;
    if (reference.isEmpty()) {
        ComponentRegistry::instance().cancel(this);
        bindTo(nullptr);
        return;
    }
    ComponentRegistry::instance().resolve(
        this, reference, [this](QObject* component) { bindTo(qobject_cast<DataSource*>(component)); });
}

void BoundEdit::bindTo(DataSource* source)
{
    setDataSource(source);
    refresh();
}

void BoundEdit::setDataField(const QString& name)
{
    m_dataField = name;
    refresh();
}

int BoundEdit::characterLimit() const
{
    return m_limit->limit();
}

Field* BoundEdit::field() const
{
    Table* t = table();
    return t && !m_dataField.isEmpty() ? t->findField(m_dataField) : nullptr;
}

// Input limit and read-only state follow the field; then the text.
void BoundEdit::refresh()
{
    Field* f = field();
    const bool open = f && f->table()->isActive();
    m_limit->setLimit(f && f->kind() == FieldKind::String ? f->size() : 0);
    setReadOnly(!open || f->isReadOnly());
    reload();
}

void BoundEdit::reload()
{
    Field* f = field();
    // While a new record could not be started there is none to show: the current record is
    // someone else's and must not look like the new passenger's.
    const QString value = f && !f->table()->isInsertPending() ? f->text() : QString();
    {
        QScopedValueRollback loading(m_loading, true);
        if (text() != value) {
            // The field's value is shown whole, even one that another program stored longer.
            m_limit->setSuspended(true);
            setText(value);
            m_limit->setSuspended(false);
        }
    }
    m_changed = false;
}

void BoundEdit::writeField()
{
    if (!m_changed) {
        return;
    }
    if (Field* f = field()) {
        f->setText(text());
    }
    reload();
}

// Puts the table into edit state before a change; false when the change must not happen.
bool BoundEdit::startEdit()
{
    DataSource* source = dataSource();
    // Text that comes while a statement waits for the server's answer (from an input method or
    // a screen reader, which the window system does not hold back) is refused as by a read-only
    // field: editing would start another statement on the same connection.
    if (!source || isReadOnly() || ServerWait::inProgress()) {
        return false;
    }
    bool editing = false;
    Application::run([&] { editing = source->edit(); });
    return editing && !isReadOnly();
}

void BoundEdit::onTextChanged()
{
    if (!m_loading) {
        m_changed = true;
    }
}

// Text changed by a road that bypasses the keys (a drop, the context menu) while the table was
// browsing: start editing now and keep what the operator did, or undo it if that fails.
void BoundEdit::onTextEdited(const QString& edited)
{
    Table* t = table();
    if (m_loading || !t || t->state() != TableState::Browse) {
        return;
    }
    if (startEdit()) {
        if (text() != edited) {
            setText(edited);
        }
    } else {
        reload();
    }
}

void BoundEdit::keyPressEvent(QKeyEvent* event)
{
    if (!isReadOnly() && wouldChangeText(event) && !startEdit()) {
        event->accept(); // dropped
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void BoundEdit::inputMethodEvent(QInputMethodEvent* event)
{
    const bool changes = !event->commitString().isEmpty() || !event->preeditString().isEmpty();
    if (!isReadOnly() && changes && !startEdit()) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void BoundEdit::focusInEvent(QFocusEvent* event)
{
    if (!m_keepingFocus && !isWindowFocusReason(event->reason())) {
        reload();
    }
    QLineEdit::focusInEvent(event);
}

void BoundEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (!m_changed || isWindowFocusReason(event->reason())) {
        return;
    }
    Application::run([this] {
        try {
            writeField();
        } catch (...) {
            // The focus stays here with the refused text selected, ready to be corrected.
            {
                QScopedValueRollback keeping(m_keepingFocus, true);
                setFocus(Qt::OtherFocusReason);
            }
            selectAll();
            throw;
        }
    });
}

void BoundEdit::activeChanged()
{
    refresh();
}

void BoundEdit::stateChanged()
{
    reload();
}

void BoundEdit::recordMoved(int)
{
    reload();
}

void BoundEdit::dataSetChanged()
{
    reload();
}

void BoundEdit::recordChanged(Field* changed)
{
    if (!changed || changed == field()) {
        reload();
    }
}

void BoundEdit::layoutChanged()
{
    refresh();
}

void BoundEdit::updateData()
{
    writeField();
}

} // namespace qm
