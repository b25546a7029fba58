/*
 * Connects objects to components named by text references such as "md.dbtPasajero", whichever is
 * created first. A request whose module is registered is settled at once; otherwise it waits until
 * registerModule receives a module of that name. Names are compared without regard to case.
 */
#include "ComponentRegistry.h"

namespace qm {

namespace {

QObject* findChildNamed(QObject* parent, const QString& name)
{
    // Searches descendants at any depth, so the first match wins if a name occurs twice.
    const auto children = parent->findChildren<QObject*>();
    for (QObject* child : children) {
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0) {
            return child;
        }
    }
    return nullptr;
}

QString moduleOf(const QString& reference)
{
    return reference.section(QLatin1Char('.'), 0, 0);
}

QString componentOf(const QString& reference)
{
    // Everything after the first dot is kept: "md.a.b" gives "a.b", and a reference with no dot
    // gives an empty name.
    return reference.section(QLatin1Char('.'), 1);
}

} // namespace

ComponentRegistry& ComponentRegistry::instance()
{
    static ComponentRegistry registry;
    return registry;
}

void ComponentRegistry::registerModule(QObject* module)
{
    m_modules.removeAll(nullptr);
    if (!m_modules.contains(module)) {
        m_modules.append(module);
    }
    // Bind what was waiting for this module; the rest keeps waiting.
    QList<Pending> stillPending;
    QList<Pending> ready;
    for (Pending& p : m_pending) {
        if (!p.referrer) {
            continue;
        }
        if (moduleOf(p.reference).compare(module->objectName(), Qt::CaseInsensitive) == 0) {
            ready.append(std::move(p));
        } else {
            stillPending.append(std::move(p));
        }
    }
    // The waiting list is replaced before any callback runs, so a bind that calls resolve or
    // cancel does not alter a list being looped over.
    m_pending = std::move(stillPending);
    for (Pending& p : ready) {
        if (QObject* component = findChildNamed(module, componentOf(p.reference))) {
            p.bind(component);
        }
    }
}

void ComponentRegistry::unregisterModule(QObject* module)
{
    // Components already bound are not told; a referrer has to notice their end by itself.
    m_modules.removeAll(module);
    m_modules.removeAll(nullptr);
}

QObject* ComponentRegistry::findModule(const QString& name) const
{
    for (const QPointer<QObject>& module : m_modules) {
        if (module && module->objectName().compare(name, Qt::CaseInsensitive) == 0) {
            return module;
        }
    }
    return nullptr;
}

QObject* ComponentRegistry::find(const QString& reference) const
{
    QObject* module = findModule(moduleOf(reference));
    return module ? findChildNamed(module, componentOf(reference)) : nullptr;
}

void ComponentRegistry::resolve(QObject* referrer, const QString& reference, std::function<void(QObject*)> bind)
{
    // A referrer has at most one waiting request, so a new one replaces the old.
    cancel(referrer);
    if (findModule(moduleOf(reference))) {
        if (QObject* component = find(reference)) {
            bind(component);
        }
        // Once the module is registered the request is never queued: if the component is not
        // found, bind is not called.
        return;
    }
    m_pending.append(Pending{referrer, reference, std::move(bind)});
}

void ComponentRegistry::cancel(QObject* referrer)
{
    m_pending.removeIf([referrer](const Pending& p) { return !p.referrer || p.referrer == referrer; });
}

} // namespace qm
