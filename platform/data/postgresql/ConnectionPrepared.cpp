#include "Connection.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <libpq-fe.h>
#include <utility>

namespace qm::pg {

Result Connection::execPrepared(const QByteArray& sql, const QList<QVariant>& values)
{
    if (!m_conn) {
        throw ConnectionLost(QStringLiteral("not connected"));
    }
    const QByteArray name = m_prepared.value(sql);
    if (!name.isEmpty()) {
        try {
            return runPrepared(name, bound(values));
        } catch (const ServerError& error) {
            // Gone from the session behind our back (a DISCARD ALL run by the administrator's
            // pooler, say): prepared again below.
            if (error.sqlState() != "26000") {
                throw;
            }
            m_prepared.remove(sql);
        }
    }
    return accept(std::move(pipeline({{sql, values}}).front()));
}

std::vector<Result> Connection::pipeline(const std::vector<Statement>& statements)
{
    if (!m_conn) {
        throw ConnectionLost(QStringLiteral("not connected"));
    }
    std::vector<Result> results = runPipeline(statements);
    const bool forgotten = std::any_of(results.begin(), results.end(), [](const Result& result) {
        return PQresultStatus(result.m_result) == PGRES_FATAL_ERROR &&
               QByteArray(PQresultErrorField(result.m_result, PG_DIAG_SQLSTATE)) == "26000";
    });
    if (!forgotten) {
        return results;
    }
    // Statements gone from the session behind our back (a DISCARD ALL run by the administrator's
    // pooler, say): the refusal rolled the whole pipeline back, so it runs again, every text sent.
    m_prepared.clear();
    return runPipeline(statements);
}

// Each statement goes as its prepared name and values, preceded by its text when this session
// has not seen it yet; the server answers the lot in one round trip.
std::vector<Result> Connection::runPipeline(const std::vector<Statement>& statements)
{
    m_waitMs = deadlineOf(m_work);
    const QDeadlineTimer deadline(m_waitMs);
    ++m_statements;
    std::vector<QByteArray> preparing(statements.size()); // the text's new name, when sent with it
    if (!PQenterPipelineMode(m_conn)) {
        lose(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    }
    bool sent = true;
    for (std::size_t i = 0; i < statements.size() && sent; ++i) {
        const Statement& statement = statements[i];
        const BoundValues values = bound(statement.values);
        const int count = int(values.pointers.size());
        if (!statement.prepared) {
            // The parameters' types come from the casts in the text, as they do for exec().
            sent = PQsendQueryParams(m_conn, statement.sql.constData(), count, nullptr,
                                     values.pointers.data(), nullptr, nullptr, 0);
            if (statement.endsTransaction && i + 1 < statements.size()) {
                sent = sent && PQpipelineSync(m_conn);
            }
            continue;
        }
        QByteArray name = m_prepared.value(statement.sql);
        if (name.isEmpty()) {
            name = "qm_" + QByteArray::number(++m_preparedNames);
            preparing[i] = name;
            m_prepared.insert(statement.sql, name); // a later statement of the same text reuses it
            sent = PQsendPrepare(m_conn, name.constData(), statement.sql.constData(), 0, nullptr);
        }
        sent = sent && PQsendQueryPrepared(m_conn, name.constData(), count, values.pointers.data(), nullptr,
                                           nullptr, 0);
        if (statement.endsTransaction && i + 1 < statements.size()) {
            sent = sent && PQpipelineSync(m_conn);
        }
    }
    if (!sent || !PQpipelineSync(m_conn)) {
        lose(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    }
    flushOut(deadline);
    // Every result up to the end of the pipeline, a prepare's among them, and where each
    // transaction ended: a connection lost after one has ended leaves its answers standing.
    std::vector<Result> answers;
    std::size_t settled = 0; // answers of the transactions that ended
    const int parts = 1 + int(std::count_if(statements.begin(), statements.end() - 1,
                                            [](const Statement& s) { return s.endsTransaction; }));
    try {
        for (int ended = 0; ended < parts;) {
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
                settled = answers.size();
                ++ended;
                continue;
            }
            answers.emplace_back(result);
        }
        PQexitPipelineMode(m_conn);
    } catch (const ConnectionLost&) {
        if (settled == 0) {
            throw;
        }
        // What came after is lost with the connection (accept() says so).
        answers.erase(answers.begin() + std::ptrdiff_t(settled), answers.end());
    }
    std::vector<Result> results;
    std::size_t next = 0;
    const auto take = [&] { return next < answers.size() ? std::move(answers[next++]) : Result(nullptr); };
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (!preparing[i].isEmpty()) {
            Result prepared = take();
            if (PQresultStatus(prepared.m_result) != PGRES_COMMAND_OK) {
                // A refused text says why; its run was then skipped.
                m_prepared.remove(statements[i].sql);
                take();
                results.push_back(std::move(prepared));
                continue;
            }
        }
        results.push_back(take());
    }
    return results;
}

Result Connection::accept(Result&& result)
{
    if (!result.m_result && !m_conn) {
        throw ConnectionLost(QStringLiteral("the connection closed"));
    }
    if (result.m_result && PQresultStatus(result.m_result) == PGRES_PIPELINE_ABORTED) {
        throw ServerError("25P02",
                          QStringLiteral("not run: a statement before it in the same round trip failed"));
    }
    return checked(std::exchange(result.m_result, nullptr));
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
    // Gone prepared statements make the pipeline run again, `then` with it: it must bear that.
    std::vector<Result> results = pipeline({{sql, values, true, true}, {then, thenValues, false}});
    return accept(std::move(results.front()));
}

} // namespace qm::pg
