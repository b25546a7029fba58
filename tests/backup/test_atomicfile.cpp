// The file a copy is written to before it gets its name, on Linux and on Windows alike: it
// replaces an earlier file of that name, also one another program has open where the system
// allows it, and a run's file is removed as a leftover only once that run has ended.
#include "AtomicFile.h"
#include "data/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using qm::backup::AtomicFile;

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList temporaryFiles(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.removeIf([](const QString& name) { return !AtomicFile::isTemporaryName(name); });
    return names;
}

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void replacesAnEarlierFile_data()
    {
        QTest::addColumn<bool>("earlierOpen");
        QTest::newRow("earlier file closed") << false;
        QTest::newRow("earlier file open in another program") << true;
    }

    void replacesAnEarlierFile()
    {
        QFETCH(bool, earlierOpen);
        QTemporaryDir dir;
        const QString final = dir.filePath("pasajero-2026-12-15.db");
        write(final, "earlier");
        QFile reader(final);
        if (earlierOpen) {
            QVERIFY(reader.open(QIODevice::ReadOnly));
        }
        std::optional<QString> refused;
        {
            AtomicFile file(dir.path(), "pasajero-2026-12-15.db");
            write(file.tempPath(), "later");
            try {
                file.commit();
            } catch (const qm::Error& error) {
                refused = error.message();
            }
        }
        QVERIFY(temporaryFiles(dir.path()).isEmpty());
#ifdef Q_OS_WIN
        // Windows replaces no file that a program holds open without letting others delete it
        // (as Qt and SQLite open files): the run says so and the earlier copy stays whole.
        if (earlierOpen) {
            QVERIFY(refused);
            QVERIFY2(refused->contains(QDir::toNativeSeparators(final)), qPrintable(*refused));
            QCOMPARE(reader.readAll(), QByteArray("earlier"));
            reader.close();
            QCOMPARE(contentOf(final), QByteArray("earlier"));
            return;
        }
#endif
        QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
        QCOMPARE(contentOf(final), QByteArray("later"));
        if (earlierOpen) {
            QCOMPARE(reader.readAll(), QByteArray("earlier")); // the reader keeps what it opened
        }
    }

    void leftoversOnlyOfEndedRuns()
    {
        QTemporaryDir dir;
        // A run that ended without finishing left its file, with nobody holding it.
        const QString ended = dir.filePath(".quelmora-backup-4242-0.tmp");
        write(ended, "cut off");
        write(ended + "-journal", "cut off");
        AtomicFile running(dir.path(), "pasajero-2026-12-15.db");
        QVERIFY(!QFile::exists(ended));
        QVERIFY(!QFile::exists(ended + "-journal"));

        // The file of a run still going is left alone, by another run and by a cleanup.
        AtomicFile second(dir.path(), "pasajero-2026-12-16.db");
        QCOMPARE(AtomicFile::removeLeftovers(dir.path()), 0);
        QVERIFY(QFile::exists(running.tempPath()));
        QVERIFY(QFile::exists(second.tempPath()));
        QVERIFY(running.tempPath() != second.tempPath());
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "test_atomicfile.moc"
