// The three programs' command lines: --version and --help answered with exit code 0 before any
// work (the program with windows needs no display for them), and an option they do not take, or
// a wrong number of arguments, refused with exit code 2 and the way to --help. Nothing is made in
// the folder they run in.
#include "Version.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The defaults stand for a program that could not be started, hung or crashed: exit code -1 equals
// neither the 0 nor the 2 that the tests expect, so such a run fails at the first comparison.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program as from a terminal with no display: with a window opened before the command
// line is answered, Qt would end it on failing to reach one.
Run run(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well, because a value such as "offscreen" would let Qt open windows
    // without a display and hide that the command line is answered too late.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    // Relative arguments such as "pasajero.db" resolve in this folder, so a register made by
    // mistake lands where expectFolderEmpty() looks.
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    Run result;
    // waitForFinished() is also false when the program could not be started. The error output is
    // printed here because the returned result carries none of it.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        qWarning().noquote() << process.readAllStandardError();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// The paths are compiled in as macros. Any name but the first two gives the backup tool, so a
// further program needs a branch of its own.
QString path(const QString& name)
{
    if (name == QLatin1String("quelmora")) {
        return QStringLiteral(QM_QUELMORA);
    }
    if (name == QLatin1String("quelmora-init")) {
        return QStringLiteral(QM_QUELMORA_INIT);
    }
    return QStringLiteral(QM_QUELMORA_BACKUP);
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void version_data();
    void version();
    void help_data();
    void help();
    void refused_data();
    void refused();

private:
    // One folder serves every row of every test, so a file left by one row makes the later rows
    // fail too.
    QTemporaryDir m_folder;

    void expectFolderEmpty()
    {
        // QVERIFY2 returns from this helper only, not from the test that calls it, so the call
        // stands last in each test. Hidden entries count as well.
        QVERIFY2(QDir(m_folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 qPrintable(QDir(m_folder.path())
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                                .join(QLatin1Char(' '))));
    }
};

void TestCommandLine::version_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("quelmora") << "quelmora" << QStringList{"--version"};
    QTest::newRow("quelmora-init") << "quelmora-init" << QStringList{"--version"};
    // --version wins although a path that could be worked on comes first; pasajero.db must not
    // appear in the folder.
    QTest::newRow("quelmora-init, after a register's path")
        << "quelmora-init" << QStringList{"pasajero.db", "--version"};
    QTest::newRow("quelmora-init --server")
        << "quelmora-init" << QStringList{"--server", "--version", "dbname=x"};
    QTest::newRow("quelmora-backup") << "quelmora-backup" << QStringList{"--version"};
    QTest::newRow("quelmora-backup, among a copy's arguments")
        << "quelmora-backup" << QStringList{"--wait", "1", "pasajero.db", "--version", "copias"};
}

void TestCommandLine::version()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const Run result = run(path(program), arguments, m_folder.path());
    QCOMPARE(result.exitCode, 0);
    // The whole output is compared, so it has to be exactly the program's name, a space, the
    // version and one line end; any further line fails.
    QCOMPARE(result.out, program + QLatin1Char(' ') + QLatin1String(qm::version) + QLatin1Char('\n'));
    QCOMPARE(result.err, QString());
    expectFolderEmpty();
}

void TestCommandLine::help_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("options"); // each must be explained

    // No options of its own are listed here; help() adds --help and --version to every row.
    QTest::newRow("quelmora") << "quelmora" << QStringList{"--help"} << QStringList{};
    QTest::newRow("quelmora-init") << "quelmora-init" << QStringList{"--help"}
                                   << QStringList{"--server", "--revoke-public-create"};
    QTest::newRow("quelmora-init, after a register's path")
        << "quelmora-init" << QStringList{"pasajero.db", "--help"} << QStringList{"--server"};
    QTest::newRow("quelmora-backup") << "quelmora-backup" << QStringList{"--help"}
                                     << QStringList{"--wait", "--restore"};
    // With both options given, the first one is answered: the output has to start with the usage,
    // not with the version.
    QTest::newRow("quelmora-backup, before --version")
        << "quelmora-backup" << QStringList{"--help", "--version"} << QStringList{"--wait"};
}

