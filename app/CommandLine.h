// What each of Quelmora's programs answers on its command line before it does any work: --help
// and --version, and, for a command line it cannot take, what is wrong and the way to --help.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qm {

class CommandLine
{
public:
    // usage: the program's forms, one a line, starting "usage: <program> ..."; description: what
    // --help prints after them (what the program does, its options).
    CommandLine(QString program, QString usage, QString description);

    // The arguments after the program's name. --help or --version anywhere among them is answered
    // and ends the program with exit code 0; an option that is neither of them nor one of
    // `options` is refused (exit code 2). Nothing is returned when the program should go on.
    std::optional<int> answer(const QStringList& arguments, const QStringList& options) const;

    // A command line the program cannot take: the reason (if any), the usage and the way to --help
    // on standard error. Returns the exit code, 2.
    int refuse(const QString& reason = QString()) const;

    // main()'s arguments after the program's name, for a program that has no application object.
    static QStringList arguments(int argc, char** argv);

private:
    QString m_program;
    QString m_usage;
    QString m_description;
};

} // namespace qm
