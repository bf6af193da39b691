// zelsetup as a setup author runs it: the checks of the setup description, unattended
// answers, exit codes, and the roll-back order across plug-ins.

#include "treesnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
    QStringList lines; // standard output
    QString errors;    // standard error
};

// zelsetup runs from a copy of the setup folder, so that a test can put a payload beside it.
class SetupFolder
{
public:
    SetupFolder() { copyTree(QStringLiteral(ZEL_SETUP_DIR), m_dir.path()); }
    QString path(const QString &name = QString()) const
    {
        return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
    }

    void write(const QString &name, const QByteArray &contents) const
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // "zelsetup run setup.json --target target" of this folder, for a shell.
    QString shellCommand() const
    {
        return QStringLiteral("'%1' run '%2' --target '%3'")
            .arg(path(QStringLiteral("zelsetup")), path(QStringLiteral("setup.json")),
                 path(QStringLiteral("target")));
    }

    Run run(const QStringList &arguments,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(path(QStringLiteral("zelsetup")), arguments);
        Run result;
        if (!process.waitForFinished(60000))
            return result;
        result.exitCode = process.exitCode();
        result.lines =
            QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        result.errors = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

private:
    static void copyTree(const QString &from, const QString &to)
    {
        QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString copy = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QFile::copy(file, copy);
        }
    }

    QTemporaryDir m_dir;
};

// A setup folder with a payload and a target that already holds files, one of which the
// payload replaces, and a temporary directory of its own for the backups.
class Installation
{
public:
    Installation()
    {
        setup.write(QStringLiteral("payload/a.txt"), "new a\n");
        setup.write(QStringLiteral("payload/docs/b.txt"), "b\n");
        QDir().mkpath(target());
        QDir().mkpath(tempDir());
        QDir().mkpath(target() + QStringLiteral("/empty"));
        writeFile(target() + QStringLiteral("/a.txt"), "old a\n");
        writeFile(target() + QStringLiteral("/keep.txt"), "keep\n");
    }

    QString target() const { return setup.path(QStringLiteral("target")); }
    QString tempDir() const { return m_temp.path(); }

    Run run(const QByteArray &steps, const QStringList &options = {}) const
    {
        setup.write(QStringLiteral("setup.json"), "{\"language\": \"en\", \"steps\": [" + steps + "]}");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tempDir());
        // Qt would otherwise make its runtime directory in TMPDIR.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        const QStringList arguments{QStringLiteral("run"),      setup.path(QStringLiteral("setup.json")),
                                    QStringLiteral("--target"), target(),
                                    QStringLiteral("--answer"), QStringLiteral("yes-to-all")};
        return setup.run(arguments + options, environment);
    }

    SetupFolder setup;

private:
    static void writeFile(const QString &path, const QByteArray &contents)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    QTemporaryDir m_temp;
    QTemporaryDir m_runtime;
};

// Not a raw string: moc would read the "/*" of the pattern as the start of a comment.
const QByteArray copyStep =
    "{\"plugin\": \"ZelSetupCopyFiles\", \"parameters\": [\"payload/\x2a\", \"%TargetDir%\", \"recursive\"]}";
const QByteArray linkStep =
    R"({"plugin": "ZelSetupSymbolicLink", "parameters": ["%TargetDir%/a.txt", "%TargetDir%/a shortcut"]})";
const QByteArray failingStep =
    R"({"plugin": "ZelSetupStartApp", "parameters": ["%TargetDir%/missing", "%TargetDir%"]})";

QStringList linesStartingWith(const QStringList &lines, const QString &prefix)
{
    QStringList result;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            result.append(line);
    }
    return result;
}

// Why zelsetup cannot be given a terminal here; empty when it can.
QString terminalUnavailable()
{
    return QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()
               ? QStringLiteral("script(1) from util-linux is needed to give zelsetup a terminal")
               : QString();
}

// Runs command through script(1), which gives it a terminal, typing typed into it.
QString runOnTerminal(const QString &command, const QByteArray &typed, int &exitCode)
{
    exitCode = -1;
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("script")),
                  {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    if (!process.waitForStarted())
        return QString();
    process.write(typed);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<did not end>");
    }
    exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

const QByteArray twoQuestions = R"({"language": "de", "steps": [
    {"plugin": "ZelSetupPluginDummy", "parameters": ["first"]},
    {"plugin": "ZelSetupPluginDummy", "parameters": ["second"]}]})";

} // namespace

