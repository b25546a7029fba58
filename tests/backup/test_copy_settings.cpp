// Where the copy run as root takes a server's connection string from: only from a file that root
// alone could have put there (the file, its folders and the links on the way), and for the daily
// copy only from the copy's own settings file, never from the desk's pasajero.servidor, which sits
// in a folder every operator may write to.
#include "BackupFixture.h"
#include "RootOnlyFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace backuptest;
using qm::backup::RootOnlyFile;

namespace {

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// Builds the entries a layout names, one a line, under `base` (paths relative to it):
//   d MODE USER:GROUP PATH          a folder
//   f MODE USER:GROUP PATH [TEXT]   a file holding TEXT (a connection string by default)
//   l USER:GROUP PATH TARGET        a symbolic link
// Returns what went wrong, empty when all was made.
QString build(const QString& base, const QString& layout)
{
    for (const QString& line : layout.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList word = line.simplified().split(QLatin1Char(' '));
        const bool link = word.value(0) == QLatin1String("l");
        const QStringList owner = word.value(link ? 1 : 2).split(QLatin1Char(':'));
        const QByteArray path = QFile::encodeName(base + QLatin1Char('/') + word.value(link ? 2 : 3));
        const passwd* user = ::getpwnam(owner.value(0).toLocal8Bit().constData());
        const group* grp = ::getgrnam(owner.value(1).toLocal8Bit().constData());
        if (!user || !grp) {
            return QStringLiteral("no user or group in: ") + line;
        }
        bool made = false;
        if (link) {
            made = ::symlink(QFile::encodeName(word.value(3)).constData(), path.constData()) == 0 &&
                   ::lchown(path.constData(), user->pw_uid, grp->gr_gid) == 0;
        } else {
            const mode_t mode = mode_t(word.value(1).toUInt(nullptr, 8));
            if (word.value(0) == QLatin1String("d")) {
                made = ::mkdir(path.constData(), 0700) == 0;
            } else {
                QFile file(QFile::decodeName(path));
                const QString text = word.size() > 4
                                         ? word.mid(4).join(QLatin1Char(' '))
                                         : QStringLiteral("host=127.0.0.1 port=1 dbname=quelmora");
                made = file.open(QIODevice::WriteOnly) && file.write(text.toUtf8() + '\n') > 0;
                file.close();
            }
            made = made && ::chown(path.constData(), user->pw_uid, grp->gr_gid) == 0 &&
                   ::chmod(path.constData(), mode) == 0;
        }
        if (!made) {
            return QStringLiteral("could not make: ") + line;
        }
    }
    return QString();
}

} // namespace

