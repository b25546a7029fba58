#pragma once

// Starts tests/reliability/worker.cpp as another program on the register and reads its report.
#include "ChildProgram.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTest>

namespace reliability {

class WorkerProcess
{
public:
    explicit WorkerProcess(const QStringList& arguments)
    {
        if (!m_process.start(QStringLiteral(QM_WORKER), arguments, ChildProgram::Errors::Forwarded)) {
            qWarning("cannot start %s: %s", QM_WORKER, qPrintable(m_process.errorString()));
        }
    }
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    ChildProgram& process() { return m_process; }

    // Complete lines so far; a line cut short by a kill is not one.
    QStringList lines()
    {
        m_buffer += m_process.readAllStandardOutput();
        const qsizetype end = m_buffer.lastIndexOf('\n');
        if (end >= 0) {
            for (const QByteArray& line : m_buffer.left(end).split('\n')) {
                m_lines.append(QString::fromUtf8(line));
            }
            m_buffer.remove(0, end + 1);
        }
        return m_lines;
    }

    // Waits until a complete line starting with prefix has come; false on timeout or exit.
    bool waitForLine(const QString& prefix, int timeoutMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (const QString& line : lines()) {
                if (line.startsWith(prefix)) {
                    return true;
                }
            }
            if (clock.elapsed() > timeoutMs || !m_process.isRunning()) {
                return false;
            }
            m_process.waitForReadyRead(50);
        }
    }

    // Waits for the end; true when it ended by itself with code 0.
    bool finish(int timeoutMs = 120000)
    {
        m_process.closeWriteChannel();
        const bool ended = m_process.waitForFinished(timeoutMs);
        lines();
        return ended && m_process.exitCode() == 0;
    }

    void write(const QByteArray& line) { m_process.write(line + '\n'); }

private:
    ChildProgram m_process;
    QByteArray m_buffer;
    QStringList m_lines;
};

} // namespace reliability