class tst_ZelSetup : public QObject
{
    Q_OBJECT

private slots:
    void badInput_data();
    void badInput();
    void answers_data();
    void answers();
    void failedStepRollsBackEveryPlugin();
    void completedInstallationCleansUp();
    void language_data();
    void language();
    void pluginFileFaults_data();
    void pluginFileFaults();
    void terminalPrompt_data();
    void terminalPrompt();
    void answersTypedAheadReachTheirQuestions();
    void noQuestionWhereOutputIsNoTerminal();
    void badCommandLine_data();
    void badCommandLine();
};

void tst_ZelSetup::badInput_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("message");

    QTest::newRow("unreadable file") << QByteArray() << "setup.json: cannot read: No such file or directory";
    QTest::newRow("invalid JSON") << QByteArray("{\"steps\": [\n  {\"plugin\": \"ZelSetupPluginDummy\",}\n]}")
                                  << "setup.json: invalid JSON at line 2, column 36: ";
    QTest::newRow("unknown plug-in")
        << QByteArray(R"({"steps": [{"plugin": "ZelSetupPluginDummy"}, {"plugin": "ZelSetupNothing"}]})")
        << "setup.json: step 2: unknown plug-in 'ZelSetupNothing'";
    QTest::newRow("parameter not a string")
        << QByteArray(R"({"steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["a", 3]}]})")
        << "setup.json: step 1: parameter 2 is not a string";
    QTest::newRow("invalid JSON after letters outside ASCII")
        << QByteArray("{\"language\": \"d\xc3\xa4\" x}") << "setup.json: invalid JSON at line 1, column 19: ";
    QTest::newRow("misspelt key") << QByteArray(
                                         R"({"steps": [{"plugin": "ZelSetupPluginDummy", "params": ["a"]}]})")
                                  << "setup.json: step 1: unknown key 'params' (known: plugin, parameters)";
    QTest::newRow("no steps") << QByteArray(R"({"language": "de"})")
                              << "setup.json: \"steps\" is missing or not a list";
}

void tst_ZelSetup::badInput()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, message);

    SetupFolder setup;
    if (!description.isNull())
        setup.write(QStringLiteral("setup.json"), description);

    const Run run = setup.run({QStringLiteral("run"), setup.path(QStringLiteral("setup.json")),
                               QStringLiteral("--target"), setup.path(QStringLiteral("target"))});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errors.contains(setup.path(QStringLiteral("setup.json")).chopped(10) + message),
             qPrintable(run.errors));
    // Nothing ran: no step line and no target.
    QVERIFY2(run.lines.isEmpty(), qPrintable(run.lines.join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(setup.path(QStringLiteral("target"))));
}

void tst_ZelSetup::answers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("answerLine");
    QTest::addColumn<QString>("echo");

    QTest::newRow("yes") << QStringList{"--answer", "yes"} << "  answered: Yes"
                         << "Question-Answer:Ja|";
    QTest::newRow("yes-to-all on a yes/no question")
        << QStringList{"--answer", "yes-to-all"} << "  answered: Yes"
        << "Question-Answer:Ja|";
    QTest::newRow("no") << QStringList{"--answer", "no"} << "  answered: No"
                        << "Question-Answer:Nein|";
    QTest::newRow("no terminal, no answer: the default")
        << QStringList{} << "zelsetup: no terminal and no --answer: took the default answer 'No'"
        << "Question-Answer:Nein|";
}

void tst_ZelSetup::answers()
{
    QFETCH(QStringList, options);
    QFETCH(QString, answerLine);
    QFETCH(QString, echo);

    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"),
                R"({"language": "de", "steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["a"]}]})");
    const QString target = setup.path(QStringLiteral("target"));
    const Run run = setup.run(QStringList{"run", setup.path("setup.json"), "--target", target} + options);

    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.lines.contains(answerLine), qPrintable(run.lines.join(QLatin1Char('\n'))));
    QVERIFY(run.lines.contains("Dummy: doWork -> Sprache:de|ParaVector:a|TargetDir:" + target + "|" + echo));
    QCOMPARE(run.lines.last(), QStringLiteral("zelsetup: installation complete"));
}

