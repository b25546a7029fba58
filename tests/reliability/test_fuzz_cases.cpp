// Cases the fuzzers of fuzz/ found, kept as ordinary tests.
#include "data/DateText.h"

#include <QTest>

class TestFuzzCases : public QObject
{
    Q_OBJECT

private slots:
    // A date is shown in the locale's own digits; the same text typed back, or left as it was
    // and written again, must read as the same date, in every locale.
    void shownDateReadsBackInEveryLocale()
    {
        const QDate today = QDate::currentDate();
        const QList<QLocale> locales =
            QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
        for (const QLocale& locale : locales) {
            for (QDate d = today.addYears(-49); d < today.addYears(49); d = d.addDays(409)) {
                const QString shown = qm::DateText::toText(d, locale);
                QVERIFY2(qm::DateText::fromText(shown, locale) == d,
                         qPrintable(QStringLiteral("%1: \"%2\"").arg(locale.name(), shown)));
            }
        }
    }

    void digitsAndDirectionMarks_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        QTest::newRow("Burmese digits") << "my_MM" << QString::fromUtf8("၃၀-၀၄-၂၄") << QDate(2024, 4, 30);
        QTest::newRow("Arabic-Indic digits, marks")
            << "ar_EG" << QString::fromUtf8("١٧\u200F/٥\u200F/٢٠٢٤") << QDate(2024, 5, 17);
        QTest::newRow("ASCII digits without the marks") << "ar_EG"
                                                        << "17/5/2024" << QDate(2024, 5, 17);
        QTest::newRow("digits outside the basic plane")
            << "ccp_BD" << QString::fromUtf8("𑄷𑄽/𑄻/𑄸𑄺") << QDate(2024, 5, 17);
        QTest::newRow("another locale's digits") << "es_ES" << QString::fromUtf8("١٧/٥/٢٠٢٤") << QDate();
        QTest::newRow("only marks") << "ar_EG" << QString::fromUtf8("\u200F\u200F") << QDate();
    }
    void digitsAndDirectionMarks()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(QDate, date);
        QCOMPARE(qm::DateText::fromText(text, QLocale(locale)), date);
    }
};

QTEST_GUILESS_MAIN(TestFuzzCases)
#include "test_fuzz_cases.moc"
