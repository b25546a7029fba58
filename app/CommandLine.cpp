/*
 * Handles the arguments that programs answer alike: help and version text go to standard output
 * with exit code 0, and a refusal goes to standard error with exit code 2. answer() returns an
 * exit code when the program should stop and nothing when it should go on; an unknown option it
 * passes to refuse(), so it reads like a refusal made by the caller.
 */
#include "CommandLine.h"

#include "Version.h"

#include <cstdio>
#include <utility>

namespace qm {

namespace {

void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

bool isOption(const QString& argument)
{
    // A lone "-" is too short to count as an option and passes as an ordinary argument.
    return argument.size() > 1 && argument.startsWith(QLatin1Char('-'));
}

} // namespace

CommandLine::CommandLine(QString program, QString usage, QString description)
    : m_program(std::move(program)), m_usage(std::move(usage)), m_description(std::move(description))
{}

std::optional<int> CommandLine::answer(const QStringList& arguments, const QStringList& options) const
{
    // Looked for before unknown options are, so "--bad --help" still prints the help and returns
    // 0.
    if (arguments.contains(QLatin1String("--help"))) {
        print(stdout, m_usage + QLatin1Char('\n') + m_description);
        return 0;
    }
    if (arguments.contains(QLatin1String("--version"))) {
        print(stdout, QStringLiteral("%1 %2\n").arg(m_program, QLatin1String(version)));
        return 0;
    }
    for (const QString& argument : arguments) {
        if (isOption(argument) && !options.contains(argument)) {
            return refuse(QStringLiteral("unknown option %1").arg(argument));
        }
    }
    return std::nullopt;
}

int CommandLine::refuse(const QString& reason) const
{
    QString text;
    if (!reason.isEmpty()) {
        text = QStringLiteral("%1: %2\n").arg(m_program, reason);
    }
    // The usage text has to end in a newline, or the hint would run on from its last line.
    text += m_usage + QStringLiteral("Try '%1 --help' for more information.\n").arg(m_program);
    print(stderr, text);
    return 2;
}

QStringList CommandLine::arguments(int argc, char** argv)
{
    QStringList list;
    for (int i = 1; i < argc; ++i) {
        list.append(QString::fromLocal8Bit(argv[i]));
    }
    return list;
}

} // namespace qm
