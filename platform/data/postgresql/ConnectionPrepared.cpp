#include "Connection.h"

#include <QDeadlineTimer>
#include <libpq-fe.h>
#include <utility>

namespace qm::pg {

Result Connection::execPrepared(const QByteArray& sql, const QList<QVariant>& values)
{
    if (!m_conn) {
        throw ConnectionLost(QStringLiteral("not connected"));
    }
    const BoundValues params = bound(values);
    QByteArray name = m_prepared.value(sql);
    if (!name.isEmpty()) {
        try {
            return runPrepared(name, params);
        } catch (const ServerError& error) {
            // Gone from the session behind our back (a DISCARD ALL run by the administrator's
            // pooler, say): prepared again below.
            if (error.sqlState() != "26000") {
                throw;
            }
            m_prepared.remove(sql);
        }
    }
    name = "qm_" + QByteArray::number(++m_preparedNames);
    return prepareAndRun(name, sql, params);
}

// The statement prepared and run in one round trip: both go in one pipeline, which the server
// answers as one.
Result Connection::prepareAndRun(const QByteArray& name, const QByteArray& sql, const BoundValues& values)
{
    m_waitMs = deadlineOf(m_work);
    const QDeadlineTimer deadline(m_waitMs);
    ++m_statements;
    // The parameters' types come from the casts in the text, as they do for exec().
    if (!PQenterPipelineMode(m_conn) ||
        !PQsendPrepare(m_conn, name.constData(), sql.constData(), 0, nullptr) ||
        !PQsendQueryPrepared(m_conn, name.constData(), int(values.pointers.size()), values.pointers.data(),
                             nullptr, nullptr, 0) ||
        !PQpipelineSync(m_conn)) {
        lose(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    }
    flushOut(deadline);
    // Each statement's result, then the end of the pipeline.
    Result prepared(nullptr);
    Result ran(nullptr);
    for (;;) {
        while (PQisBusy(m_conn)) {
            if (!waitFor(Wait::Read, deadline)) {
                loseSilent(m_waitMs);
            }
            if (!PQconsumeInput(m_conn)) {
                lose(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
            }
        }
        PGresult* result = PQgetResult(m_conn);
        if (!result) {
            continue; // between one statement's results and the next one's
        }
        if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
            PQclear(result);
            break;
        }
        if (!prepared.m_result) {
            prepared.m_result = result;
        } else if (!ran.m_result) {
            ran.m_result = result;
        } else {
            PQclear(result);
        }
    }
    PQexitPipelineMode(m_conn);
    // A refused text says why; the run after it was then skipped.
    checked(std::exchange(prepared.m_result, nullptr));
    m_prepared.insert(sql, name);
    return checked(std::exchange(ran.m_result, nullptr));
}

Result Connection::runPrepared(const QByteArray& name, const BoundValues& values)
{
    m_waitMs = deadlineOf(m_work);
    const QDeadlineTimer deadline(m_waitMs);
    ++m_statements;
    if (!PQsendQueryPrepared(m_conn, name.constData(), int(values.pointers.size()), values.pointers.data(),
                             nullptr, nullptr, 0)) {
        lose(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    }
    return collect(deadline, name);
}

Result Connection::execPreparedThen(const QByteArray& sql, const QList<QVariant>& values,
                                    const QByteArray& then, const QList<QVariant>& thenValues)
{
    if (!m_conn) {
        throw ConnectionLost(QStringLiteral("not connected"));
    }
    const BoundValues params = bound(values);
    const BoundValues thenParams = bound(thenValues);
    QByteArray name = m_prepared.value(sql);
    if (!name.isEmpty()) {
        try {
            return runPreparedThen(name, false, sql, params, then, thenParams);
        } catch (const ServerError& error) {
            // Gone from the session behind our back: prepared again below (and `then` run twice,
            // which it must bear).
            if (error.sqlState() != "26000") {
                throw;
            }
            m_prepared.remove(sql);
        }
    }
    name = "qm_" + QByteArray::number(++m_preparedNames);
    return runPreparedThen(name, true, sql, params, then, thenParams);
}

Result Connection::runPreparedThen(const QByteArray& name, bool fresh, const QByteArray& sql,
                                   const BoundValues& values, const QByteArray& then,
                                   const BoundValues& thenValues)
{
    m_waitMs = deadlineOf(m_work);
    const QDeadlineTimer deadline(m_waitMs);
    ++m_statements;
    // The sync between the two ends the first one's transaction before the second one starts.
    if (!PQenterPipelineMode(m_conn) ||
        (fresh && !PQsendPrepare(m_conn, name.constData(), sql.constData(), 0, nullptr)) ||
        !PQsendQueryPrepared(m_conn, name.constData(), int(values.pointers.size()), values.pointers.data(),
                             nullptr, nullptr, 0) ||
        !PQpipelineSync(m_conn) ||
        !PQsendQueryParams(m_conn, then.constData(), int(thenValues.pointers.size()), nullptr,
                           thenValues.pointers.data(), nullptr, nullptr, 0) ||
        !PQpipelineSync(m_conn)) {
        lose(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    }
    flushOut(deadline);
    Result prepared(nullptr);
    Result ran(nullptr);
    // Reads results up to the next end of the pipeline's part, handing each to `take`.
    const auto readPart = [&](const std::function<void(PGresult*)>& take) {
        for (;;) {
            while (PQisBusy(m_conn)) {
                if (!waitFor(Wait::Read, deadline)) {
                    loseSilent(m_waitMs);
                }
                if (!PQconsumeInput(m_conn)) {
                    lose(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
                }
            }
            PGresult* result = PQgetResult(m_conn);
            if (!result) {
                continue; // between one statement's results and the next one's
            }
            if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
                PQclear(result);
                return;
            }
            take(result);
        }
    };
    readPart([&](PGresult* result) {
        if (fresh && !prepared.m_result) {
            prepared.m_result = result;
        } else if (!ran.m_result) {
            ran.m_result = result;
        } else {
            PQclear(result);
        }
    });
    try {
        readPart([](PGresult* result) { PQclear(result); });
        PQexitPipelineMode(m_conn);
    } catch (const ConnectionLost&) {
        // Closed already; the first statement's answer below is what the caller asked for.
    }
    if (!m_conn) {
        // Lost after the first statement's answer: only a stored result stands; a refusal's
        // reason cannot be read from a closed connection, so it counts as lost with it.
        const ExecStatusType status = ran.m_result ? PQresultStatus(ran.m_result) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            return ran;
        }
        throw ConnectionLost(QStringLiteral("the connection closed"));
    }
    if (fresh) {
        checked(std::exchange(prepared.m_result, nullptr));
        m_prepared.insert(sql, name);
    }
    return checked(std::exchange(ran.m_result, nullptr));
}

} // namespace qm::pg
