/*
 * Converts between the typed values of a table's record and the text that controls show and edit.
 * Reading goes through textOf(), which works on any record; text() applies it to the current one.
 * Writing goes through setText(), which checks state and permission, converts the text by kind,
 * and only then hands the value to the table.
 */
#include "Field.h"

#include "Characters.h"
#include "DateText.h"
#include "Error.h"
#include "Record.h"
#include "Table.h"

namespace qm {

Field::Field(Table* table, FieldKind kind, const QString& fieldName, int size)
    : QObject(table), m_table(table), m_kind(kind), m_fieldName(fieldName),
      m_size(kind == FieldKind::String ? size : 0), m_storageIndex(0)
{
    if (kind == FieldKind::AutoInc) {
        m_alignment = Qt::AlignRight;
    }
    table->addField(this);
}

int Field::index() const
{
    // The position is searched for in the table's present field order on each call, so it follows
    // moved columns; the cast is needed only because the list holds non-const pointers.
    return int(m_table->fields().indexOf(const_cast<Field*>(this)));
}

int Field::displayWidth() const
{
    // Zero or a negative width counts as not set: a text field of size 30 is then 30 wide.
    if (m_displayWidth > 0) {
        return m_displayWidth;
    }
    switch (m_kind) {
    case FieldKind::String:
        return m_size;
    case FieldKind::Date:
    case FieldKind::AutoInc:
        return 10;
    }
    return 10;
}

QString Field::text() const
{
    return m_table->hasCurrentRecord() ? textOf(m_table->currentRecord()) : QString();
}

QString Field::textOf(const Record& record) const
{
    // QList::value() gives a null QVariant for an index out of range, so a record with too few
    // values reads as empty.
    const QVariant value = record.values.value(m_storageIndex);
    if (value.isNull()) {
        return QString();
    }
    switch (m_kind) {
    case FieldKind::AutoInc:
        return value.typeId() == QMetaType::LongLong ? QString::number(value.toLongLong()) : value.toString();
    case FieldKind::Date:
        // A value another program stored in some other form is shown as it is, never altered.
        return value.typeId() == QMetaType::QDate ? DateText::toText(value.toDate()) : value.toString();
    case FieldKind::String:
        return value.toString();
    }
    return QString();
}

void Field::setText(const QString& text)
{
    if (!m_table->isEditing()) {
        m_table->fail(QStringLiteral("Dataset not in edit or insert mode"));
    }
    if (isReadOnly()) {
        throw Error(QStringLiteral("Field '%1' cannot be modified").arg(displayLabel()));
    }
    QVariant value;
    switch (m_kind) {
    case FieldKind::String: {
        const QString cut = Characters::cut(text, m_size);
        // Text that is empty after the cut leaves value null, so an emptied text field is stored
        // as null and not as an empty string.
        if (!cut.isEmpty()) {
            value = cut;
        }
        break;
    }
    case FieldKind::Date:
        // Only the empty text means "no date"; blanks are a text, and not a date.
        if (!text.isEmpty()) {
            const QDate date = DateText::fromText(text);
            if (!date.isValid()) {
                // Thrown before setFieldValue(), so a mistyped date leaves the record's value as
                // it was.
                throw Error(QStringLiteral("'%1' is not a valid date").arg(text));
            }
            value = date;
        }
        break;
    // Not reached in practice: isReadOnly() is true for this kind, so the check above has already
    // thrown.
    case FieldKind::AutoInc:
        break;
    }
    m_table->setFieldValue(this, value);
}

QVariant Field::value() const
{
    return m_table->hasCurrentRecord() ? m_table->currentRecord().values.value(m_storageIndex) : QVariant();
}

bool Field::isNull() const
{
    return value().isNull();
}

} // namespace qm
