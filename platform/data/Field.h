#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace qm {

class Table;
struct Record;

enum class FieldKind
{
    AutoInc, // integer numbered by the store; read-only
    String,  // text of at most size() characters
    Date     // calendar date, shown in the locale's short date format
};

// A column of a Table. Created as a child of its table, in field order.
class Field : public QObject
{
    Q_OBJECT

public:
    Field(Table* table, FieldKind kind, const QString& fieldName, int size = 0);

    Table* table() const { return m_table; }
    FieldKind kind() const { return m_kind; }
    QString fieldName() const { return m_fieldName; }
    int size() const { return m_size; }

    // Position among the table's columns as stored; fixed for the field's life,
    // unlike index(), which follows columns moved in a grid.
    int storageIndex() const { return m_storageIndex; }
    int index() const;

    QString displayLabel() const { return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel; }
    void setDisplayLabel(const QString& label) { m_displayLabel = label; }

    // Width in characters: the explicit one, else size for text and 10 for dates.
    int displayWidth() const;
    void setDisplayWidth(int chars) { m_displayWidth = chars; }

    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }

    bool isReadOnly() const { return m_readOnly || m_kind == FieldKind::AutoInc; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    // Whether the stored table keeps an index on this column (used when creating the file).
    bool isIndexed() const { return m_indexed; }
    void setIndexed(bool indexed) { m_indexed = indexed; }

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }

    // The current record's value as text; empty when null, closed or without a record.
    QString text() const;
    // Writes text into the current record (cut to size; empty date = null). Throws qm::Error.
    void setText(const QString& text);

    QVariant value() const; // qint64, QString or QDate; null QVariant when empty
    bool isNull() const;

    // The text this field shows for any record, e.g. a row of a grid window.
    QString textOf(const Record& record) const;

private:
    friend class Table;

    Table* m_table;
    FieldKind m_kind;
    QString m_fieldName;
    int m_size;
    int m_storageIndex;
    QString m_displayLabel;
    int m_displayWidth = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_readOnly = false;
    bool m_visible = true;
    bool m_indexed = false;
};

} // namespace qm
