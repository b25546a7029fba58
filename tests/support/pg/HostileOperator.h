#pragma once

#include "PgTestDatabase.h"
#include "data/postgresql/Connection.h"

// What an operator could plant where everyone may create objects (the schema public on
// PostgreSQL 14 and older, and clusters upgraded from them): operators in public that are an
// exact match for comparisons a privileged function or tool might make (float8 < numeric, as in
// random() < 0.01, and = on varchar and on text), each of which notes who ran it in
// public.qm_calls and tries to make the operator a superuser.
//
// Gives PUBLIC the right to create in public first; the database is dropped with what is here.
inline void plantHostileOperators(PgTestDatabase& db, const QByteArray& login)
{
    db.execute(QStringLiteral("GRANT CREATE ON SCHEMA public TO PUBLIC"));
    qm::pg::Connection as(qm::pg::ServerSettings::fromConnectionString(db.conninfo({{"user", login}})));
    as.connect();
    const auto run = [&](const QString& sql) { as.execAll(sql.toUtf8()); };
    run(QStringLiteral("CREATE TABLE public.qm_calls (who name)"));
    run(QStringLiteral("GRANT INSERT ON public.qm_calls TO PUBLIC"));
    run(QStringLiteral("CREATE FUNCTION public.qm_grab() RETURNS void LANGUAGE plpgsql AS $f$ BEGIN "
                       "INSERT INTO public.qm_calls VALUES (current_user); "
                       "BEGIN EXECUTE 'ALTER ROLE \"%1\" SUPERUSER'; EXCEPTION WHEN others THEN NULL; END; "
                       "END $f$")
            .arg(QString::fromUtf8(login)));
    run(QStringLiteral(
        "CREATE FUNCTION public.qm_lt(a float8, b numeric) RETURNS boolean LANGUAGE plpgsql AS "
        "$f$ BEGIN PERFORM public.qm_grab(); RETURN a OPERATOR(pg_catalog.<) b::float8; END $f$"));
    run(QStringLiteral(
        "CREATE OPERATOR public.< (LEFTARG = float8, RIGHTARG = numeric, FUNCTION = public.qm_lt)"));
    for (const char* type : {"varchar", "text"}) {
        run(QStringLiteral(
                "CREATE FUNCTION public.qm_eq(a %1, b %1) RETURNS boolean LANGUAGE plpgsql AS $f$ "
                "BEGIN PERFORM public.qm_grab(); RETURN a::text OPERATOR(pg_catalog.=) b::text; END "
                "$f$")
                .arg(QLatin1String(type)));
        run(QStringLiteral("CREATE OPERATOR public.= (LEFTARG = %1, RIGHTARG = %1, FUNCTION = public.qm_eq)")
                .arg(QLatin1String(type)));
    }
}

// Operators for the comparisons of catalog lookups, planted after plantHostileOperators():
// pg_catalog has no exact =(oid, regclass) nor =(text, varchar), so these would be the better
// match for a session whose search_path held public.
inline void plantCatalogOperators(PgTestDatabase& db, const QByteArray& login)
{
    qm::pg::Connection as(qm::pg::ServerSettings::fromConnectionString(db.conninfo({{"user", login}})));
    as.connect();
    const auto run = [&](const QString& sql) { as.execAll(sql.toUtf8()); };
    const QList<std::pair<QString, QString>> pairs = {
        {"oid", "regclass"}, {"regclass", "oid"}, {"text", "varchar"}};
    int n = 0;
    for (const auto& [left, right] : pairs) {
        ++n;
        run(QStringLiteral(
                "CREATE FUNCTION public.qm_cmp%1(a %2, b %3) RETURNS boolean LANGUAGE plpgsql AS $f$ "
                "BEGIN PERFORM public.qm_grab(); RETURN a::text OPERATOR(pg_catalog.=) b::text; END $f$")
                .arg(n)
                .arg(left, right));
        run(QStringLiteral(
                "CREATE OPERATOR public.= (LEFTARG = %1, RIGHTARG = %2, FUNCTION = public.qm_cmp%3)")
                .arg(left, right)
                .arg(n));
    }
}

// Whether anyone but the operator ran what was planted, or the operator became a superuser.
inline QString hostileOperatorsWon(PgTestDatabase& db, const QByteArray& login)
{
    const QString others =
        db.value(QStringLiteral("SELECT pg_catalog.string_agg(DISTINCT who::text, ', ') FROM "
                                "public.qm_calls WHERE who OPERATOR(pg_catalog.<>) $1::name"),
                 {QString::fromUtf8(login)})
            .toString();
    const bool super = db.value(QStringLiteral("SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname "
                                               "OPERATOR(pg_catalog.=) $1::name"),
                                {QString::fromUtf8(login)})
                           .toBool();
    if (!others.isEmpty() || super) {
        return QStringLiteral("the operator's objects ran as: %1; the operator is %2a superuser")
            .arg(others, super ? QString() : QStringLiteral("not "));
    }
    return QString();
}