class TestCopySettings : public QObject
{
    Q_OBJECT

private slots:
    // Who besides root could change the file at the path, through the file itself, a folder on
    // its way or a link followed. %T stands for the test's folder.
    void rootOnly_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        const QString etc = QStringLiteral("d 0755 root:root etc\n");
        QTest::newRow("root's file in root's folders") << etc + "f 0644 root:root etc/copia.servidor"
                                                       << "etc/copia.servidor"
                                                       << "";
        QTest::newRow("readable by its group") << etc + "f 0640 root:nogroup etc/copia.servidor"
                                               << "etc/copia.servidor"
                                               << "";
        QTest::newRow("file writable by its group")
            << etc + "f 0664 root:nogroup etc/copia.servidor"
            << "etc/copia.servidor"
            << "'%T/etc/copia.servidor' may be written by the group 'nogroup'";
        QTest::newRow("file writable by anyone") << etc + "f 0646 root:root etc/copia.servidor"
                                                 << "etc/copia.servidor"
                                                 << "'%T/etc/copia.servidor' may be written by anyone";
        QTest::newRow("another user's file") << etc + "f 0644 nobody:nogroup etc/copia.servidor"
                                             << "etc/copia.servidor"
                                             << "'%T/etc/copia.servidor' belongs to the user 'nobody'";
        QTest::newRow("root's file in the operators' folder")
            << "d 2770 root:nogroup datos\nf 0640 root:nogroup datos/pasajero.servidor"
            << "datos/pasajero.servidor"
            << "the folder '%T/datos' may be written by the group 'nogroup'";
        QTest::newRow("another user's folder")
            << "d 0755 nobody:nogroup etc\nf 0644 root:root etc/copia.servidor"
            << "etc/copia.servidor"
            << "the folder '%T/etc' belongs to the user 'nobody'";
        QTest::newRow("a folder above writable by anyone")
            << "d 0777 root:root a\nd 0755 root:root a/etc\nf 0644 root:root a/etc/copia.servidor"
            << "a/etc/copia.servidor"
            << "the folder '%T/a' may be written by anyone";
        QTest::newRow("a folder above writable by anyone, with the sticky bit")
            << "d 1777 root:root a\nd 0755 root:root a/etc\nf 0644 root:root a/etc/copia.servidor"
            << "a/etc/copia.servidor"
            << "";
        QTest::newRow("another user's folder in a sticky one")
            << "d 1777 root:root a\nd 0755 nobody:nogroup a/etc\nf 0644 root:root a/etc/copia.servidor"
            << "a/etc/copia.servidor"
            << "the folder '%T/a/etc' belongs to the user 'nobody'";
        QTest::newRow("root's link to root's file")
            << etc + "f 0644 root:root etc/real.servidor\nl root:root etc/copia.servidor real.servidor"
            << "etc/copia.servidor"
            << "";
        QTest::newRow("root's link in the operators' folder")
            << etc + "f 0644 root:root etc/copia.servidor\nd 2770 root:nogroup datos\n"
                     "l root:root datos/pasajero.servidor ../etc/copia.servidor"
            << "datos/pasajero.servidor"
            << "the folder '%T/datos' may be written by the group 'nogroup'";
        QTest::newRow("a link to a file in the operators' folder")
            << etc + "d 2770 root:nogroup datos\nf 0640 root:nogroup datos/pasajero.servidor\n"
                     "l root:root etc/copia.servidor ../datos/pasajero.servidor"
            << "etc/copia.servidor"
            << "the folder '%T/datos' may be written by the group 'nogroup'";
        QTest::newRow("another user's link in a sticky folder")
            << etc + "f 0644 root:root etc/copia.servidor\nd 1777 root:root pub\n"
                     "l nobody:nogroup pub/copia.servidor ../etc/copia.servidor"
            << "pub/copia.servidor"
            << "the link '%T/pub/copia.servidor' belongs to the user 'nobody'";
        QTest::newRow("a folder, not a file") << etc << "etc"
                                              << "'%T/etc' is not a file";
    }

    void rootOnly()
    {
        QFETCH(QString, layout);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        if (!runningAsRoot()) {
            QSKIP("files of root and of nobody are made by root only");
        }
        QTemporaryDir base;
        const QString built = build(base.path(), layout);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        QCOMPARE(RootOnlyFile::whoElseMayChange(base.path() + QLatin1Char('/') + path),
                 QString(expected).replace(QLatin1String("%T"), base.path()));
        // The same file named from its folder.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(base.path()));
        const QString relative = RootOnlyFile::whoElseMayChange(path);
        QDir::setCurrent(previous);
        QCOMPARE(relative, QString(expected).replace(QLatin1String("%T"), base.path()));
    }

    // The tool as the daily copy runs it, on a desk whose datos folder holds pasajero.servidor
    // naming port 2, with the copy's own settings naming port 1 when the row writes them: the
    // copy either refuses, or goes to the server the settings name (nobody listens there, so it
    // fails to connect, which is as far as it can get without a server). %D stands for the datos
    // folder, %S for the settings file.
    void dailyCopy_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("withSettings");
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<QString>("expected");

        const QString desk =
            QStringLiteral("d 0755 root:root etc\nd 0750 root:nogroup copias\n"
                           "f 0640 root:nogroup datos/pasajero.servidor host=127.0.0.1 port=2\n");
        const QString connect =
            QStringLiteral("cannot connect to the register's server 127.0.0.1:1 (named by '%S')");
        QTest::newRow("root's settings")
            << "d 2770 root:nogroup datos\n" + desk + "f 0644 root:root etc/copia-diaria.servidor" << true
            << false << connect;
        QTest::newRow("the desk's pasajero.servidor, as root")
            << "d 2770 root:nogroup datos\n" + desk << false << false
            << "refusing to read '%D/pasajero.servidor' as root: the folder '%D' may be written by the group "
               "'nogroup', so someone else could send root's passwords";
        QTest::newRow("settings an operator may write")
            << "d 2770 root:nogroup datos\n" + desk + "f 0664 root:nogroup etc/copia-diaria.servidor" << true
            << false
            << "refusing to read '%S' as root: '%S' may be written by "
               "the group 'nogroup'";
        QTest::newRow("no settings for a register on a server")
            << "d 2770 root:nogroup datos\n" + desk << true << false
            << "the register '%D/pasajero.servidor' is on a server, and the copy reads the server's "
               "connection "
               "string from '%S' alone, which does not exist";
        QTest::newRow("settings beside a register file")
            << "d 2770 root:nogroup datos\nd 0755 root:root etc\nd 0750 root:nogroup copias\n"
               "f 0660 root:nogroup datos/pasajero.db SQLite\nf 0644 root:root etc/copia-diaria.servidor"
            << true << false
            << "'%S' names a server to copy the register from, but the register here is the file "
               "'%D/pasajero.db'; delete '%S'";
        // Another user reads what that user may change: only root's run is held to root's files.
        QTest::newRow("nobody's settings, as nobody")
            << "d 0755 nobody:nogroup datos\nd 0755 nobody:nogroup etc\nd 0755 nobody:nogroup copias\n"
               "f 0664 nobody:nogroup datos/pasajero.servidor host=127.0.0.1 port=2\n"
               "f 0664 nobody:nogroup etc/copia-diaria.servidor"
            << true << true << connect;
    }

    void dailyCopy()
    {
        QFETCH(QString, layout);
        QFETCH(bool, withSettings);
        QFETCH(bool, asNobody);
        QFETCH(QString, expected);
        if (!runningAsRoot()) {
            QSKIP("files of root and of nobody are made by root only");
        }
#ifndef QM_WITH_POSTGRESQL
        if (expected.startsWith(QLatin1String("cannot connect"))) {
            QSKIP("a build without the server side does not connect to one");
        }
#endif
        QTemporaryDir base;
        QVERIFY(QFile::setPermissions(base.path(), QFileDevice::Permissions(0x7755)));
        const QString built = build(base.path(), layout);
        QVERIFY2(built.isEmpty(), qPrintable(built));
        const QString datos = base.path() + QStringLiteral("/datos");
        const QString settings = base.path() + QStringLiteral("/etc/copia-diaria.servidor");
        const QString copias = base.path() + QStringLiteral("/copias");

        QStringList arguments;
        if (withSettings) {
            arguments << QStringLiteral("--server-settings") << settings;
        }
        const QString wrapper =
            asNobody ? QStringLiteral("exec setpriv --reuid=nobody --regid=nogroup --clear-groups \"$@\"")
                     : QString();
        const ToolRun run = runTool(arguments + QStringList{datos, copias}, wrapper);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errLines.size(), 1);
        const QString message =
            QStringLiteral("quelmora-backup: ") +
            QString(expected).replace(QLatin1String("%D"), datos).replace(QLatin1String("%S"), settings);
        QVERIFY2(run.errLines[0].startsWith(message), qPrintable(run.errLines[0]));
        QCOMPARE(QDir(copias).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCopySettings)
#include "test_copy_settings.moc"
