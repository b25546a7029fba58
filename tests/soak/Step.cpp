/*
 * Writes steps as lines of words parted by blanks, the operation first, and reads them back.
 * Arguments are encoded so that none holds a blank, which is what lets fromLine split on blanks;
 * the operation is written as it is and must not contain any.
 */
#include "Step.h"

#include <QUrl>

namespace soak {

QString Step::toLine() const
{
    QString line = op;
    for (const QString& a : args) {
        // A blank is not among the characters kept, so "Cruz del Sur" becomes Cruz%20del%20Sur. A
        // real percent sign becomes %25, which leaves the lone "%" free to mark an empty argument.
        line += QLatin1Char(' ') + QString::fromLatin1(QUrl::toPercentEncoding(a, "+:#/.,'!?()-"));
        if (a.isEmpty()) {
            line += QLatin1String("%");
        }
    }
    return line;
}

Step Step::fromLine(const QString& line)
{
    Step step;
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    step.op = words.value(0);
    for (qsizetype i = 1; i < words.size(); ++i) {
        // A lone "%" stands for an empty argument.
        step.args.append(words[i] == QLatin1String("%") ? QString()
                                                        : QUrl::fromPercentEncoding(words[i].toLatin1()));
    }
    return step;
}

QStringList toLines(const Steps& steps)
{
    QStringList lines;
    for (const Step& s : steps) {
        lines.append(s.toLine());
    }
    return lines;
}

Steps fromLines(const QStringList& lines)
{
    Steps steps;
    for (const QString& line : lines) {
        if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1Char('#'))) {
            steps.append(Step::fromLine(line.trimmed()));
        }
    }
    return steps;
}

} // namespace soak
