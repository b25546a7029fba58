// Which daily copies a backup folder keeps: a simulated year of daily runs of the real backup,
// the rule on its own in a table of cases, and the files the rotation must never touch.
#include "BackupFixture.h"
#include "DailyBackup.h"
#include "Rotation.h"

#include <QTemporaryDir>
#include <QTest>

using qm::backup::DailyBackup;
using qm::backup::Rotation;

Q_DECLARE_METATYPE(qm::backup::Rotation::Source)

namespace {

QList<QDate> days(const QDate& from, const QDate& to)
{
    QList<QDate> result;
    for (QDate day = from; day <= to; day = day.addDays(1)) {
        result.append(day);
    }
    return result;
}

QList<QDate> parse(const QString& list)
{
    QList<QDate> result;
    for (const QString& text : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        result.append(QDate::fromString(text, Qt::ISODate));
    }
    return result;
}

QStringList dailyCopies(const QString& folder)
{
    QStringList names;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (Rotation::dayOf(name)) {
            names.append(name);
        }
    }
    return names;
}

void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class TestRotation : public QObject
{
    Q_OBJECT

private slots:
    // A backup every day of 2026 into one folder. Each day the new copy is there with the six
    // before it, nothing is kept that the rule drops, and at the end of the year the folder holds
    // exactly the copies written out below.
    void aYearOfDailyRuns()
    {
        TempRegister reg(3);
        QTemporaryDir folder;
        Tmd module;
        const qm::TableSchema schema = module.tPasajero->schema();
        QStringList before;
        for (const QDate& today : days(QDate(2026, 1, 1), QDate(2026, 12, 31))) {
            const DailyBackup::Result result =
                DailyBackup::run(reg.filePath(), folder.path(), today, schema, {});
            QCOMPARE(result.passengers, 3);
            const QStringList now = dailyCopies(folder.path());
            QCOMPARE(now, result.rotation.kept);
            for (int back = 0; back < Rotation::Daily && back <= today.dayOfYear() - 1; ++back) {
                QVERIFY2(now.contains(Rotation::fileName(today.addDays(-back))),
                         qPrintable(today.toString()));
            }
            QVERIFY(now.size() <= Rotation::Daily + Rotation::Weekly + Rotation::Monthly);
            for (const QString& name : now) {
                QVERIFY2(before.contains(name) || name == Rotation::fileName(today), qPrintable(name));
            }
            before = now;
        }
        QStringList expected;
        for (const QDate& day : parse(QStringLiteral(
                 "2026-01-31 2026-02-28 2026-03-31 2026-04-30 2026-05-31 2026-06-30 2026-07-31 2026-08-31 "
                 "2026-09-30 2026-10-31 2026-11-30 2026-12-06 2026-12-13 2026-12-20 2026-12-25 2026-12-26 "
                 "2026-12-27 2026-12-28 2026-12-29 2026-12-30 2026-12-31"))) {
            expected.append(Rotation::fileName(day));
        }
        QCOMPARE(before, expected);
    }

    void rule_data()
    {
        QTest::addColumn<QList<QDate>>("copies");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QList<QDate>>("kept");

        QTest::newRow("fewer than seven")
            << parse(QStringLiteral("2026-03-01 2026-03-02 2026-03-05")) << QDate(2026, 3, 5)
            << parse(QStringLiteral("2026-03-01 2026-03-02 2026-03-05"));
        // Off from April to May: the copies before the gap still count as the newest ones.
        QTest::newRow("forty days off")
            << days(QDate(2026, 1, 1), QDate(2026, 3, 31)) + parse(QStringLiteral("2026-05-10"))
            << QDate(2026, 5, 10)
            << parse(QStringLiteral("2026-01-31 2026-02-28 2026-03-15 2026-03-22 2026-03-26 "
                                    "2026-03-27 2026-03-28 2026-03-29 2026-03-30 2026-03-31 "
                                    "2026-05-10"));
        // A clock that once ran ahead: that copy stays and takes none of the places.
        QTest::newRow("dated after today")
            << days(QDate(2026, 6, 1), QDate(2026, 6, 10)) + parse(QStringLiteral("2027-01-01"))
            << QDate(2026, 6, 10)
            << days(QDate(2026, 6, 4), QDate(2026, 6, 10)) + parse(QStringLiteral("2027-01-01"));
        // One copy a week: the seven newest, and each month's newest is among them.
        QTest::newRow("weekly runs")
            << parse(QStringLiteral("2026-01-04 2026-01-11 2026-01-18 2026-01-25 2026-02-01 "
                                    "2026-02-08 2026-02-15 2026-02-22 2026-03-01 2026-03-08"))
            << QDate(2026, 3, 8)
            << parse(QStringLiteral("2026-01-25 2026-02-01 2026-02-08 2026-02-15 2026-02-22 "
                                    "2026-03-01 2026-03-08"));
        // Twelve months back at most, whatever the weeks and days keep.
        QList<QDate> firsts;
        for (QDate day(2025, 1, 1); day <= QDate(2026, 12, 1); day = day.addMonths(1)) {
            firsts.append(day);
        }
        QTest::newRow("monthly runs over two years") << firsts << QDate(2026, 12, 1) << firsts.mid(12);
    }

    void rule()
    {
        QFETCH(QList<QDate>, copies);
        QFETCH(QDate, today);
        QFETCH(QList<QDate>, kept);
        QCOMPARE(Rotation::keep(copies, today), kept);
    }

    void names_data()
    {
        using Source = Rotation::Source;
        QTest::addColumn<QString>("name");
        QTest::addColumn<Rotation::Source>("source");
        QTest::addColumn<QDate>("day");
        QTest::newRow("a daily copy") << "pasajero-2026-03-01.db" << Source::File << QDate(2026, 3, 1);
        QTest::newRow("no such day") << "pasajero-2026-02-30.db" << Source::File << QDate();
        QTest::newRow("short numbers") << "pasajero-2026-3-1.db" << Source::File << QDate();
        QTest::newRow("safety copy") << "pasajero-antes-de-restaurar-2026-03-01-101010.db" << Source::File
                                     << QDate();
        QTest::newRow("temporary file") << ".quelmora-backup-123-0.tmp" << Source::File << QDate();
        QTest::newRow("journal") << "pasajero-2026-03-01.db-journal" << Source::File << QDate();
        QTest::newRow("capital letter") << "Pasajero-2026-03-01.db" << Source::File << QDate();
        QTest::newRow("renamed by hand") << "pasajero-2026-03-01.db.bak" << Source::File << QDate();
        QTest::newRow("a server's copy")
            << "pasajero-servidor-2026-03-01.db" << Source::Server << QDate(2026, 3, 1);
        QTest::newRow("a server's copy among the file's")
            << "pasajero-servidor-2026-03-01.db" << Source::File << QDate();
        QTest::newRow("a file's copy among the server's")
            << "pasajero-2026-03-01.db" << Source::Server << QDate();
        QTest::newRow("a server's safety copy")
            << "pasajero-servidor-antes-de-restaurar-2026-03-01-101010.db" << Source::Server << QDate();
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(Rotation::Source, source);
        QFETCH(QDate, day);
        QCOMPARE(Rotation::dayOf(name, source).value_or(QDate()), day);
        if (day.isValid()) {
            QCOMPARE(Rotation::fileName(day, source), name);
        }
    }

    // A desk moved to a server keeps its last copies of the file beside the server's: each
    // series is rotated on its own, and never deletes the other's.
    void fileAndServerCopiesAreRotatedApart()
    {
        QTemporaryDir folder;
        const QDir dir(folder.path());
        for (const QDate& day : days(QDate(2026, 1, 1), QDate(2026, 1, 20))) {
            touch(dir.filePath(Rotation::fileName(day, Rotation::Source::File)));
        }
        for (const QDate& day : days(QDate(2026, 1, 20), QDate(2026, 3, 1))) {
            touch(dir.filePath(Rotation::fileName(day, Rotation::Source::Server)));
        }
        const QDate today(2026, 3, 1);
        const Rotation::Result server = Rotation::apply(folder.path(), today, Rotation::Source::Server);
        const Rotation::Result file = Rotation::apply(folder.path(), today, Rotation::Source::File);
        for (const QString& name : server.kept + server.removed) {
            QVERIFY2(name.startsWith(QLatin1String("pasajero-servidor-")), qPrintable(name));
        }
        // The file's last week, and the newest of its two weeks before, stay for good.
        QCOMPARE(file.kept.size(), 9);
        QVERIFY(file.kept.contains(Rotation::fileName(QDate(2026, 1, 20))));
        QVERIFY(file.kept.contains(Rotation::fileName(QDate(2026, 1, 4))));
        QVERIFY(server.kept.contains(Rotation::fileName(today, Rotation::Source::Server)));
        QCOMPARE(dir.entryList(QDir::Files).size(), server.kept.size() + file.kept.size());
    }

    // Thirty days of copies among files the rotation did not make: only daily copies go.
    void onlyDailyCopiesAreDeleted()
    {
        QTemporaryDir folder;
        const QDir dir(folder.path());
        for (const QDate& day : days(QDate(2026, 1, 1), QDate(2026, 1, 30))) {
            touch(dir.filePath(Rotation::fileName(day)));
        }
        const QStringList others{QStringLiteral("pasajero-antes-de-restaurar-2025-12-01-120000.db"),
                                 QStringLiteral("notas.txt"), QStringLiteral("pasajero-2025-02-30.db"),
                                 QStringLiteral("pasajero-2025-01-01.db.bak")};
        for (const QString& name : others) {
            touch(dir.filePath(name));
        }
        QVERIFY(dir.mkdir(QStringLiteral("pasajero-2025-01-01.db")));
#ifdef Q_OS_UNIX
        // On Windows a link is a shortcut, a plain file that is then rightly kept as a copy.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("notas.txt")),
                            dir.filePath(QStringLiteral("pasajero-2025-01-02.db"))));
#endif

        const Rotation::Result result = Rotation::apply(folder.path(), QDate(2026, 1, 30));
        // The 24th to the 30th, and the newest of the weeks before: the 18th, the 11th, the 4th.
        QCOMPARE(result.kept.size(), 10);
        QCOMPARE(result.removed.size(), 20);
        QVERIFY(result.kept.contains(Rotation::fileName(QDate(2026, 1, 4))));
        QStringList untouched = others + QStringList{QStringLiteral("pasajero-2025-01-01.db")};
#ifdef Q_OS_UNIX
        untouched.append(QStringLiteral("pasajero-2025-01-02.db"));
#endif
        for (const QString& name : untouched) {
            QVERIFY2(QFileInfo::exists(dir.filePath(name)) || QFileInfo(dir.filePath(name)).isSymLink(),
                     qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestRotation)
#include "test_rotation.moc"
