#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

namespace qm {

// Dates as the operator reads and types them: the locale's short date format. The default
// QLocale() follows the system unless a test sets another default.
namespace DateText {

QString toText(const QDate& date, const QLocale& locale = QLocale());

// Reads text in the locale's short date format (blanks around it ignored), in ASCII digits or
// the locale's own. A two-digit year is taken in the century that puts it nearest to today's
// year, so a date shown with a two-digit year reads back as the same date. Returns an invalid
// QDate if text is no date.
QDate fromText(const QString& text, const QLocale& locale = QLocale());

} // namespace DateText
} // namespace qm
