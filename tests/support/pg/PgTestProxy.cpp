/*
 * Drives a helper process by a line protocol over its standard input and output: one command line
 * out, one answer line back. The constructor starts the process and reads its port from the first
 * line; conninfo() then leads clients to that port. The state changes go through command(), which
 * blocks until the answer comes.
 */
#include "PgTestProxy.h"

#include "PgTestDatabase.h"
#include "data/Error.h"

#include <QDeadlineTimer>

PgTestProxy::PgTestProxy(int serverPort)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QM_PYTHON3), {QStringLiteral(QM_PG_PROXY), QString::number(serverPort)});
    const QByteArray first = readLine();
    if (!first.startsWith("port ")) {
        throw qm::Error(QStringLiteral("PgTestProxy: did not start: %1").arg(QString::fromUtf8(first)));
    }
    // The number follows the five characters of "port ", so "port 40123" gives 40123.
    m_port = first.mid(5).toInt();
}

PgTestProxy::~PgTestProxy()
{
    // The end of its input makes it close everything and exit.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        // Killed and waited for, so that m_process is not destroyed while still running.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray PgTestProxy::conninfo(const PgTestDatabase& db, QMap<QByteArray, QByteArray> changes) const
{
    // insert() replaces a host or port given by the caller.
    changes.insert("host", "127.0.0.1");
    changes.insert("port", QByteArray::number(m_port));
    return db.conninfo(changes);
}

void PgTestProxy::pass()
{
    command("pass");
}

void PgTestProxy::blackhole()
{
    command("blackhole");
}

void PgTestProxy::delay(int ms)
{
    command("delay " + QByteArray::number(ms));
}

void PgTestProxy::cut()
{
    command("cut");
}

void PgTestProxy::down()
{
    command("down");
}

void PgTestProxy::cutReply(const QByteArray& text, bool thenDown)
{
    const QByteArray name = thenDown ? "cut-reply-down" : "cut-reply";
    command(text.isEmpty() ? name : name + ' ' + text);
}

void PgTestProxy::refuse(const QByteArray& text)
{
    command("refuse " + text);
}

QByteArray PgTestProxy::readLine()
{
    const QDeadlineTimer deadline(10000);
    while (!m_process.canReadLine()) {
        // One deadline covers the whole loop, since output can arrive without completing a line.
        // The failure text matches neither "port " nor "ok", so both callers throw it.
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            return "no answer from the proxy: " + m_process.errorString().toUtf8();
        }
    }
    return m_process.readLine().trimmed();
}

void PgTestProxy::command(const QByteArray& line)
{
    m_process.write(line + '\n');
    const QByteArray answer = readLine();
    if (answer != "ok") {
        throw qm::Error(
            QStringLiteral("PgTestProxy: %1: %2").arg(QString::fromUtf8(line), QString::fromUtf8(answer)));
    }
}
