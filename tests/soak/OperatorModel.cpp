/*
 * Keeps the expected state of the program in step with the gestures and writes applied to it.
 * Writer steps change the rows of the register, answers go to the front box of the queue, and the
 * rest reach the open window only while no box is up. Box queue, rows and cursor are shared by
 * these paths, so a step's result depends on the steps before it.
 */
#include "OperatorModel.h"

#include "SamplePassenger.h"

namespace soak {

OperatorModel::OperatorModel(std::map<qint64, Values> rows, qint64 highestKey)
    : m_rows(std::move(rows)), m_highestKey(highestKey)
{
    // std::map keeps its keys ascending, so the cursor starts on the lowest one; 0 means no
    // current record.
    m_current = m_rows.empty() ? 0 : m_rows.begin()->first;
    refreshInHand();
}

const QStringList& OperatorModel::boundEdits()
{
    static const QStringList names{QStringLiteral("txtPasajero"), QStringLiteral("txtCO"),
                                   QStringLiteral("txtCD"),       QStringLiteral("txtFV"),
                                   QStringLiteral("txtLinea"),    QStringLiteral("txtEmpresaT")};
    return names;
}

int OperatorModel::columnOf(const QString& edit)
{
    static const QMap<QString, int> columns{
        {QStringLiteral("txtPasajero"), Nombre}, {QStringLiteral("txtCO"), Origen},
        {QStringLiteral("txtCD"), Destino},      {QStringLiteral("txtFV"), Fecha},
        {QStringLiteral("txtLinea"), Linea},     {QStringLiteral("txtEmpresaT"), Empresa}};
    // The -1 for an unknown name is how isBoundEdit tells linked edits from other controls such as
    // txtNombre.
    return columns.value(edit, -1);
}

bool OperatorModel::apply(const Step& step, const Sight& sight)
{
    if (isWriterStep(step)) {
        // Only the front box counts, being the one on the screen. A refusal here leaves rows and
        // tally untouched.
        if (!m_boxes.empty() && !m_boxes.front().allowsWriters) {
            return false;
        }
        return writer(step);
    }
    if (step.op == QLatin1String("answer")) {
        return answer(step);
    }
    if (!m_boxes.empty()) {
        return false; // the box takes every other input
    }
    if (m_window == Window::Main) {
        return mainGesture(step, sight);
    }
    return dialogGesture(step);
}

bool OperatorModel::answer(const Step& s)
{
    if (m_boxes.empty()) {
        return false;
    }
    const QString how = s.arg(0);
    Box box = m_boxes.front();
    // The box is copied and removed before its continuation runs, since that may push further
    // boxes onto the same queue.
    m_boxes.pop_front();
    // Enter and a click take OK; Esc and the close box take the escape button, which is OK
    // itself in the one-button boxes and Cancel in the confirmation.
    const bool confirm = box.caption == QLatin1String("Confirm");
    bool ok = true;
    if (confirm) {
        ok = how == QLatin1String("Enter") || how == QLatin1String("OK") || how == QLatin1String("Space");
    }
    if (box.then) {
        // Boxes the answer leads to come up before any that were waiting behind this one.
        std::deque<Box> waiting;
        // With B waiting, a continuation that pushes C finds an empty queue, and putting B back at
        // the end gives C, B.
        waiting.swap(m_boxes);
        box.then(ok);
        m_boxes.insert(m_boxes.end(), waiting.begin(), waiting.end());
    }
    return true;
}

bool OperatorModel::writer(const Step& s)
{
    const QString what = s.arg(1);
    if (what == QLatin1String("insert")) {
        const reliability::SamplePassenger p = reliability::samplePassenger(s.arg(2).toLongLong());
        // Keys are not reused: with a highest key of 40 the new row gets 41, even if row 40 has
        // been deleted since.
        m_rows[++m_highestKey] =
            Values{stored(p.nombre), stored(p.origen), stored(p.destino), storedDate(p.fecha),
                   stored(p.medio),  stored(p.linea),  stored(p.empresa)};
    } else if (what == QLatin1String("edit") || what == QLatin1String("delete")) {
        const qint64 key = s.arg(2).toLongLong();
        if (!m_rows.count(key)) {
            return false;
        }
        if (what == QLatin1String("delete")) {
            m_rows.erase(key);
        } else {
            const reliability::SamplePassenger p = reliability::samplePassenger(s.arg(3).toLongLong());
            m_rows[key] = Values{stored(p.nombre), stored(p.origen), stored(p.destino), storedDate(p.fecha),
                                 stored(p.medio),  stored(p.linea),  stored(p.empresa)};
        }
    } else {
        return false;
    }
    m_fresh = false;
    ++m_tally.writes;
    return true;
}

void OperatorModel::warn(const QString& text, const QString& focusTo)
{
    Box box;
    box.caption = QStringLiteral("Warning");
    ++m_tally.warnings;
    box.text = text;
    // Runs when the box is answered, so canFocus judges the dialog as it is then. focusTo is
    // captured by value because the continuation outlives this call.
    box.then = [this, focusTo](bool) {
        // The focus moves by code; a control that cannot take it is the platform's error.
        if (!canFocus(focusTo)) {
            error(QStringLiteral("Cannot focus a disabled or invisible window."));
            return;
        }
        moveFocus(focusTo);
    };
    m_boxes.push_back(box);
}

void OperatorModel::error(const QString& text, bool prefix, bool allowsWriters)
{
    Box box;
    box.caption = QStringLiteral("Quelmora");
    ++m_tally.errors;
    box.text = text;
    box.prefix = prefix;
    box.allowsWriters = allowsWriters;
    m_boxes.push_back(box);
}

} // namespace soak