// A failing last step: the host undoes every plug-in it called, the most recently used first
// (the copy plug-in ran again after the shortcut), and the target is byte for byte as before,
// with no backup left behind.
void tst_ZelSetup::failedStepRollsBackEveryPlugin()
{
    Installation installation;
    const zeltest::TreeSnapshot before =
        zeltest::TreeSnapshot::take(installation.target(), installation.tempDir());

    const Run run = installation.run(copyStep + ',' + linkStep + ',' + copyStep + ',' + failingStep);

    QCOMPARE(run.exitCode, (-11207) & 0xff); // the step's code, as far as a POSIX exit status holds it
    const QString output = run.lines.join(QLatin1Char('\n'));
    QVERIFY2(run.lines.contains("zelsetup: step 4 (ZelSetupStartApp) failed with code -11207; rolling back"),
             qPrintable(output));
    QCOMPARE(linesStartingWith(run.lines, QStringLiteral("zelsetup: undo ")),
             QStringList({"zelsetup: undo ZelSetupStartApp", "zelsetup: undo ZelSetupCopyFiles",
                          "zelsetup: undo ZelSetupSymbolicLink"}));
    QCOMPARE(run.lines.last(), QStringLiteral("zelsetup: rolled back"));
    ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(installation.target(), installation.tempDir()), before,
                      zeltest::everythingKept);
}

// All steps done: the replaced file has the payload's bytes, the shortcut stands, and every
// plug-in's clean-up has deleted its backups.
void tst_ZelSetup::completedInstallationCleansUp()
{
    Installation installation;
    const Run run = installation.run(copyStep + ',' + linkStep);

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines.last(), QStringLiteral("zelsetup: installation complete"));
    zeltest::TreeSnapshot expected;
    expected.insert("a shortcut.lnk",
                    zeltest::linkEntry(QFile::encodeName(installation.target() + "/a.txt")));
    expected.insert("a.txt", zeltest::fileEntry("new a\n"));
    expected.insert("docs", zeltest::dirEntry());
    expected.insert("docs/b.txt", zeltest::fileEntry("b\n"));
    expected.insert("empty", zeltest::dirEntry());
    expected.insert("keep.txt", zeltest::fileEntry("keep\n"));
    ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(installation.target(), installation.tempDir()), expected,
                      zeltest::contentsOnly | zeltest::Field::Leftovers);
}

void tst_ZelSetup::language_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("line");

    QTest::newRow("the description's language") << QStringList{} << "copy_file: File '%1/a.txt' written ";
    QTest::newRow("--lang en") << QStringList{"--lang", "en"} << "copy_file: File '%1/a.txt' written ";
    QTest::newRow("--lang de: the source texts")
        << QStringList{"--lang", "de"} << "copy_file: Datei '%1/a.txt' geschrieben ";
    QTest::newRow("--lang without a translation")
        << QStringList{"--lang", "fr"} << "copy_file: Datei '%1/a.txt' geschrieben ";
}

void tst_ZelSetup::language()
{
    QFETCH(QStringList, options);
    QFETCH(QString, line);

    Installation installation;
    const Run run = installation.run(copyStep, options);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.lines.contains(line.arg(installation.target())),
             qPrintable(run.lines.join(QLatin1Char('\n'))));
}

// A plug-in file that is missing stops the setup before any step; one that is there but is no
// loadable plug-in is found only when its step comes, and the steps before it are rolled back.
void tst_ZelSetup::pluginFileFaults_data()
{
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << false << 2 << "setup.json: step 2: plug-in file %1 not found";
    QTest::newRow("not a plug-in") << true << 1
                                   << "zelsetup: cannot load ZelSetupSymbolicLink: Cannot load library %1: ";
}

void tst_ZelSetup::pluginFileFaults()
{
    QFETCH(bool, fileThere);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    Installation installation;
    const QString pluginPath = installation.setup.path(QStringLiteral("plugins/ZelSetupSymbolicLink.so"));
    QVERIFY(QFile::remove(pluginPath));
    if (fileThere)
        installation.setup.write(QStringLiteral("plugins/ZelSetupSymbolicLink.so"), "not a shared object\n");
    const zeltest::TreeSnapshot before =
        zeltest::TreeSnapshot::take(installation.target(), installation.tempDir());

    const Run run = installation.run(copyStep + ',' + linkStep);

    QCOMPARE(run.exitCode, exitCode);
    const QString output = run.lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + run.errors;
    QVERIFY2(output.contains(message.arg(pluginPath)), qPrintable(output));
    ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(installation.target(), installation.tempDir()), before,
                      zeltest::everythingKept);
    if (fileThere)
        QCOMPARE(run.lines.last(), QStringLiteral("zelsetup: rolled back"));
    else
        QVERIFY2(run.lines.isEmpty(), qPrintable(output));
}

