#pragma once

// Another program a test starts, watches and may kill: the register's tools, a second desk.
//
// On Windows the program is started with the system's own calls rather than QProcess: Qt 6.4's
// QProcess there learns of the child's end from a thread-pool callback that, under Wine, can still
// run once the QProcess is gone and write into freed memory. A test then crashed at exit about
// one run in four, and a loop of QProcess::execute broke its heap within a few hundred children.
// Elsewhere it is QProcess.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class ChildProgram
{
public:
    enum class Errors
    {
        Captured,
        Forwarded
    };

    ChildProgram();
    ~ChildProgram(); // kills a child still running, and waits for it
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts the program; its standard output is captured, its errors captured or passed on.
    bool start(const QString& program, const QStringList& arguments, Errors errors = Errors::Captured);
    QString errorString() const;

    bool isRunning();
    bool waitForFinished(int timeoutMs);
    // True once more output has come (or the child has ended), false on timeout.
    bool waitForReadyRead(int timeoutMs);
    void kill();
    // Whether it ended by itself, and with which code (-1 when killed or crashed).
    bool endedNormally() const;
    int exitCode() const;

    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    void write(const QByteArray& bytes);
    void closeWriteChannel();

    // Runs the program to its end with its output passed on: its exit code, -1 when it crashed,
    // -2 when it could not start.
    static int execute(const QString& program, const QStringList& arguments);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};
