#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qm::backup {

// Which daily copies a backup folder keeps. A copy of a register file is named
// pasajero-YYYY-MM-DD.db, a copy of a register on a server pasajero-servidor-YYYY-MM-DD.db (the
// day it was taken). The two are separate series, rotated apart: on the day a register moves
// between a file and a server, the last copy of the one never takes the name of the first copy
// of the other. No other file is ever a candidate, so a restore's safety copy, a temporary file
// or anything else in the folder stays.
//
// Kept: the 7 newest copies; the newest copy of each of the 5 newest weeks (Monday to Sunday)
// that have copies; the newest copy of each of the 12 newest months that have copies. Periods
// are counted among the copies there are, not back from today, so a computer that was off for
// months keeps its old copies rather than finding them all expired. Copies dated after today
// (a clock that was wrong) are kept and take no place in the count.
class Rotation
{
public:
    static constexpr int Daily = 7;
    static constexpr int Weekly = 5;
    static constexpr int Monthly = 12;

    enum class Source
    {
        File,
        Server
    };

    static QString fileName(const QDate& day, Source source = Source::File);
    // none: not the name of a daily copy of that source
    static std::optional<QDate> dayOf(const QString& fileName, Source source = Source::File);

    // The days among `copies` to keep on `today`, in ascending order.
    static QList<QDate> keep(QList<QDate> copies, const QDate& today);

    struct Result
    {
        QStringList kept;    // file names, oldest first
        QStringList removed; // file names
    };
    // Deletes the daily copies of `source` in folder that the rule does not keep. Throws
    // qm::Error when one cannot be deleted (the others are still handled).
    static Result apply(const QString& folder, const QDate& today, Source source = Source::File);
};

} // namespace qm::backup