// On a terminal the question offers exactly the buttons of the call, takes the default on
// Enter and asks again after an answer that is not one of them. script(1) gives zelsetup a
// terminal of its own and types the input into it.
void tst_ZelSetup::terminalPrompt_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QString>("echo");

    QTest::newRow("Enter: the default") << QByteArray("\n") << 1 << "Question-Answer:Nein|";
    QTest::newRow("y") << QByteArray("y\n") << 1 << "Question-Answer:Ja|";
    QTest::newRow("the button's name") << QByteArray("Yes\n") << 1 << "Question-Answer:Ja|";
    QTest::newRow("a button the call does not offer, then n")
        << QByteArray("a\nn\n") << 2 << "Question-Answer:Nein|";
}

void tst_ZelSetup::terminalPrompt()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, prompts);
    QFETCH(QString, echo);

    if (const QString reason = terminalUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));

    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"),
                R"({"language": "de", "steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["a"]}]})");
    int exitCode = -1;
    const QString output = runOnTerminal(setup.shellCommand(), typed, exitCode);

    QCOMPARE(exitCode, 0);
    QCOMPARE(output.count(QStringLiteral("  [y] Yes  [n] No (Enter: No)")), prompts);
    QVERIFY2(output.contains(echo), qPrintable(output));
}

// Answers typed before their questions come are kept for them, not swallowed by the first.
void tst_ZelSetup::answersTypedAheadReachTheirQuestions()
{
    if (const QString reason = terminalUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"), twoQuestions);
    int exitCode = 0;
    const QString output = runOnTerminal(setup.shellCommand(), "y\nn\n", exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY2(output.contains(QStringLiteral("ParaVector:first|TargetDir:%1|Question-Answer:Ja|")
                                 .arg(setup.path(QStringLiteral("target")))),
             qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("ParaVector:second|TargetDir:%1|Question-Answer:Nein|")
                                 .arg(setup.path(QStringLiteral("target")))),
             qPrintable(output));
}

// Typing in a terminal whose output goes to a file: nobody sees the question, so none is
// waited on; the default is taken and the log says so.
void tst_ZelSetup::noQuestionWhereOutputIsNoTerminal()
{
    if (const QString reason = terminalUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"), twoQuestions);
    int exitCode = 0;
    // Nothing is typed: a question waited on would wait until the test gives up.
    runOnTerminal(setup.shellCommand() + QStringLiteral(" > '%1'").arg(setup.path(QStringLiteral("log.txt"))),
                  QByteArray(), exitCode);
    QCOMPARE(exitCode, 0);
    QFile log(setup.path(QStringLiteral("log.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(log.readAll());
    QCOMPARE(
        written.count(QStringLiteral("zelsetup: no terminal and no --answer: took the default answer 'No'")),
        2);
    QVERIFY2(!written.contains(QLatin1String("[y] Yes")), qPrintable(written));
}

void tst_ZelSetup::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown option") << QStringList{"run", "{setup}", "--target", "{target}", "--bogus"}
                                    << "zelsetup: Unknown option 'bogus'.";
    QTest::newRow("option without its value")
        << QStringList{"run", "{setup}", "--target"} << "zelsetup: Missing value after '--target'.";
    QTest::newRow("no target") << QStringList{"run", "{setup}"} << "zelsetup: --target DIR is required";
    QTest::newRow("no command") << QStringList{"{setup}", "--target", "{target}"}
                                << "zelsetup: usage: zelsetup run SETUP.json --target DIR";
    QTest::newRow("unknown answer")
        << QStringList{"run", "{setup}", "--target", "{target}", "--answer", "maybe"}
        << "zelsetup: --answer must be yes, yes-to-all, no or no-to-all, not 'maybe'";
    QTest::newRow("--gui without a display")
        << QStringList{"run", "{setup}", "--target", "{target}", "--gui"}
        << "zelsetup: --gui needs a display (DISPLAY or WAYLAND_DISPLAY)";
}

// A command line zelsetup cannot follow ends it with 2 before anything runs, as a bad setup
// description does.
void tst_ZelSetup::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"),
                R"({"language": "de", "steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["a"]}]})");
    arguments.replaceInStrings(QStringLiteral("{setup}"), setup.path(QStringLiteral("setup.json")));
    arguments.replaceInStrings(QStringLiteral("{target}"), setup.path(QStringLiteral("target")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    const Run run = setup.run(arguments, environment);

    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY2(run.lines.isEmpty(), qPrintable(run.lines.join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(setup.path(QStringLiteral("target"))));
}

QTEST_GUILESS_MAIN(tst_ZelSetup)
#include "tst_zelsetup.moc"
