#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qm::backup {

// Which daily copies a backup folder keeps. A copy is a file named pasajero-YYYY-MM-DD.db
// (the day it was taken); no other file is ever a candidate, so a restore's safety copy, a
// temporary file or anything else in the folder stays.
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

    static QString fileName(const QDate& day);
    static std::optional<QDate> dayOf(const QString& fileName); // none: not a daily copy's name

    // The days among `copies` to keep on `today`, in ascending order.
    static QList<QDate> keep(QList<QDate> copies, const QDate& today);

    struct Result
    {
        QStringList kept;    // file names, oldest first
        QStringList removed; // file names
    };
    // Deletes the daily copies in folder that the rule does not keep. Throws qm::Error when one
    // cannot be deleted (the others are still handled).
    static Result apply(const QString& folder, const QDate& today);
};

} // namespace qm::backup