void TestCommandLine::help()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, options);
    const Run result = run(path(program), arguments, m_folder.path());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QString());
    QVERIFY2(result.out.startsWith(QStringLiteral("usage: %1").arg(program)), qPrintable(result.out));
    // Each option on a line of its own in the list that explains them, after the usage lines.
    const QString explained = result.out.section(QStringLiteral("Options:\n"), 1);
    for (const QString& option : options + QStringList{"--help", "--version"}) {
        // An option counts as explained only where a line starts with two spaces, the option and
        // another space. "^" serves the first option, as the text begins right behind
        // "Options:\n". Without that heading the text is empty and every option fails.
        const QRegularExpression line(QStringLiteral("(^|\\n)  %1 ").arg(QRegularExpression::escape(option)));
        QVERIFY2(explained.contains(line),
                 qPrintable(option + QStringLiteral(" not explained in:\n") + result.out));
    }
    expectFolderEmpty();
}

void TestCommandLine::refused_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason"); // in the first line of the message, if any

    // The misspelling is intended: a near miss of --version must be refused, not guessed.
    QTest::newRow("quelmora, an unknown option")
        << "quelmora" << QStringList{"--verison"} << "unknown option --verison";
    // Qt's GUI application class takes -reverse out of the arguments itself, so it can only be
    // refused by looking at them before Qt does.
    QTest::newRow("quelmora, one of Qt's own")
        << "quelmora" << QStringList{"-reverse"} << "unknown option -reverse";
    QTest::newRow("quelmora, an argument")
        << "quelmora" << QStringList{"pasajero.db"} << "unexpected argument pasajero.db";
    QTest::newRow("quelmora-init, an unknown option")
        << "quelmora-init" << QStringList{"--force", "pasajero.db"} << "unknown option --force";
    // --revoke is the beginning of the real option --revoke-public-create; shortened options are
    // not accepted.
    QTest::newRow("quelmora-init --server, an unknown option")
        << "quelmora-init" << QStringList{"--server", "--revoke", "dbname=x"} << "unknown option --revoke";
    // An empty reason leaves the first line of the message unchecked; the usage and the hint at
    // --help are still required.
    QTest::newRow("quelmora-init, nothing") << "quelmora-init" << QStringList{} << "";
    QTest::newRow("quelmora-init --server, no connection string")
        << "quelmora-init" << QStringList{"--server"} << "";
    QTest::newRow("quelmora-init, two paths")
        << "quelmora-init" << QStringList{"a/pasajero.db", "b/pasajero.db"} << "";
    QTest::newRow("quelmora-backup, an unknown option")
        << "quelmora-backup" << QStringList{"--wait", "1", "--verbose", "pasajero.db", "copias"}
        << "unknown option --verbose";
    // 86401 is one above the highest wait allowed, so this row fixes the upper limit itself.
    QTest::newRow("quelmora-backup, a wait out of range")
        << "quelmora-backup" << QStringList{"--wait", "86401", "pasajero.db", "copias"}
        << "--wait takes a number of seconds from 0 to 86400";
    QTest::newRow("quelmora-backup, no folder") << "quelmora-backup" << QStringList{"pasajero.db"} << "";
}

void TestCommandLine::refused()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const Run result = run(path(program), arguments, m_folder.path());
    // Code 2 is kept for a wrong command line; a backup that fails at its work ends with 1.
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    if (!reason.isEmpty()) {
        // Only the first line is compared, for example "quelmora: unknown option --verison"; the
        // usage may follow it.
        QCOMPARE(result.err.section(QLatin1Char('\n'), 0, 0), program + QStringLiteral(": ") + reason);
    }
    QVERIFY2(result.err.contains(QStringLiteral("usage: %1").arg(program)), qPrintable(result.err));
    // The line end is part of the comparison, so nothing may be printed after the hint.
    QVERIFY2(result.err.endsWith(QStringLiteral("Try '%1 --help' for more information.\n").arg(program)),
             qPrintable(result.err));
    expectFolderEmpty();
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
