#pragma once

#include <QObject>

namespace qm {

// Base of the non-visual modules that own tables and data sources. The application builds
// the module, registers it by name (binding references that wait for it), then runs onCreate().
class DataModule : public QObject
{
    Q_OBJECT

public:
    explicit DataModule(QObject* parent = nullptr);
    ~DataModule() override;

    // The creation handler; run once by the application after the module is registered.
    virtual void onCreate() {}
};

} // namespace qm
