#pragma once

// One operator gesture or one write of another program, written so that it can be replayed
// without the random generator that chose it: an operation name and its arguments, printed as
// one line ("type replace Lima", "gkey Ctrl+Up", "writer 0 delete 4"). Texts are
// percent-encoded, so blanks, emoji and accents survive the round trip.
#include <QList>
#include <QString>
#include <QStringList>

namespace soak {

struct Step
{
    QString op;
    QStringList args;

    QString arg(int i) const { return args.value(i); }
    int number(int i) const { return args.value(i).toInt(); }

    QString toLine() const;
    static Step fromLine(const QString& line);
    bool operator==(const Step& other) const { return op == other.op && args == other.args; }
};

using Steps = QList<Step>;

QStringList toLines(const Steps& steps);
Steps fromLines(const QStringList& lines);

} // namespace soak
