// Dates as the operator reads and types them, in the locale's short format.
#include "data/DateText.h"

#include <QTest>

// Checks qm::DateText in both directions: fromText() has to turn typed text into a date or an
// invalid QDate, and toText() has to write a date in a locale's short format. The locale is passed
// in explicitly except in toTextFollowsTheDefaultLocale, which changes the default of the whole
// process and ends by setting the C locale. The last test chains both functions and expects the
// starting date back. Two-digit years are read relative to today, so some expected dates are
// computed at run time.
class TestDateText : public QObject
{
    Q_OBJECT

private slots:
    void fromText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date"); // invalid: not a date
        const int year = QDate::currentDate().year();
        // The first year of the current century: 2030 - 30 = 2000 for a run in 2030.
        const int century = year - year % 100;
        // 24 means 2024 because that is the year ending in 24 nearest to today; the other
        // two-digit rows with fixed dates rest on the same rule.
        QTest::newRow("es short") << "es_ES"
                                  << "1/5/24" << QDate(2024, 5, 1);
        QTest::newRow("es padded") << "es_ES"
                                   << "01/05/2024" << QDate(2024, 5, 1);
        QTest::newRow("es blanks around") << "es_ES"
                                          << "  1/5/2024 " << QDate(2024, 5, 1);
        // The separator need not be the locale's own, but the order of the parts is.
        QTest::newRow("es dashes") << "es_ES"
                                   << "1-5-2024" << QDate(2024, 5, 1);
        QTest::newRow("us month first") << "en_US"
                                        << "5/1/24" << QDate(2024, 5, 1);
        QTest::newRow("de dots") << "de_DE"
                                 << "01.05.24" << QDate(2024, 5, 1);
        QTest::newRow("gb four digits") << "en_GB"
                                        << "01/05/2024" << QDate(2024, 5, 1);
        QTest::newRow("gb two digits") << "en_GB"
                                       << "01/05/24" << QDate(2024, 5, 1);
        QTest::newRow("cn year first") << "zh_CN"
                                       << "2024/5/1" << QDate(2024, 5, 1);
        QTest::newRow("hu closing dot") << "hu_HU"
                                        << "2024. 05. 01." << QDate(2024, 5, 1);
        QTest::newRow("hu closing dot left out") << "hu_HU"
                                                 << "2024. 05. 01" << QDate(2024, 5, 1);
        QTest::newRow("leap day") << "es_ES"
                                  << "29/2/2024" << QDate(2024, 2, 29);
        // For a run in 2030 the text is 1/1/70 and has to give 2070, 40 years ahead, and not 1970,
        // 60 years back.
        QTest::newRow("year nearest today, ahead")
            << "es_ES" << QString("1/1/%1").arg((year + 40) % 100, 2, 10, QChar('0'))
            << QDate(year + 40, 1, 1);
        // The opposite side: in 2030 the text is 1/1/90 and has to give 1990, 40 years back, and
        // not 2090.
        QTest::newRow("year nearest today, behind")
            << "es_ES" << QString("1/1/%1").arg((year - 40 + 100) % 100, 2, 10, QChar('0'))
            << QDate(year - 40, 1, 1);
        QTest::newRow("year this century") << "es_ES" << QString("1/1/%1").arg(year % 100, 2, 10, QChar('0'))
                                           << QDate(century + year % 100, 1, 1);
        // From here on the text has to be refused. A day past the end of its month must not roll
        // over, so 31 April does not become 1 May.
        QTest::newRow("31 April") << "es_ES"
                                  << "31/4/2024" << QDate();
        QTest::newRow("29 Feb, common year") << "es_ES"
                                             << "29/2/2023" << QDate();
        QTest::newRow("day zero") << "es_ES"
                                  << "0/5/2024" << QDate();
        QTest::newRow("month zero") << "es_ES"
                                    << "1/0/2024" << QDate();
        QTest::newRow("month 13") << "es_ES"
                                  << "1/13/2024" << QDate();
        QTest::newRow("year zero") << "es_ES"
                                   << "1/5/0000" << QDate();
        QTest::newRow("five-digit year") << "es_ES"
                                         << "1/5/20240" << QDate();
        QTest::newRow("three-digit year") << "es_ES"
                                          << "1/5/202" << QDate();
        QTest::newRow("trailing text") << "es_ES"
                                       << "1/5/2024x" << QDate();
        // A missing year is not filled in with the current one.
        QTest::newRow("missing part") << "es_ES"
                                      << "1/5" << QDate();
        QTest::newRow("words") << "es_ES"
                               << "mañana" << QDate();
        QTest::newRow("empty") << "es_ES"
                               << "" << QDate();
        // Day and month are not swapped to rescue the text: in Spanish order 31 would be the
        // month.
        QTest::newRow("us order in es") << "es_ES"
                                        << "5/31/2024" << QDate();
    }
    void fromText()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(QDate, date);
        // Invalid dates compare equal, so one comparison covers both the accepted and the refused
        // texts.
        QCOMPARE(qm::DateText::fromText(text, QLocale(locale)), date);
    }

    void toTextFollowsTheDefaultLocale()
    {
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        QCOMPARE(qm::DateText::toText(QDate(2024, 5, 1)), QString("1/5/24"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        QCOMPARE(qm::DateText::toText(QDate(2024, 5, 1)), QString("01/05/2024"));
        // An invalid date is shown as empty text, the counterpart of the "empty" row above.
        QCOMPARE(qm::DateText::toText(QDate()), QString());
        QLocale::setDefault(QLocale::c());
    }

    // What is shown reads back as the same date wherever the year is shown in full, and for
    // two-digit years within fifty years of today.
    void shownDateReadsBack_data()
    {
        QTest::addColumn<QString>("locale");
        for (const char* name : {"es_ES", "en_US", "de_DE", "en_GB", "zh_CN", "hu_HU", "ko_KR"}) {
            QTest::newRow(name) << name;
        }
    }
    void shownDateReadsBack()
    {
        QFETCH(QString, locale);
        const QLocale l(locale);
        const QDate today = QDate::currentDate();
        // Steps of 97 days vary the day and month, giving about 370 dates per locale. Stopping at
        // 49 years keeps clear of the fifty-year limit, where two years with the same last digits
        // are equally near.
        for (QDate d = today.addYears(-49); d < today.addYears(49); d = d.addDays(97)) {
            QCOMPARE(qm::DateText::fromText(qm::DateText::toText(d, l), l), d);
        }
    }
};

// Dates and locales need no window, so a core application is enough.
QTEST_GUILESS_MAIN(TestDateText)
#include "test_datetext.moc"
