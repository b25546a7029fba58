#pragma once

#include <QAbstractScrollArea>
#include <QString>

namespace qm {

class DataSource;

// A read-only grid bound to a data source: it shows the table's one cursor, holding only the
// rows it can show, and moves the cursor as the operator moves in it.
class DataGrid : public QAbstractScrollArea
{
    Q_OBJECT
    // "module.component", e.g. "md.dbtPasajero"; bound as soon as that module exists.
    Q_PROPERTY(QString dataSourceName READ dataSourceName WRITE setDataSourceName)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)

public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    QString dataSourceName() const { return m_dataSourceName; }
    void setDataSourceName(const QString& reference);
    DataSource* dataSource() const;
    void setDataSource(DataSource* source);

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

Q_SIGNALS:
    // A left-button double click anywhere in the grid.
    void doubleClicked();

private:
    QString m_dataSourceName;
    DataSource* m_source = nullptr;
    bool m_readOnly = false;
};

} // namespace qm
