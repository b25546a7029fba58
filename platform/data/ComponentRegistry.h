#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace qm {

// Lets a component of one window name a component of a module by "module.component"
// (e.g. "md.dbtPasajero") before that module exists. A reference to a live module is bound
// at once; otherwise it waits and is bound when the module is registered, which the
// application does as soon as the module is built and before its creation handler runs.
// Module and component names are compared without regard to case.
class ComponentRegistry
{
public:
    static ComponentRegistry& instance();

    void registerModule(QObject* module);
    void unregisterModule(QObject* module);
    QObject* findModule(const QString& name) const;

    // Calls bind(component) now or when the module appears; bind(nullptr) is never called.
    // The pending reference is dropped if referrer is destroyed first.
    void resolve(QObject* referrer, const QString& reference, std::function<void(QObject*)> bind);
    void cancel(QObject* referrer);

    // Finds "module.component" among live modules; nullptr if either is missing.
    QObject* find(const QString& reference) const;

private:
    struct Pending
    {
        QPointer<QObject> referrer;
        QString reference;
        std::function<void(QObject*)> bind;
    };

    QList<QPointer<QObject>> m_modules;
    QList<Pending> m_pending;
};

} // namespace qm
