// Dates typed by the operator, in every locale Qt knows: reading never crashes, a date read is
// one the store can hold, blanks around a text change nothing, and a date that is shown reads
// back as the same date (within fifty years of today, where a two-digit year is unambiguous).
//
// Input: two bytes choose the locale, the rest is the text in UTF-8 (or UTF-16 when the first
// byte is odd, to reach unpaired surrogates).
#include "data/DateText.h"

#include <QList>
#include <QLocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fault(const char* what, const QLocale& locale, const QString& text)
{
    std::fprintf(stderr, "%s: locale %s, text \"%s\"\n", what, qPrintable(locale.name()), qPrintable(text));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    if (size < 2) {
        return 0;
    }
    const QLocale& locale = locales.at((data[0] | data[1] << 8) % locales.size());
    const auto* bytes = reinterpret_cast<const char*>(data + 2);
    const qsizetype length = qsizetype(size - 2);
    const QString text = (data[0] & 1) ? QString(reinterpret_cast<const QChar*>(bytes), length / 2)
                                       : QString::fromUtf8(bytes, length);

    const QDate date = qm::DateText::fromText(text, locale);
    if (qm::DateText::fromText(QStringLiteral("  ") + text + QStringLiteral(" "), locale) != date) {
        fault("blanks around the text change the date", locale, text);
    }
    if (!date.isValid()) {
        return 0;
    }
    if (date.year() < 1 || date.year() > 9999) {
        fault("a date outside the years 1 to 9999", locale, text);
    }
    if (std::abs(date.year() - QDate::currentDate().year()) < 50) {
        const QString shown = qm::DateText::toText(date, locale);
        if (qm::DateText::fromText(shown, locale) != date) {
            fault(qPrintable(QStringLiteral("the date shown as \"%1\" does not read back").arg(shown)),
                  locale, text);
        }
    }
    return 0;
}
