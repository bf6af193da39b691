// zelsetup as a setup author runs it: the checks of the setup description, unattended
// answers, exit codes, the roll-back order across plug-ins, and the recovery of runs that were
// killed.

#include "files.h"
#include "journalfile.h"
#include "placeholdertable.h"
#include "processinfo.h"
#include "programs.h"
#include "recovery.h"
#include "statefiles.h"
#include "tmpfsmount.h"
#include "treesnapshot.h"
#include "xserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using zeltest::readFile;
using zeltest::writeFile;

struct Run
{
    int exitCode = -1;
    QStringList lines; // standard output
    QString errors;    // standard error
};

// A text file's lines, without the empty ones.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A setup without a language of its own takes the locale's: the tests choose theirs.
QProcessEnvironment withoutLocale(QProcessEnvironment environment)
{
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        environment.remove(QLatin1String(variable));
    return environment;
}

// The first lines of a log file's events, without their time stamps; the lines that go on an
// event, indented, are left out.
QStringList loggedEvents(const QString &path)
{
    QStringList events;
    for (const QString &line : fileLines(path)) {
        if (!line.startsWith(QLatin1Char(' ')))
            events.append(line.section(QLatin1Char(' '), 1));
    }
    return events;
}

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
        QVERIFY(writeFile(path(name), contents));
    }

    // "zelsetup run setup.json --target target" of this folder, for a shell.
    QString shellCommand() const
    {
        return QStringLiteral("'%1' run '%2' --target '%3'")
            .arg(path(QStringLiteral("zelsetup")), path(QStringLiteral("setup.json")),
                 path(QStringLiteral("target")));
    }
    // The same with a state directory of the folder's own, where no environment names one.
    QString shellCommandWithState() const
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral(".tmp")));
        return QStringLiteral("ZELSETUP_STATE_DIR='%1' ").arg(m_dir.filePath(QStringLiteral(".tmp"))) +
               shellCommand();
    }

    // With a temporary directory of the run's own: every run looks at the journals there, and
    // those of other tests running beside it are none of its business.
    Run run(const QStringList &arguments) const
    {
        QProcessEnvironment environment = withoutLocale(QProcessEnvironment::systemEnvironment());
        environment.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral(".tmp")));
        environment.insert(QStringLiteral("ZELSETUP_STATE_DIR"), m_dir.filePath(QStringLiteral(".tmp")));
        QDir().mkpath(m_dir.filePath(QStringLiteral(".tmp")));
        return run(arguments, environment);
    }
    // Without a state directory of its own, zelsetup keeps its runs in one of the machine's.
    Run run(const QStringList &arguments, QProcessEnvironment environment) const
    {
        if (!environment.contains(QStringLiteral("ZELSETUP_STATE_DIR"))) {
            environment.insert(QStringLiteral("ZELSETUP_STATE_DIR"), m_dir.filePath(QStringLiteral(".tmp")));
            QDir().mkpath(m_dir.filePath(QStringLiteral(".tmp")));
        }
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
        QVERIFY(writeFile(target() + QStringLiteral("/a.txt"), "old a\n"));
        QVERIFY(writeFile(target() + QStringLiteral("/keep.txt"), "keep\n"));
    }

    QString target() const { return setup.path(QStringLiteral("target")); }
    QString tempDir() const { return m_temp.path(); }

    // Writes the setup description with these steps; returns the command line that runs it.
    // Without an answer, the questions wait for the user.
    QStringList arguments(const QByteArray &steps, const QString &answer = QStringLiteral("yes-to-all")) const
    {
        setup.write(QStringLiteral("setup.json"), "{\"language\": \"en\", \"steps\": [" + steps + "]}");
        QStringList arguments{QStringLiteral("run"), setup.path(QStringLiteral("setup.json")),
                              QStringLiteral("--target"), target()};
        if (!answer.isEmpty())
            arguments << QStringLiteral("--answer") << answer;
        return arguments;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = withoutLocale(QProcessEnvironment::systemEnvironment());
        environment.insert(QStringLiteral("TMPDIR"), tempDir());
        environment.insert(QStringLiteral("ZELSETUP_STATE_DIR"), tempDir());
        // Qt would otherwise make its runtime directory in TMPDIR.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        return environment;
    }

    Run run(const QByteArray &steps, const QStringList &options = {}) const
    {
        return setup.run(arguments(steps) + options, environment());
    }

    // The target with the temporary directory, for comparisons of before and after.
    zeltest::TreeSnapshot snapshot() const { return zeltest::TreeSnapshot::take(target(), tempDir()); }
    zeltest::TreeSnapshot targetSnapshot() const { return zeltest::TreeSnapshot::take(target()); }
    // The journals and backups with their bytes, for a recovery that must leave them alone; the
    // records of installations that ended well are no part of it.
    zeltest::TreeSnapshot tempSnapshot() const
    {
        return zeltest::TreeSnapshot::take(tempDir()).filtered(
            [](const QString &path) { return !path.startsWith(QLatin1String("installations")); });
    }

    // The environment() of a command line for a shell, to put before the command.
    QString shellEnvironment() const
    {
        return QStringLiteral("TMPDIR='%1' ZELSETUP_STATE_DIR='%1' XDG_RUNTIME_DIR='%2' ")
            .arg(tempDir(), m_runtime.path());
    }

    // zelsetup recover, unattended, with this installation's temporary directory.
    Run recover() const { return setup.run({QStringLiteral("recover")}, environment()); }

    void writeTarget(const QString &name, const QByteArray &contents) const
    {
        QVERIFY(writeFile(target() + QLatin1Char('/') + name, contents));
    }

    // Puts the setup author's own plug-in, ZelTestAuthorStep, beside the shipped ones.
    bool addAuthorsPlugin() const
    {
        return QFile::copy(QStringLiteral(ZEL_TEST_PLUGIN_DIR "/ZelTestAuthorStep.so"),
                           setup.path(QStringLiteral("plugins/ZelTestAuthorStep.so")));
    }

    // What the state directory holds besides the lock every run takes in turn.
    QStringList tempEntries() const { return zeltest::stateEntries(tempDir()); }

    SetupFolder setup;

private:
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
// Long enough for a test to send signals while it runs.
const QByteArray sleepStep = R"({"plugin": "ZelSetupStartApp", "parameters": ["/bin/sleep", "", "3"]})";
// After a copy step: what the copy plug-in wrote is replaced by what its undo cannot remove.
const QByteArray replaceByDirectory =
    R"({"plugin": "ZelSetupStartApp", "parameters": ["/bin/sh", "%TargetDir%/docs",
        "-c 'rm b.txt && mkdir b.txt && touch b.txt/x'"]})";

// zelsetup recover, unattended, finishes what was left: exit 0, and the target and the temporary
// directory as before, no backup and no journal left. Called last in a test.
void checkRecoveredTo(const Installation &installation, const zeltest::TreeSnapshot &before)
{
    const Run recovery = installation.recover();
    QCOMPARE(recovery.exitCode, 0);
    QCOMPARE(recovery.lines.last(), QStringLiteral("zelsetup: recovered"));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
    QCOMPARE(installation.tempEntries(), QStringList());
}

// A setup author's step (ZelTestAuthorStep) that puts a directory with contents at name in the
// target, in place of the file there, fails with code 7 and leaves the directory on its undo.
QByteArray obstacleStep(const QByteArray &name)
{
    return R"({"plugin": "ZelTestAuthorStep", "parameters": [")" + name +
           R"(", "in the way", "7", "directory"]})";
}

// The one backup in a state directory, with its path; empty when there is none or more.
QString onlyBackup(const QString &tempDir)
{
    const QStringList backups = zeltest::backupFiles(tempDir);
    return backups.size() == 1 ? backups.first() : QString();
}
const QByteArray questionStep = R"({"plugin": "ZelSetupPluginDummy", "parameters": ["q"]})";
// Runs until the test lets it end, by a file 'go' in the target, which it then removes.
const QByteArray waitingStep = R"({"plugin": "ZelSetupStartApp", "parameters": ["/bin/sh", "%TargetDir%",
    "-c 'while [ ! -e go ]; do sleep 0.05; done; rm go'"]})";

// What standard error holds after copyStep, replaceByDirectory and failingStep: the failed step,
// the undo lines that failed and the list of what was not restored. {target}: the target.
const QString incompleteRollBackErrors =
    QStringLiteral("[failed] run_app: Application to run '{target}/missing' not found\n"
                   "! A critical error has occurred.\n"
                   "  run_app: Application to run '{target}/missing' not found\n"
                   "zelsetup: step 3 (ZelSetupStartApp) failed with code -11207; rolling back\n"
                   "[failed] copy_file: File '{target}/docs/b.txt' not removed\n"
                   "[failed] copy_file: Directory '{target}/docs' not removed\n"
                   "zelsetup: roll-back incomplete; not restored:\n"
                   "zelsetup:   ZelSetupCopyFiles: copy_file: File '{target}/docs/b.txt' not removed "
                   "(someone else's file stands there now)\n"
                   "zelsetup:   ZelSetupCopyFiles: copy_file: Directory '{target}/docs' not removed "
                   "(Directory not empty)\n"
                   "zelsetup: result: step 3 (ZelSetupStartApp) failed with code -11207; roll-back "
                   "incomplete, 2 not restored "
                   "(exit 4)\n");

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
    void version();
    void targetChecks_data();
    void targetChecks();
    void mistakesBeforeTheFirstStep_data();
    void mistakesBeforeTheFirstStep();
    void leftToTheirStep_data();
    void leftToTheirStep();
    void authorsOwnPlugin_data();
    void authorsOwnPlugin();
    void incompleteRollBackListsWhatStayed();
    void replacedFileNotRestoredNamesItsBackup_data();
    void replacedFileNotRestoredNamesItsBackup();
    void rollBackEventNamesTheBackup();
    void signalCancels_data();
    void signalCancels();
    void secondSignalEndsAtOnce();
    void killedRunIsRecovered_data();
    void killedRunIsRecovered();
    void recoveryThatCannotFinishKeepsTheBackup();
    void recoveryWithoutTheBackupReportsTheFile();
    void reusedProcessIdIsNoRunningInstallation_data();
    void reusedProcessIdIsNoRunningInstallation();
    void runningProcessIsKnownByItsLock();
    void runningInstallationIsLeftAlone_data();
    void runningInstallationIsLeftAlone();
    void interruptedInstallationOfTheTarget_data();
    void interruptedInstallationOfTheTarget();
    void recoverShowsItsPlanAndAsks_data();
    void recoverShowsItsPlanAndAsks();
    void damagedJournalIsNamedAndKept_data();
    void damagedJournalIsNamedAndKept();
    void journalCutShortByAKillIsRecovered();
    void pluginsOnOnePathAreRecoveredInTheHostsOrder_data();
    void pluginsOnOnePathAreRecoveredInTheHostsOrder();
    void killedWhileEndingASuccessfulRunKeepsIt();
    void signalWhileEndingASuccessfulRunIsIgnored();
    void endOfInputAtQuestionCancels();
    void logFileAndJson();
    void unattendedQuestionCancels_data();
    void unattendedQuestionCancels();
    void closedOutputCancels();
    void startedProgramGetsDefaultSignals();
    void logOnAFullDiskCancels();
    void setupInAFolderOfItsOwn_data();
    void setupInAFolderOfItsOwn();
    void failuresGoToStandardError_data();
    void failuresGoToStandardError();
    void logHoldsTheProgramsOutput();
    void qtWarningsAreKeptInTheLog();
    void noQtWarningsWithoutRuntimeDirectory();
    void guiDisplayCannotBeOpened_data();
    void guiDisplayCannotBeOpened();
    void gui_data();
    void gui();
    void stateDirectoryIsTheUsersAlone_data();
    void stateDirectoryIsTheUsersAlone();
    void stateDirectoryThatCannotHoldARun_data();
    void stateDirectoryThatCannotHoldARun();
    void plantedJournalIsNeverRead();
    void stateOfAKilledRunIsPrivate();
    void secondRunOnTheTargetIsRefused_data();
    void secondRunOnTheTargetIsRefused();
    void recoverInAContainerLeavesALiveRunAlone();
    void reusedInodeIsSomeoneElsesFile();
    void twoKilledRunsOnOnePathAreRecoveredInOneGo();
    void restoreByCopySurvivesAKillAnywhere_data();
    void restoreByCopySurvivesAKillAnywhere();
    void treeDeeperThanAPathReachesIsRolledBack_data();
    void treeDeeperThanAPathReachesIsRolledBack();
    void jsonRunEventsFollowTheSchema_data();
    void jsonRunEventsFollowTheSchema();
    void jsonRecoverEventsFollowTheSchema_data();
    void jsonRecoverEventsFollowTheSchema();
    void recoverIsSteeredByTargetAndDiscard();
    void stepWithoutJournalIsNotUndone();
    void reasonsInTheLines_data();
    void reasonsInTheLines();
    void optionsOfTheOtherCommand_data();
    void optionsOfTheOtherCommand();
    void jsonEventsOfRecordedInstallationsFollowTheSchema();
};

void tst_ZelSetup::badInput_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("message");

    QTest::newRow("unreadable file") << QByteArray() << "setup.json: cannot read: No such file or directory";
    QTest::newRow("invalid JSON") << QByteArray("{\"steps\": [\n  {\"plugin\": \"ZelSetupPluginDummy\",}\n]}")
                                  << "setup.json: invalid JSON at line 2, column 36: ";
    QTest::newRow("parameter not a string")
        << QByteArray(R"({"steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["a", 3]}]})")
        << "setup.json: line 1: step 1: parameter 2 is not a string";
    QTest::newRow("invalid JSON after letters outside ASCII")
        << QByteArray("{\"language\": \"d\xc3\xa4\" x}") << "setup.json: invalid JSON at line 1, column 19: ";
    QTest::newRow("misspelt key")
        << QByteArray(R"({"steps": [{"plugin": "ZelSetupPluginDummy", "params": ["a"]}]})")
        << "setup.json: line 1: step 1: unknown key 'params' (known: plugin, parameters)";
    QTest::newRow("no steps") << QByteArray(R"({"language": "de"})")
                              << "setup.json: \"steps\" is missing or not a list";
    QTest::newRow("misspelt top-level key")
        << QByteArray("{\n  \"langauge\": \"de\",\n  \"steps\": [{\"plugin\": \"ZelSetupPluginDummy\"}]\n}")
        << "setup.json: line 2: unknown key 'langauge' (known: language, steps)";
    QTest::newRow("misspelt steps") << QByteArray("{\"language\": \"de\",\n \"stepz\": []}")
                                    << "setup.json: line 2: unknown key 'stepz' (known: language, steps)";
    QTest::newRow("duplicated top-level key")
        << QByteArray("{\"language\": \"en\",\n \"steps\": [{\"plugin\": \"ZelSetupPluginDummy\"}],\n"
                      " \"language\": \"de\"}")
        << "setup.json: line 3: duplicated key 'language' (first at line 1)";
    QTest::newRow("duplicated key in a step")
        << QByteArray("{\"steps\": [\n {\"plugin\": \"ZelSetupPluginDummy\",\n  \"parameters\": [\"a\"],\n"
                      "  \"parameters\": [\"b\"]}]}")
        << "setup.json: line 4: duplicated key 'parameters' (first at line 3)";
    QTest::newRow("duplicated key written with an escape")
        << QByteArray("{\"steps\": [{\"plugin\": \"ZelSetupPluginDummy\",\n \"plugi\\u006e\": \"x\"}]}")
        << "setup.json: line 2: duplicated key 'plugin' (first at line 1)";
    QTest::newRow("equal keys in different steps are no duplicates")
        << QByteArray(
               "{\"steps\": [{\"plugin\": \"ZelSetupPluginDummy\"},\n {\"plugin\": \"ZelSetupPluginDummy\","
               " \"bogus\": 1}]}")
        << "setup.json: line 2: step 2: unknown key 'bogus' (known: plugin, parameters)";
    QTest::newRow("empty step list") << QByteArray("{\"language\": \"de\",\n \"steps\": []}")
                                     << "setup.json: line 2: \"steps\" is empty: there is nothing to install";
    QTest::newRow("copy step with four parameters")
        << QByteArray("{\"steps\": [\n{\"plugin\": \"ZelSetupCopyFiles\",\n \"parameters\": [\"payload/a\", "
                      "\"%TargetDir%\", \"recursive\", \"ask\"]}]}")
        << "setup.json: line 3: step 1: ZelSetupCopyFiles takes at most 3 parameters, not 4";
    QTest::newRow("shortcut step with four parameters")
        << QByteArray(R"({"steps": [{"plugin": "ZelSetupSymbolicLink", "parameters": ["a", "b", "", "c"]}]})")
        << "setup.json: line 1: step 1: ZelSetupSymbolicLink takes at most 3 parameters, not 4";
    QTest::newRow("start step with five parameters")
        << QByteArray(R"({"steps": [{"plugin": "ZelSetupStartApp", "parameters": ["a", "", "", "", "e"]}]})")
        << "setup.json: line 1: step 1: ZelSetupStartApp takes at most 4 parameters, not 5";
    QTest::newRow("plug-in with a path")
        << QByteArray(R"({"steps": [{"plugin": "../plugins/ZelSetupPluginDummy"}]})")
        << "setup.json: line 1: step 1: plug-in '../plugins/ZelSetupPluginDummy' is not a plain name";
    QTest::newRow("plug-in ..") << QByteArray(R"({"steps": [{"plugin": ".."}]})")
                                << "setup.json: line 1: step 1: plug-in '..' is not a plain name";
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
    const zeltest::TreeSnapshot before = installation.snapshot();

    const Run run = installation.run(copyStep + ',' + linkStep + ',' + copyStep + ',' + failingStep);

    QCOMPARE(run.exitCode, 1);
    const QString output = run.lines.join(QLatin1Char('\n'));
    QVERIFY2(run.lines.contains("zelsetup: step 4 (ZelSetupStartApp) failed with code -11207; rolling back"),
             qPrintable(output));
    QCOMPARE(linesStartingWith(run.lines, QStringLiteral("zelsetup: undo ")),
             QStringList({"zelsetup: undo ZelSetupStartApp", "zelsetup: undo ZelSetupCopyFiles",
                          "zelsetup: undo ZelSetupSymbolicLink"}));
    QVERIFY2(run.lines.contains("zelsetup: rolled back"), qPrintable(output));
    // The step's own code, which no exit status could carry, stays in the summary.
    QCOMPARE(run.lines.last(),
             QStringLiteral(
                 "zelsetup: result: step 4 (ZelSetupStartApp) failed with code -11207; everything rolled "
                 "back (exit 1)"));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
    QCOMPARE(installation.tempEntries(), QStringList());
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
    ZEL_COMPARE_TREES(installation.snapshot(), expected, zeltest::contentsOnly | zeltest::Field::Leftovers);
}

// The language: --lang, else the description's, else the system's locale for messages (LC_ALL,
// LC_MESSAGES, LANG, the first that is set), else the German source texts. One for which no
// plug-in has a translation is a warning.
void tst_ZelSetup::language_data()
{
    QTest::addColumn<QByteArray>("described"); // the description's "language"; null: none
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("locale"); // VARIABLE=value
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("warning"); // after "zelsetup: warning: no translation for the language "

    const QString english = QStringLiteral("copy_file: File '%1/a.txt' written ");
    const QString german = QStringLiteral("copy_file: Datei '%1/a.txt' geschrieben ");
    const QStringList none;
    QTest::newRow("the description's language") << QByteArray("en") << none << none << english << QString();
    QTest::newRow("--lang en") << QByteArray("de") << QStringList{"--lang", "en"} << none << english
                               << QString();
    QTest::newRow("--lang de: the source texts")
        << QByteArray("en") << QStringList{"--lang", "de"} << none << german << QString();
    QTest::newRow("--lang without a translation")
        << QByteArray("en") << QStringList{"--lang", "fr"} << none << german
        << "'fr' (from --lang): the texts are the German source texts (translations there: en)";
    QTest::newRow("the description's language without a translation")
        << QByteArray("fr_CA") << none << none << german
        << "'fr_CA' (from the setup description): the texts are the German source texts (translations there: "
           "en)";
    QTest::newRow("the description's language before the locale")
        << QByteArray("de") << none << QStringList{"LANG=en_US.UTF-8"} << german << QString();
    QTest::newRow("no language: LANG")
        << QByteArray() << none << QStringList{"LANG=en_US.UTF-8"} << english << QString();
    QTest::newRow("LC_MESSAGES before LANG")
        << QByteArray() << none << QStringList{"LANG=de_DE.UTF-8", "LC_MESSAGES=en_GB.UTF-8"} << english
        << QString();
    QTest::newRow("LC_ALL before LC_MESSAGES")
        << QByteArray() << none << QStringList{"LC_ALL=de_AT.UTF-8@euro", "LC_MESSAGES=en_GB.UTF-8"} << german
        << QString();
    QTest::newRow("the C locale: the source texts")
        << QByteArray() << none << QStringList{"LANG=C.UTF-8"} << german << QString();
    QTest::newRow("no locale at all") << QByteArray() << none << none << german << QString();
    QTest::newRow("a locale without a translation")
        << QByteArray() << none << QStringList{"LANG=fr_FR.UTF-8"} << german
        << "'fr_FR' (from the system's locale 'fr_FR.UTF-8'): the texts are the German source texts "
           "(translations there: en)";
}

void tst_ZelSetup::language()
{
    QFETCH(QByteArray, described);
    QFETCH(QStringList, options);
    QFETCH(QStringList, locale);
    QFETCH(QString, line);
    QFETCH(QString, warning);

    Installation installation;
    installation.setup.write(
        QStringLiteral("setup.json"),
        "{" + (described.isNull() ? QByteArray() : "\"language\": \"" + described + "\", ") + "\"steps\": [" +
            copyStep + "]}");
    QProcessEnvironment environment = installation.environment();
    for (const QString &variable : locale)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    const Run run = installation.setup.run(QStringList{QStringLiteral("run"),
                                                       installation.setup.path(QStringLiteral("setup.json")),
                                                       QStringLiteral("--target"), installation.target()} +
                                               options,
                                           environment);

    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.lines.contains(line.arg(installation.target())),
             qPrintable(run.lines.join(QLatin1Char('\n'))));
    QCOMPARE(run.errors, warning.isEmpty()
                             ? QString()
                             : QStringLiteral("zelsetup: warning: no translation for the language ") +
                                   warning + QLatin1Char('\n'));
}

// Every plug-in file is loaded and its three functions resolved before the first step: one that
// is missing, no library or no plug-in stops the setup with 5 before anything has changed.
void tst_ZelSetup::pluginFileFaults_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QByteArray>("contents"); // null: no file
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << "ZelSetupSymbolicLink" << QByteArray()
                             << "setup.json: step 2: cannot load plug-in %1: no such file (plug-ins there: "
                                "ZelSetupCopyFiles, ZelSetupPluginDummy, ZelSetupStartApp)";
    QTest::newRow("not a shared library")
        << "ZelSetupSymbolicLink" << QByteArray("not a shared object\n")
        << "setup.json: step 2: cannot load plug-in %1: Cannot load library %1: ";
    QTest::newRow("a library without the three functions")
        << "ZelTestNoExports" << QByteArray("library")
        << "setup.json: step 2: cannot load plug-in %1: it does not export doWork, undoWork, cleanUp";
}

void tst_ZelSetup::pluginFileFaults()
{
    QFETCH(QString, plugin);
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);

    Installation installation;
    const QString pluginPath = installation.setup.path(QStringLiteral("plugins/%1.so").arg(plugin));
    QFile::remove(pluginPath);
    if (contents == "library")
        QVERIFY(QFile::copy(QStringLiteral(ZEL_TEST_PLUGIN_DIR "/%1.so").arg(plugin), pluginPath));
    else if (!contents.isNull())
        installation.setup.write(QStringLiteral("plugins/%1.so").arg(plugin), contents);
    const zeltest::TreeSnapshot before = installation.snapshot();

    const Run run = installation.run(copyStep + ",{\"plugin\": \"" + plugin.toUtf8() +
                                     "\", \"parameters\": [\"%TargetDir%/a.txt\", \"x\"]}");

    QCOMPARE(run.exitCode, 5);
    QVERIFY2(run.errors.startsWith(QStringLiteral("zelsetup: ") + installation.setup.path() +
                                   QLatin1Char('/') + message.arg(pluginPath)),
             qPrintable(run.errors));
    QVERIFY2(run.lines.isEmpty(), qPrintable(run.lines.join(QLatin1Char('\n'))));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
}

// On a terminal the question offers exactly the buttons of the call, takes the default on
// Enter and asks again after an answer that is not one of them. script(1) gives zelsetup a
// terminal of its own and types the input into it.
void tst_ZelSetup::terminalPrompt_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QString>("echo");
    QTest::addColumn<QString>("hint"); // after a reply that is not understood

    QTest::newRow("Enter: the default") << QByteArray("\n") << 1 << "Question-Answer:Nein|" << QString();
    QTest::newRow("y") << QByteArray("y\n") << 1 << "Question-Answer:Ja|" << QString();
    QTest::newRow("the button's name") << QByteArray("Yes\n") << 1 << "Question-Answer:Ja|" << QString();
    QTest::newRow("a button the call does not offer, then n")
        << QByteArray("a\nn\n") << 2 << "Question-Answer:Nein|"
        << "  'a' is not an answer here; accepted: y (Yes), n (No), or Enter for No";
    QTest::newRow("a word, then y")
        << QByteArray("maybe\ny\n") << 2 << "Question-Answer:Ja|"
        << "  'maybe' is not an answer here; accepted: y (Yes), n (No), or Enter for No";
}

void tst_ZelSetup::terminalPrompt()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, prompts);
    QFETCH(QString, echo);
    QFETCH(QString, hint);

    if (const QString reason = terminalUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));

    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"),
                R"({"language": "de", "steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["a"]}]})");
    int exitCode = -1;
    const QString output = runOnTerminal(setup.shellCommandWithState(), typed, exitCode);

    QCOMPARE(exitCode, 0);
    QCOMPARE(output.count(QStringLiteral("  [y] Yes  [n] No (Enter: No)")), prompts);
    QVERIFY2(output.contains(echo), qPrintable(output));
    QCOMPARE(output.count(QStringLiteral("is not an answer here")), prompts - 1);
    if (!hint.isEmpty())
        QVERIFY2(output.contains(hint + QStringLiteral("\r\n")), qPrintable(output));
}

// Answers typed before their questions come are kept for them, not swallowed by the first.
void tst_ZelSetup::answersTypedAheadReachTheirQuestions()
{
    if (const QString reason = terminalUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"), twoQuestions);
    int exitCode = 0;
    const QString output = runOnTerminal(setup.shellCommandWithState(), "y\nn\n", exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY2(output.contains(QStringLiteral("ParaVector:first|TargetDir:%1|Question-Answer:Ja|")
                                 .arg(setup.path(QStringLiteral("target")))),
             qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("ParaVector:second|TargetDir:%1|Question-Answer:Nein|")
                                 .arg(setup.path(QStringLiteral("target")))),
             qPrintable(output));
}

// Typing in a terminal whose output goes to a file: nobody sees the question, so none is
// waited on, and no answer is made up either: the run is cancelled, the terminal (standard
// error) says why.
void tst_ZelSetup::noQuestionWhereOutputIsNoTerminal()
{
    if (const QString reason = terminalUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"), twoQuestions);
    int exitCode = 0;
    // Nothing is typed: a question waited on would wait until the test gives up.
    const QString terminal = runOnTerminal(
        setup.shellCommandWithState() + QStringLiteral(" > '%1'").arg(setup.path(QStringLiteral("log.txt"))),
        QByteArray(), exitCode);
    QCOMPARE(exitCode, 3);
    const QString written = QString::fromUtf8(readFile(setup.path(QStringLiteral("log.txt"))));
    const QString cancelled = QStringLiteral(
        "zelsetup: no terminal and no --answer for the question 'Das ist eine Frage.': cancelled; the "
        "running step ends first, then everything is rolled back (--answer yes, yes-to-all, no or "
        "no-to-all answers unattended)");
    QCOMPARE(written.count(cancelled), 1);
    QVERIFY2(!written.contains(QLatin1String("[y] Yes")), qPrintable(written));
    QVERIFY2(!written.contains(QLatin1String("ParaVector:second")), qPrintable(written));
    QVERIFY2(terminal.contains(cancelled + QStringLiteral("\r\n")), qPrintable(terminal));
    QVERIFY2(
        terminal.endsWith(QStringLiteral("zelsetup: result: cancelled after step 1 of 2; everything rolled "
                                         "back (exit 3)\r\n")),
        qPrintable(terminal));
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
    QTest::newRow("a word too many") << QStringList{"run", "{setup}", "extra", "--target", "{target}"}
                                     << "zelsetup: unexpected argument 'extra' after the setup description";
    QTest::newRow("unknown command")
        << QStringList{"install", "{setup}", "--target", "{target}"}
        << "zelsetup: unknown command 'install' (known: run, recover, list, verify, uninstall)";
    QTest::newRow("no setup description")
        << QStringList{"run", "--target", "{target}"} << "zelsetup: run needs the setup description";
    QTest::newRow("log file that cannot be written")
        << QStringList{"run", "{setup}", "--target", "{target}", "--log", "{target}/log.txt"}
        << "zelsetup: --log '{target}/log.txt': No such file or directory";
    QTest::newRow("--gui without a display")
        << QStringList{"run", "{setup}", "--target", "{target}", "--gui"}
        << "zelsetup: --gui needs a display (DISPLAY or WAYLAND_DISPLAY)";
    // The word that is wrong is named first: the display would not help.
    QTest::newRow("--gui without a display, an unknown option")
        << QStringList{"run", "{setup}", "--target", "{target}", "--gui", "--bogus"}
        << "zelsetup: Unknown option 'bogus'.";
    QTest::newRow("--gui without a display, no target")
        << QStringList{"run", "{setup}", "--gui"} << "zelsetup: --target DIR is required";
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
    // The tests' own platform, which needs no display, would be taken as the user's choice.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));

    const Run run = setup.run(arguments, environment);

    QCOMPARE(run.exitCode, 2);
    message.replace(QStringLiteral("{target}"), setup.path(QStringLiteral("target")));
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY2(run.lines.isEmpty(), qPrintable(run.lines.join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(setup.path(QStringLiteral("target"))));
}

void tst_ZelSetup::version()
{
    SetupFolder setup;
    const Run run = setup.run({QStringLiteral("--version")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines, QStringList{QStringLiteral("zelsetup " ZEL_VERSION)});
}

// The target is checked before anything runs: a directory, or one that can be created, that
// this process may write, named in UTF-8. A shell passes the bytes, which QProcess cannot.
void tst_ZelSetup::targetChecks_data()
{
    QTest::addColumn<QString>("setupName"); // printf(1) format below the setup folder
    QTest::addColumn<QString>("target");    // the same
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<QString>("message"); // {dir}: the setup folder

    QTest::newRow("a file") << "setup.json"
                            << "file" << false << "zelsetup: --target '{dir}/file' is not a directory";
    QTest::newRow("below a file")
        << "setup.json"
        << "file/sub" << false
        << "zelsetup: --target '{dir}/file/sub' cannot be created: '{dir}/file' is not "
           "a directory";
    QTest::newRow("target not UTF-8")
        << "setup.json"
        << "t\\377x" << false
        << "zelsetup: '{dir}/t\\xffx' is not valid UTF-8; paths and texts must be given in UTF-8";
    QTest::newRow("setup path not UTF-8")
        << "s\\351tup.json"
        << "target" << false
        << "zelsetup: '{dir}/s\\xe9tup.json' is not valid UTF-8; paths and texts must be given in UTF-8";
    QTest::newRow("a directory the user may not write")
        << "setup.json"
        << "readonly" << true << "zelsetup: --target '{dir}/readonly' is not writable: Permission denied";
    QTest::newRow("below a directory the user may not write")
        << "setup.json"
        << "readonly/sub" << true
        << "zelsetup: --target '{dir}/readonly/sub' cannot be created in '{dir}/readonly': Permission denied";
}

void tst_ZelSetup::targetChecks()
{
    QFETCH(QString, setupName);
    QFETCH(QString, target);
    QFETCH(bool, unprivileged);
    QFETCH(QString, message);

    if (unprivileged) {
        if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"),
                R"({"language": "de", "steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["a"]}]})");
    setup.write(QStringLiteral("file"), "a file\n");
    QVERIFY(QDir().mkpath(setup.path(QStringLiteral("readonly"))));
    // nobody must reach zelsetup and its plug-ins, not write the folder.
    QVERIFY(QFile::setPermissions(setup.path(),
                                  QFile::permissions(setup.path()) | QFile::ReadOther | QFile::ExeOther));
    const zeltest::TreeSnapshot before = zeltest::TreeSnapshot::take(setup.path());

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZELSETUP"), setup.path(QStringLiteral("zelsetup")));
    environment.insert(QStringLiteral("DIR"), setup.path());
    environment.insert(QStringLiteral("SETUP"), setupName);
    environment.insert(QStringLiteral("TARGET"), target);
    process.setProcessEnvironment(environment);
    const QString user =
        unprivileged ? zeltest::unprivilegedPrefix().join(QLatin1Char(' ')) + QLatin1Char(' ') : QString();
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("cp \"$DIR/setup.json\" \"$DIR/$(printf \"$SETUP\")\" 2>/dev/null; "
                                  "exec %1\"$ZELSETUP\" run \"$DIR/$(printf \"$SETUP\")\" "
                                  "--target \"$DIR/$(printf \"$TARGET\")\"")
                       .arg(user)});
    QVERIFY(process.waitForFinished(60000));
    const QString errors = QString::fromUtf8(process.readAllStandardError());

    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(errors, message.replace(QStringLiteral("{dir}"), setup.path()) + QLatin1Char('\n'));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    // A name QString cannot hold, which QTemporaryDir could not remove.
    ::unlink((QFile::encodeName(setup.path()) + "/s\xe9tup.json").constData());
    ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(setup.path()), before, zeltest::everythingKept);
}

// Every mistake that the description holds is found before the first step, also one in a later
// step: exit 2, nothing ran, and standard error names the step, the parameter and the word.
void tst_ZelSetup::mistakesBeforeTheFirstStep_data()
{
    QTest::addColumn<QByteArray>("step"); // the second step, after a copy step that would do its work
    // After "zelsetup: {dir}/setup.json: line 1: step 2: "; {dir}: the setup folder, {placeholders}
    // the table's.
    QTest::addColumn<QString>("message");

    const auto copy = [](const QByteArray &parameters) {
        return R"({"plugin": "ZelSetupCopyFiles", "parameters": [)" + parameters + "]}";
    };
    const auto shortcut = [](const QByteArray &parameters) {
        return R"({"plugin": "ZelSetupSymbolicLink", "parameters": [)" + parameters + "]}";
    };
    const auto start = [](const QByteArray &parameters) {
        return R"({"plugin": "ZelSetupStartApp", "parameters": [)" + parameters + "]}";
    };
    const QString notAPlaceholder = "'%1' is no placeholder (the placeholders: {placeholders})";
    // Taken as a relative path, it would make a folder "%TARGETDIRX%" in the current directory.
    QTest::newRow("misspelt placeholder in a copy target")
        << copy(R"("payload/a.txt", "%TARGETDIRX%/x")")
        << "parameter 2: " + notAPlaceholder.arg("%TARGETDIRX%");
    QTest::newRow("misspelt placeholder in a shortcut's source")
        << shortcut(R"("%TargetDr%/a.txt", "%TargetDir%/s")")
        << "parameter 1: " + notAPlaceholder.arg("%TargetDr%");
    QTest::newRow("plural of COMMON_FAVORITE in a shortcut's path")
        << shortcut(R"("%TargetDir%/a.txt", "%COMMON_FAVORITES%/s")")
        << "parameter 2: " + notAPlaceholder.arg("%COMMON_FAVORITES%");
    QTest::newRow("unknown placeholder in a working directory")
        << start(R"("/bin/true", "%TARGET%")") << "parameter 2: " + notAPlaceholder.arg("%TARGET%");
    QTest::newRow("a second placeholder, which would stay as written")
        << start(R"("/bin/true", "", "'%SourceDir%/b' '%TargetDir%/a'")")
        << "parameter 3: '%SourceDir%' would stay as written: only one placeholder of a parameter is "
           "expanded, '%TargetDir%' here";
    // Ignored, it would replace files without asking.
    QTest::newRow("copy: a misspelt and a capitalised option")
        << copy(R"("payload/a.txt", "%TargetDir%", "recursive&bogus&Ask")")
        << "parameter 3: ZelSetupCopyFiles does not know the option 'bogus', 'Ask' (known: recursive, "
           "leave, ask, noemptydir, ignoreerr; option words are case-sensitive, joined by &)";
    QTest::newRow("shortcut: an unknown option")
        << shortcut(R"("%TargetDir%/a.txt", "%TargetDir%/s", "ask&skip")")
        << "parameter 3: ZelSetupSymbolicLink does not know the option 'skip' (known: leave, ask, ignoreerr; "
           "option words are case-sensitive, joined by &)";
    QTest::newRow("start: the whole text is the option")
        << start(R"("/bin/true", "", "", "ignoreerr&ask")")
        << "parameter 4: ZelSetupStartApp does not know the option 'ignoreerr&ask' (known: ignoreerr; option "
           "words are case-sensitive, and the whole parameter is one)";
    QTest::newRow("copy: too few parameters")
        << copy(R"("payload/a.txt")") << "ZelSetupCopyFiles needs at least 2 parameters, not 1";
    QTest::newRow("shortcut: too few parameters")
        << shortcut("") << "ZelSetupSymbolicLink needs at least 2 parameters, not 0";
    QTest::newRow("start: too few parameters")
        << start("") << "ZelSetupStartApp needs at least 1 parameter, not 0";
    // The plug-in would read the text only up to it.
    QTest::newRow("a NUL in a parameter")
        << copy(R"("payload/a.txt", "%TargetDir%/\u0000x")") << "parameter 2 holds a NUL character (\\u0000)";
    QTest::newRow("copy source directory missing")
        << copy("\"paylod/\x2a\", \"%TargetDir%\"")
        << "parameter 1: the source directory '{dir}/paylod' does not exist (a source is found in the setup "
           "folder '{dir}')";
    QTest::newRow("copy pattern matching nothing")
        << copy("\"payload/\x2a.exe\", \"%TargetDir%\"")
        << "parameter 1: '\x2a.exe' matches no file in '{dir}/payload' (a source is found in the setup "
           "folder '{dir}')";
    QTest::newRow("copy source file missing")
        << copy(R"("payload/c.txt", "%TargetDir%")")
        << "parameter 1: 'c.txt' matches no file in '{dir}/payload' (a source is found in the setup folder "
           "'{dir}')";
    QTest::newRow("recursive copy of a name that a subdirectory lacks")
        << copy(R"("payload/a.txt", "%TargetDir%", "recursive")")
        << "parameter 1: 'a.txt' matches no file in '{dir}/payload/docs', and with \"recursive\" a name or a "
           "pattern other than * and *.* must match in every subdirectory";
    QTest::newRow("program in the setup folder missing")
        << start(R"("%SourceDir%/tools/prepare.sh")")
        << "parameter 1: the program '{dir}/tools/prepare.sh' does not exist (in the setup folder '{dir}')";
    QTest::newRow("shortcut's source in the setup folder missing")
        << shortcut(R"("%SourceDir%/payload/c.txt", "%TargetDir%/s")")
        << "parameter 1: the shortcut's source '{dir}/payload/c.txt' does not exist (in the setup folder "
           "'{dir}')";
}

void tst_ZelSetup::mistakesBeforeTheFirstStep()
{
    QFETCH(QByteArray, step);
    QFETCH(QString, message);

    Installation installation;
    const zeltest::TreeSnapshot before = installation.snapshot();
    const Run run = installation.run(copyStep + ',' + step);

    QCOMPARE(run.exitCode, 2);
    message.replace(QStringLiteral("{dir}"), installation.setup.path());
    message.replace(QStringLiteral("{placeholders}"), placeholderNames().join(QStringLiteral(", ")));
    QCOMPARE(run.errors, QStringLiteral("zelsetup: %1: line 1: step 2: %2\n")
                             .arg(installation.setup.path(QStringLiteral("setup.json")), message));
    QVERIFY2(run.lines.isEmpty(), qPrintable(run.lines.join(QLatin1Char('\n'))));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
}

// What lies below the target or outside the setup folder, an earlier step may make: it is
// left to its step, and the run goes as far as it goes.
void tst_ZelSetup::leftToTheirStep_data()
{
    QTest::addColumn<QByteArray>("step"); // after a copy of the payload into the target
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastLine");

    QTest::newRow("a source the first step installs")
        << QByteArray("{\"plugin\": \"ZelSetupCopyFiles\", \"parameters\": [\"target/docs/\x2a\", "
                      "\"%TargetDir%/copy\"]}")
        << 0 << "zelsetup: installation complete";
    QTest::newRow("a source outside the setup folder")
        << QByteArray("{\"plugin\": \"ZelSetupCopyFiles\", \"parameters\": [\"../no such folder/\x2a\", "
                      "\"%TargetDir%\"]}")
        << 1
        << "zelsetup: result: step 2 (ZelSetupCopyFiles) failed with code -11209; everything rolled back "
           "(exit 1)";
    QTest::newRow("a program below the target")
        << QByteArray(R"({"plugin": "ZelSetupStartApp", "parameters": ["%TargetDir%/docs/b.txt.sh"]})") << 1
        << "zelsetup: result: step 2 (ZelSetupStartApp) failed with code -11207; everything rolled back "
           "(exit 1)";
    // A command line may name a variable of the started program's own, as cmd.exe's %TEMP%.
    QTest::newRow("a command line with a word that is no placeholder")
        << QByteArray(R"({"plugin": "ZelSetupStartApp", "parameters": ["/bin/true", "", "%TEMP%"]})") << 0
        << "zelsetup: installation complete";
}

void tst_ZelSetup::leftToTheirStep()
{
    QFETCH(QByteArray, step);
    QFETCH(int, exitCode);
    QFETCH(QString, lastLine);

    Installation installation;
    const Run run = installation.run(copyStep + ',' + step);

    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.lines.last(), lastLine);
    if (exitCode == 0 && step.contains("copy"))
        QCOMPARE(readFile(installation.target() + QStringLiteral("/copy/b.txt")), QByteArray("b\n"));
    if (step.contains("%TEMP%"))
        QCOMPARE(
            run.errors,
            QStringLiteral("zelsetup: warning: %1: line 1: step 2: parameter 3: '%TEMP%' is no placeholder "
                           "(the placeholders: %2); it is passed on as written\n")
                .arg(installation.setup.path(QStringLiteral("setup.json")),
                     placeholderNames().join(QStringLiteral(", "))));
}

// A plug-in that is no part of this project, named by its file in plugins/, runs like the
// shipped ones: its log line, its result as the step's code, its undo in the roll-back.
void tst_ZelSetup::authorsOwnPlugin_data()
{
    QTest::addColumn<QByteArray>("code"); // the result the plug-in is told to return
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastLine");

    QTest::newRow("succeeds") << QByteArray() << 0 << "zelsetup: installation complete";
    QTest::newRow("fails with its own code")
        << QByteArray(", \"7\"") << 1
        << "zelsetup: result: step 2 (ZelTestAuthorStep) failed with code 7; everything rolled back (exit 1)";
}

void tst_ZelSetup::authorsOwnPlugin()
{
    QFETCH(QByteArray, code);
    QFETCH(int, exitCode);
    QFETCH(QString, lastLine);

    Installation installation;
    QVERIFY(installation.addAuthorsPlugin());
    const zeltest::TreeSnapshot before = installation.snapshot();

    const Run run = installation.run(copyStep +
                                     ",{\"plugin\": \"ZelTestAuthorStep\", \"parameters\": "
                                     "[\"author.txt\", \"hello\"" +
                                     code + "]}");

    const QString output = run.lines.join(QLatin1Char('\n'));
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.lines.contains("author: wrote " + installation.target() + "/author.txt"),
             qPrintable(output));
    QCOMPARE(run.lines.last(), lastLine);
    if (exitCode == 0) {
        QCOMPARE(readFile(installation.target() + QStringLiteral("/author.txt")), QByteArray("hello"));
    } else {
        QVERIFY2(run.lines.contains("author: removed " + installation.target() + "/author.txt"),
                 qPrintable(output));
        ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
    }
}

// "rolled back" only when every undo line said so: a file the setup installed that a later
// step has replaced by a directory with contents cannot be removed, and the host lists it.
void tst_ZelSetup::incompleteRollBackListsWhatStayed()
{
    Installation installation;

    const Run run = installation.run(copyStep + ',' + replaceByDirectory + ',' + failingStep);

    const QString output = run.lines.join(QLatin1Char('\n'));
    const QString target = installation.target();
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(!run.lines.contains("zelsetup: rolled back"), qPrintable(output));
    const qsizetype list = run.lines.indexOf("zelsetup: roll-back incomplete; not restored:");
    QVERIFY2(list > 0, qPrintable(output));
    QCOMPARE(run.lines.mid(list + 1),
             QStringList({"zelsetup:   ZelSetupCopyFiles: copy_file: File '" + target +
                              "/docs/b.txt' not removed (someone else's file stands there now)",
                          "zelsetup:   ZelSetupCopyFiles: copy_file: Directory '" + target +
                              "/docs' not removed (Directory not empty)",
                          "zelsetup: result: step 3 (ZelSetupStartApp) failed with code -11207; roll-back "
                          "incomplete, 2 not restored (exit 4)"}));
    // What could be restored was.
    QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("old a\n"));
}

// A later step has put a directory with contents where the roll-back must put back a file that
// an earlier step replaced: the list gives the plug-in's line with the backup that keeps the old
// contents; backups and journal stay, and once the directory is gone, recover puts the file back
// as it was.
void tst_ZelSetup::replacedFileNotRestoredNamesItsBackup_data()
{
    QTest::addColumn<QByteArray>("steps"); // the steps before the one that puts the directory there
    QTest::addColumn<QString>("replaced"); // below the target
    // After "zelsetup: roll-back incomplete; not restored:". {target}; {backup of 'TEXT'}: the
    // backup that holds TEXT.
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("journal"); // the plug-in in the name of the journal file that stays

    const auto notRestored = [](const QString &plugin, const QString &line, const QString &backupOf) {
        return QStringLiteral(
                   "zelsetup:   %1: %2 (Is a directory; its old contents stay in '{backup of '%3'}')")
            .arg(plugin, line, backupOf);
    };
    const QString copyLine = QStringLiteral("copy_file: File '{target}/a.txt' not restored");
    const QString lastLine =
        QStringLiteral("zelsetup: result: step %1 (ZelTestAuthorStep) failed with code 7; "
                       "roll-back incomplete, %2 not restored (exit 4)");
    QTest::newRow("a file the copy step replaced")
        << copyStep << "a.txt"
        << QStringList{notRestored("ZelSetupCopyFiles", copyLine, "the user's own"), lastLine.arg(2).arg(1)}
        << "ZelSetupCopyFiles";
    QTest::newRow("a file the shortcut step replaced")
        << copyStep + ',' + linkStep << "a shortcut.lnk"
        << QStringList{notRestored("ZelSetupSymbolicLink",
                                   "symb_link: Shortcut '{target}/a shortcut.lnk' not restored.",
                                   "the user's own"),
                       lastLine.arg(3).arg(1)}
        << "ZelSetupSymbolicLink";
    // Each line gets the backup of its own change: the newest first, as the undo goes.
    QTest::newRow("a file the copy plug-in replaced twice")
        << copyStep + ',' + copyStep << "a.txt"
        << QStringList{notRestored("ZelSetupCopyFiles", copyLine, "new a"),
                       notRestored("ZelSetupCopyFiles", copyLine, "the user's own"), lastLine.arg(3).arg(2)}
        << "ZelSetupCopyFiles";
}

void tst_ZelSetup::replacedFileNotRestoredNamesItsBackup()
{
    QFETCH(QByteArray, steps);
    QFETCH(QString, replaced);
    QFETCH(QStringList, listed);
    QFETCH(QString, journal);

    Installation installation;
    QVERIFY(installation.addAuthorsPlugin());
    const QString target = installation.target();
    const QString path = target + QLatin1Char('/') + replaced;
    installation.writeTarget(replaced, "the user's own\n");
    QVERIFY(QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    const zeltest::TreeSnapshot before = installation.snapshot();

    const Run run = installation.run(steps + ',' + obstacleStep(replaced.toUtf8()));

    const QString output = run.lines.join(QLatin1Char('\n'));
    QCOMPARE(run.exitCode, 4);
    const qsizetype list = run.lines.indexOf("zelsetup: roll-back incomplete; not restored:");
    QVERIFY2(list > 0, qPrintable(output));
    listed.replaceInStrings(QStringLiteral("{target}"), target);
    QString oldFile; // the backup of the user's file
    for (const QString &path : zeltest::backupFiles(installation.tempDir())) {
        QFile backup(path);
        QVERIFY(backup.open(QIODevice::ReadOnly));
        const QString contents = QString::fromUtf8(backup.readAll()).trimmed();
        listed.replaceInStrings("{backup of '" + contents + "'}", backup.fileName());
        if (contents == QLatin1String("the user's own"))
            oldFile = QDir(installation.tempDir()).relativeFilePath(path);
    }
    QCOMPARE(run.lines.mid(list + 1), listed);
    // The backup is the user's file: its contents, mode, owner and time.
    zeltest::TreeSnapshot expected;
    expected.insert(oldFile, before.value(replaced));
    ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(installation.tempDir()).filtered([&](const QString &name) {
        return name == oldFile;
    }),
                      expected,
                      zeltest::Fields(zeltest::Field::Type) | zeltest::Field::Size | zeltest::Field::Content |
                          zeltest::Field::Mode | zeltest::Field::Owner | zeltest::Field::Group |
                          zeltest::Field::FileTime);
    const QStringList journals = zeltest::journalFiles(installation.tempDir());
    QCOMPARE(journals.size(), 1);
    QCOMPARE(zeltest::pluginOfJournal(journals.first()), journal);

    QVERIFY(QDir(path).removeRecursively());
    checkRecoveredTo(installation, before);
}

// --json: the rollback event gives the replaced file's path and its backup as members of their own.
void tst_ZelSetup::rollBackEventNamesTheBackup()
{
    Installation installation;
    QVERIFY(installation.addAuthorsPlugin());

    const Run run = installation.run(copyStep + ',' + obstacleStep("a.txt"), {QStringLiteral("--json")});

    QCOMPARE(run.exitCode, 4);
    const QString backup = onlyBackup(installation.tempDir());
    QVERIFY2(!backup.isEmpty(), qPrintable(installation.tempEntries().join(QLatin1Char(' '))));
    QJsonObject rollback;
    for (const QString &line : run.lines) {
        QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        event.remove(QStringLiteral("time"));
        if (event.value(QStringLiteral("event")) == QStringLiteral("rollback"))
            rollback = event;
    }
    const QString path = installation.target() + QStringLiteral("/a.txt");
    QCOMPARE(rollback,
             QJsonObject({{"event", "rollback"},
                          {"complete", false},
                          {"notRestored",
                           QJsonArray{QJsonObject{{"plugin", "ZelSetupCopyFiles"},
                                                  {"line", "copy_file: File '" + path + "' not restored"},
                                                  {"path", path},
                                                  {"backup", backup},
                                                  {"reason", "Is a directory"}}}}}));
}

namespace {

// Waits until process has written text (times times), leaving the output unread; false when it
// ended first.
bool waitForOutput(QProcess &process, const QString &text, int times = 1)
{
    const QByteArray wanted = text.toUtf8();
    const QDeadlineTimer deadline(30000);
    while (process.peek(1 << 24).count(wanted) < times && !deadline.hasExpired()) {
        if (!process.waitForReadyRead(1000) && process.state() != QProcess::Running)
            return false;
    }
    return process.peek(1 << 24).count(wanted) >= times;
}

// zelsetup of the installation, started; returns once its output holds untilLine.
bool startUntil(QProcess &process, const Installation &installation, const QByteArray &steps,
                const QString &untilLine)
{
    process.setProcessEnvironment(installation.environment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(installation.setup.path(QStringLiteral("zelsetup")), installation.arguments(steps));
    return waitForOutput(process, untilLine);
}

} // namespace

// A cancel signal during a step: the host says so at once, lets the step finish, runs no
// further step, rolls everything back and exits 3 with the target as before.
void tst_ZelSetup::signalCancels_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_ZelSetup::signalCancels()
{
    QFETCH(int, signal);

    Installation installation;
    const zeltest::TreeSnapshot before = installation.snapshot();
    QProcess process;
    QVERIFY(startUntil(process, installation, copyStep + ',' + sleepStep + ',' + linkStep,
                       QStringLiteral("zelsetup: step 2 of 3: ZelSetupStartApp\n")));
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(30000));

    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString output = lines.join(QLatin1Char('\n'));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 3);
    const qsizetype said =
        lines.indexOf("zelsetup: interrupted: the running step ends first, then everything is rolled back");
    QVERIFY2(said > 0, qPrintable(output));
    QCOMPARE(lines.mid(said + 1, 2),
             QStringList({"run_app: Application to run '/bin/sleep' executed",
                          "zelsetup: cancelled after step 2 (ZelSetupStartApp); rolling back"}));
    QVERIFY2(!output.contains(QLatin1String("step 3 of 3")), qPrintable(output));
    QVERIFY2(lines.contains("zelsetup: rolled back"), qPrintable(output));
    QCOMPARE(
        lines.last(),
        QStringLiteral("zelsetup: result: cancelled after step 2 of 3; everything rolled back (exit 3)"));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
    QCOMPARE(installation.tempEntries(), QStringList());
}

// A second signal while the running step is waited for ends zelsetup at once, by that signal,
// and names what restores the target.
void tst_ZelSetup::secondSignalEndsAtOnce()
{
    Installation installation;
    const zeltest::TreeSnapshot before = installation.snapshot();
    QProcess process;
    // The step's program notes its process id beside the target and runs until the test lets it
    // end: a zelsetup that waited for it would never end.
    const QString pidFile = installation.setup.path(QStringLiteral("waiting.pid"));
    const QByteArray waitingProgram =
        R"({"plugin": "ZelSetupStartApp", "parameters": ["/bin/sh", "%TargetDir%",
        "-c 'echo $$ > ../pid.part && mv ../pid.part ../waiting.pid && while [ ! -e go ]; do sleep 0.05; done; rm go'"]})";
    QVERIFY(startUntil(process, installation, copyStep + ',' + waitingProgram,
                       QStringLiteral("zelsetup: step 2 of 2: ZelSetupStartApp\n")));
    const QDeadlineTimer started(30000);
    while (!QFileInfo::exists(pidFile) && !started.hasExpired())
        QThread::msleep(10);
    const pid_t program = pid_t(readFile(pidFile).trimmed().toLongLong());
    QVERIFY2(program > 0, "the step's program did not start");
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    QVERIFY(process.waitForReadyRead(5000));
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    QVERIFY2(process.waitForFinished(30000), "zelsetup waited for the step after the second signal");
    QVERIFY2(::kill(program, 0) == 0, "the step's program ended with zelsetup");
    const QString go = installation.target() + QStringLiteral("/go");
    QVERIFY(writeFile(go, QByteArray()));
    const QDeadlineTimer ended(30000);
    while (QFileInfo::exists(go) && !ended.hasExpired())
        QThread::msleep(10);
    QVERIFY2(!QFileInfo::exists(go), "the step's program did not end when it was let go");

    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), int(SIGTERM));
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(
        output.endsWith(QStringLiteral("zelsetup: interrupted again: stopped at once, without roll-back; "
                                       "'zelsetup recover' restores what the journal holds\n")),
        qPrintable(output));
    QVERIFY2(!output.contains(QLatin1String("undo ")), qPrintable(output));

    checkRecoveredTo(installation, before);
}

namespace {

// The journal lines written so far by the plug-ins of a run.
int journalLines(const Installation &installation)
{
    int lines = 0;
    for (const QString &journal : zeltest::journalFiles(installation.tempDir())) {
        QFile file(journal);
        if (file.open(QIODevice::ReadOnly))
            lines += int(file.readAll().count('\n'));
    }
    return lines;
}

// Waits until the run's journals hold at least lines lines; false when the run ended first.
bool waitForJournal(QProcess &process, const Installation &installation, int lines)
{
    const QDeadlineTimer deadline(30000);
    while (journalLines(installation) < lines) {
        if (process.state() != QProcess::Running || deadline.hasExpired())
            return false;
        QThread::usleep(200);
    }
    return true;
}

// Starts command on a terminal of script(1) and waits until the terminal shows untilText.
bool startOnTerminalUntil(QProcess &process, const QString &command, const QString &untilText)
{
    process.start(QStandardPaths::findExecutable(QStringLiteral("script")),
                  {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    return waitForOutput(process, untilText);
}

} // namespace

// zelsetup killed with SIGKILL in the middle of an upgrade leaves its journal; `zelsetup recover`
// then puts the target back as it was, with no backup and no journal left.
void tst_ZelSetup::killedRunIsRecovered_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QString>("killAt");
    QTest::addColumn<int>("journalLinesBefore");
    QTest::addColumn<bool>("onTerminal");

    const QByteArray manyStep =
        "{\"plugin\": \"ZelSetupCopyFiles\", \"parameters\": [\"many/\x2a\", \"%TargetDir%/many\"]}";
    const QByteArray askStep = "{\"plugin\": \"ZelSetupCopyFiles\", \"parameters\": [\"many/\x2a\", "
                               "\"%TargetDir%/many\", \"ask\"]}";
    const QByteArray bigStep = R"({"plugin": "ZelSetupCopyFiles", "parameters": ["big.bin", "%TargetDir%"]})";
    QTest::newRow("between steps") << copyStep + ',' + linkStep + ',' + sleepStep
                                   << QStringLiteral("zelsetup: step 3 of 3: ZelSetupStartApp\n") << 0
                                   << false;
    QTest::newRow("during the copy pass")
        << copyStep + ',' + manyStep + ',' + sleepStep
        << QStringLiteral("zelsetup: step 2 of 3: ZelSetupCopyFiles\n") << 600 << false;
    QTest::newRow("during a large file")
        << copyStep + ',' + bigStep + ',' + sleepStep
        << QStringLiteral("zelsetup: step 2 of 3: ZelSetupCopyFiles\n") << 0 << false;
    QTest::newRow("at a question") << copyStep + ',' + askStep << QStringLiteral("(Enter: Yes to all)") << 0
                                   << true;
}

void tst_ZelSetup::killedRunIsRecovered()
{
    QFETCH(QByteArray, steps);
    QFETCH(QString, killAt);
    QFETCH(int, journalLinesBefore);
    QFETCH(bool, onTerminal);
    if (const QString reason = terminalUnavailable(); onTerminal && !reason.isEmpty())
        QSKIP(qPrintable(reason));

    Installation installation;
    // 2,000 small files the target holds already, and a large one, for the kills inside a pass.
    for (int i = 0; i < 2000; ++i) {
        const QString name = QStringLiteral("many/f%1").arg(i);
        installation.setup.write(name, "new " + QByteArray::number(i));
        installation.writeTarget(name, "old " + QByteArray::number(i));
    }
    installation.setup.write(QStringLiteral("big.bin"), QByteArray(64 << 20, 'n'));
    installation.writeTarget(QStringLiteral("big.bin"), "old big\n");
    const zeltest::TreeSnapshot before = installation.snapshot();

    QProcess process;
    if (onTerminal) {
        // The shell that script(1) starts notes its process id and becomes zelsetup.
        const QString pidFile = installation.setup.path(QStringLiteral("zelsetup.pid"));
        installation.arguments(steps);
        QVERIFY(startOnTerminalUntil(
            process,
            QStringLiteral("echo $$ > '%1'; %2exec %3")
                .arg(pidFile, installation.shellEnvironment(), installation.setup.shellCommand()),
            killAt));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(::kill(pid_t(file.readAll().trimmed().toLongLong()), SIGKILL), 0);
    } else {
        QVERIFY(startUntil(process, installation, steps, killAt));
        QVERIFY2(waitForJournal(process, installation, journalLinesBefore), "the run ended before the kill");
        process.kill();
    }
    QVERIFY(process.waitForFinished(30000));
    QVERIFY2(!installation.tempEntries().isEmpty(), "the killed run left no journal");

    const Run recovery = installation.recover();
    const QString output = recovery.lines.join(QLatin1Char('\n'));
    QCOMPARE(recovery.exitCode, 0);
    QVERIFY2(recovery.lines.first().startsWith(QLatin1String("zelsetup: interrupted installation (process ")),
             qPrintable(output));
    QCOMPARE(recovery.lines.last(), QStringLiteral("zelsetup: recovered"));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
    QCOMPARE(installation.tempEntries(), QStringList());
    QCOMPARE(
        installation.recover().lines,
        QStringList{
            QStringLiteral("zelsetup: no interrupted installation in '%1'").arg(installation.tempDir())});
}

namespace {

// Starts a run whose last plug-in cleanUp waits (ZelTestAuthorStep's "wait-in-cleanup") and
// waits until it does: the moment between two cleanUp calls of a successful run. Creating
// target/x.txt.go lets it go on.
bool startUntilCleanUp(QProcess &process, const Installation &installation)
{
    if (!installation.addAuthorsPlugin())
        return false;
    if (!startUntil(
            process, installation,
            R"({"plugin": "ZelTestAuthorStep", "parameters": ["x.txt", "x", "0", "wait-in-cleanup"]},)" +
                copyStep,
            QStringLiteral("zelsetup: step 2 of 2: ZelSetupCopyFiles\n")))
        return false;
    const QString cleaning = installation.target() + QStringLiteral("/x.txt.cleaning");
    const QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(cleaning) && !deadline.hasExpired())
        QThread::msleep(5);
    return QFileInfo::exists(cleaning);
}

} // namespace

// Killed between the cleanUp calls of a successful run: the plug-ins not cleaned up yet are not
// rolled back by a recovery, which only deletes their backups.
void tst_ZelSetup::killedWhileEndingASuccessfulRunKeepsIt()
{
    Installation installation;
    QProcess process;
    QVERIFY2(startUntilCleanUp(process, installation), "the run never reached its end");
    process.kill();
    QVERIFY(process.waitForFinished(30000));

    const Run recovery = installation.recover();
    QCOMPARE(recovery.exitCode, 0);
    QVERIFY2(recovery.lines.first().startsWith(QLatin1String("zelsetup: finished installation (process ")),
             qPrintable(recovery.lines.join(QLatin1Char('\n'))));
    QCOMPARE(readFile(installation.target() + QStringLiteral("/a.txt")), QByteArray("new a\n"));
    QCOMPARE(installation.tempEntries(), QStringList());
}

// A cancel signal once every step has succeeded, while the backups are deleted: nothing is
// rolled back any more, so nothing says so; the run ends as complete.
void tst_ZelSetup::signalWhileEndingASuccessfulRunIsIgnored()
{
    Installation installation;
    QProcess process;
    QVERIFY2(startUntilCleanUp(process, installation), "the run never reached its end");
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    QThread::msleep(100);
    QVERIFY(QFile(installation.target() + QStringLiteral("/x.txt.go")).open(QIODevice::WriteOnly));
    QVERIFY(process.waitForFinished(30000));

    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(!output.contains(QLatin1String("interrupted")), qPrintable(output));
    QVERIFY2(output.endsWith(QLatin1String("zelsetup: installation complete\n")), qPrintable(output));
    QCOMPARE(installation.tempEntries(), QStringList());
}

// A file that cannot be put back (a directory stands at its path now) is named with the backup
// that holds its old contents; backup and journal stay, a run over the target is refused, and a
// second recovery after the obstacle is gone finishes the job.
void tst_ZelSetup::recoveryThatCannotFinishKeepsTheBackup()
{
    Installation installation;
    const zeltest::TreeSnapshot before = installation.snapshot();
    QProcess process;
    QVERIFY(startUntil(process, installation, copyStep + ',' + sleepStep,
                       QStringLiteral("zelsetup: step 2 of 2: ZelSetupStartApp\n")));
    process.kill();
    QVERIFY(process.waitForFinished(30000));
    const QString obstacle = installation.target() + QStringLiteral("/a.txt");
    QVERIFY(QFile::remove(obstacle));
    QVERIFY(QDir().mkdir(obstacle));

    const Run refused = installation.run(copyStep);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(
        refused.errors.contains(QStringLiteral("zelsetup: not run over the interrupted installation of '%1': "
                                               "run 'zelsetup recover' first, or give --ignore-interrupted")
                                    .arg(installation.target())),
        qPrintable(refused.errors));

    const Run first = installation.recover();
    QCOMPARE(first.exitCode, 4);
    const QStringList backups = zeltest::backupFiles(installation.tempDir());
    QCOMPARE(backups.size(), 1);
    const QString backup = backups.first();
    QVERIFY2(
        first.lines.contains(
            QStringLiteral(
                "zelsetup: not restored: '%1' (a directory stands there now); its old contents stay in '%2'")
                .arg(obstacle, backup)),
        qPrintable(first.lines.join(QLatin1Char('\n'))));
    QCOMPARE(first.lines.last(), QStringLiteral("zelsetup: recovery incomplete, 1 not restored (exit 4)"));
    QCOMPARE(readFile(backup), QByteArray("old a\n"));
    QCOMPARE(zeltest::journalFiles(installation.tempDir()).size(), 1);

    QVERIFY(QDir().rmdir(obstacle));
    checkRecoveredTo(installation, before);
}

namespace {

// Runs steps until zelsetup has written untilLine and kills it there with SIGKILL; the process id
// it had, 0 when the run ended first.
qint64 killedRun(const Installation &installation, const QByteArray &steps, const QString &untilLine)
{
    QProcess process;
    if (!startUntil(process, installation, steps, untilLine))
        return 0;
    const qint64 pid = process.processId();
    process.kill();
    process.waitForFinished(30000);
    return pid;
}

// Starts program as process id pid, the id of a process that has ended. Linux hands out the id
// after the one it handed out last (ns_last_pid, which root may set), so that is set just before a
// shell starts; another program may take the id first, so the shell becomes program only once it
// is known to have the id. Empty when started, else why not.
QString startAsProcessId(QProcess &process, qint64 pid, const QStringList &command)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QFile lastPid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        if (!lastPid.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
            lastPid.write(QByteArray::number(pid - 1)) < 0)
            return QStringLiteral("giving a process id to another program needs root and "
                                  "/proc/sys/kernel/ns_last_pid: ") +
                   lastPid.errorString();
        lastPid.close();
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"), QStringLiteral("read go && exec \"$0\" \"$@\"")} +
                          command);
        if (!process.waitForStarted())
            return QStringLiteral("/bin/sh cannot be started");
        if (process.processId() == pid) {
            process.write("go\n");
            process.waitForBytesWritten();
            return QString();
        }
        process.kill();
        process.waitForFinished();
    }
    return QStringLiteral("other programs took the process id %1 every time").arg(pid);
}

// The one backup in the state directory, with its path; empty when there is not exactly one.
QString onlyBackup(const Installation &installation)
{
    return onlyBackup(installation.tempDir());
}

// The journal file of a plug-in in the state directory.
QString journalOf(const Installation &installation, const QString &plugin)
{
    return zeltest::journalOf(installation.tempDir(), plugin);
}

// The id that recover gives the installation whose journal of plugin is the only one.
QString installationIdOf(const Installation &installation, const QString &plugin)
{
    JournalFile::Contents contents;
    QString error;
    if (!JournalFile::parse(readFile(journalOf(installation, plugin)), contents, error))
        return QStringLiteral("<no journal of %1: %2>").arg(plugin, error);
    return Recovery::installationId(contents.process);
}

const QString stepTwoOfTwo = QStringLiteral("zelsetup: step 2 of 2: ZelSetupStartApp\n");
const QString stepThreeOfThree = QStringLiteral("zelsetup: step 3 of 3: ZelSetupStartApp\n");

} // namespace

// The backup of a replaced file is gone (removed by hand, or by a cleaner of the temporary
// directory) while the file the step installed still stands at the path: its old contents are
// lost, and recover says so, instead of counting the file as put back. The rest is undone.
void tst_ZelSetup::recoveryWithoutTheBackupReportsTheFile()
{
    Installation installation;
    QVERIFY2(killedRun(installation, copyStep + ',' + sleepStep, stepTwoOfTwo) > 0,
             "the run ended before the kill");
    const QString backup = onlyBackup(installation);
    QVERIFY(!backup.isEmpty());
    QVERIFY(QFile::remove(backup));

    const Run recovery = installation.recover();
    const QString output = recovery.lines.join(QLatin1Char('\n'));
    const QString replaced = installation.target() + QStringLiteral("/a.txt");
    QCOMPARE(recovery.exitCode, 4);
    // The line says why, and names no backup that would keep the old contents: there is none.
    QVERIFY2(recovery.lines.contains(
                 QStringLiteral("zelsetup: not restored: '%1' (its backup is gone; the installed file stays)")
                     .arg(replaced)),
             qPrintable(output));
    QVERIFY2(!recovery.lines.contains(QStringLiteral("zelsetup: restored '%1'").arg(replaced)),
             qPrintable(output));
    QCOMPARE(recovery.lines.last(), QStringLiteral("zelsetup: recovery incomplete, 1 not restored (exit 4)"));
    QCOMPARE(readFile(replaced), QByteArray("new a\n"));
    QVERIFY(!QFileInfo::exists(installation.target() + QStringLiteral("/docs")));
    QCOMPARE(zeltest::journalFiles(installation.tempDir()).size(), 1);
}

// The process id of a killed run now belongs to another program: one that is no zelsetup, or a
// later zelsetup of another target that is still running. Its start time tells it from the run
// that wrote the journal: recover rolls back the killed run and leaves the running one and its
// journal alone.
void tst_ZelSetup::reusedProcessIdIsNoRunningInstallation_data()
{
    QTest::addColumn<bool>("anotherRun");
    QTest::newRow("now a program that is no zelsetup") << false;
    QTest::newRow("now a later zelsetup, still running") << true;
}

void tst_ZelSetup::reusedProcessIdIsNoRunningInstallation()
{
    QFETCH(bool, anotherRun);

    Installation installation;
    const zeltest::TreeSnapshot before = installation.targetSnapshot();
    const qint64 pid = killedRun(installation, copyStep + ',' + sleepStep, stepTwoOfTwo);
    QVERIFY2(pid > 0, "the run ended before the kill");
    const QStringList killedFiles = installation.tempEntries();
    const QString id = installationIdOf(installation, QStringLiteral("ZelSetupCopyFiles"));

    // The later run installs into a folder beside the target and waits in its last step.
    const QString other = installation.setup.path(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(other));
    QStringList command{QStringLiteral("/bin/sleep"), QStringLiteral("60")};
    if (anotherRun) {
        QStringList arguments = installation.arguments(copyStep + ',' + waitingStep);
        arguments[arguments.indexOf(QStringLiteral("--target")) + 1] = other;
        command = QStringList{installation.setup.path(QStringLiteral("zelsetup"))} + arguments;
    }
    QProcess reuser;
    reuser.setProcessEnvironment(installation.environment());
    if (const QString reason = startAsProcessId(reuser, pid, command); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    if (anotherRun)
        QVERIFY(waitForOutput(reuser, stepTwoOfTwo));
    const zeltest::TreeSnapshot running = installation.tempSnapshot().filtered(
        [&](const QString &path) { return !killedFiles.contains(path); });
    const zeltest::TreeSnapshot otherTarget = zeltest::TreeSnapshot::take(other);

    const Run recovery = installation.recover();
    const QString output = recovery.lines.join(QLatin1Char('\n'));
    QCOMPARE(recovery.exitCode, 0);
    // A later run that goes on is named and left alone.
    QVERIFY2(recovery.lines.contains(
                 QStringLiteral("zelsetup: interrupted installation (process %1, id %2): 3 changes to undo")
                     .arg(pid)
                     .arg(id)),
             qPrintable(output));
    QCOMPARE(recovery.lines.filter(QStringLiteral("installation in progress")).size(), anotherRun ? 1 : 0);
    QCOMPARE(recovery.lines.last(), QStringLiteral("zelsetup: recovered"));
    ZEL_COMPARE_TREES(installation.targetSnapshot(), before, zeltest::everythingKept);
    ZEL_COMPARE_TREES(installation.tempSnapshot(), running, zeltest::everythingKept);
    ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(other), otherTarget, zeltest::everythingKept);

    if (anotherRun) {
        QVERIFY(QFile(other + QStringLiteral("/go")).open(QIODevice::WriteOnly));
        QVERIFY(reuser.waitForFinished(30000));
        QCOMPARE(reuser.exitCode(), 0);
        const QString later = QString::fromUtf8(reuser.readAllStandardOutput());
        QVERIFY2(later.endsWith(QLatin1String("zelsetup: installation complete\n")), qPrintable(later));
        QCOMPARE(reuser.readAllStandardError(), QByteArray());
    } else {
        reuser.kill();
        QVERIFY(reuser.waitForFinished(30000));
    }
    QCOMPARE(installation.tempEntries(), QStringList());
}

// A run that goes on is known by the lock it holds on its journal, not by its process id, which
// another program may have now, nor by a process id that means something else in a container: the
// journal of a killed run that names a program that runs (this test) as its writer is recovered.
void tst_ZelSetup::runningProcessIsKnownByItsLock()
{
    Installation installation;
    const zeltest::TreeSnapshot before = installation.targetSnapshot();
    QVERIFY2(killedRun(installation, copyStep + ',' + sleepStep, stepTwoOfTwo) > 0,
             "the run ended before the kill");
    const Platform::ProcessIdentity identity = Platform::currentProcess();
    // Each record carries its own check sum: the header is written anew as the plug-ins write it.
    const QString plugin = QStringLiteral("ZelSetupCopyFiles");
    const QString killed = journalOf(installation, plugin);
    const QByteArray bytes = readFile(killed);
    QVERIFY(
        writeFile(killed, JournalFile::headerRecord(identity, plugin) + bytes.mid(bytes.indexOf('\n') + 1)));

    const Run recovery = installation.recover();

    QCOMPARE(recovery.exitCode, 0);
    QCOMPARE(recovery.lines.value(0),
             QStringLiteral("zelsetup: interrupted installation (process %1, id %2): 3 changes to undo")
                 .arg(qulonglong(identity.pid))
                 .arg(Recovery::installationId(identity)));
    QCOMPARE(recovery.lines.last(), QStringLiteral("zelsetup: recovered"));
    ZEL_COMPARE_TREES(installation.targetSnapshot(), before, zeltest::everythingKept);
    QCOMPARE(installation.tempEntries(), QStringList());
}

// A run that is still going, in a step or at a question on its terminal, is no interrupted
// installation: recover leaves its journal and the target alone, and the run ends as it would
// have.
void tst_ZelSetup::runningInstallationIsLeftAlone_data()
{
    QTest::addColumn<bool>("onTerminal");
    QTest::newRow("in a step") << false;
    QTest::newRow("at a question on its terminal") << true;
}

void tst_ZelSetup::runningInstallationIsLeftAlone()
{
    QFETCH(bool, onTerminal);
    if (const QString reason = terminalUnavailable(); onTerminal && !reason.isEmpty())
        QSKIP(qPrintable(reason));

    Installation installation;
    QProcess process;
    if (onTerminal) {
        installation.arguments(copyStep + ',' + questionStep, QString());
        QVERIFY(startOnTerminalUntil(process,
                                     installation.shellEnvironment() + QStringLiteral("exec ") +
                                         installation.setup.shellCommand(),
                                     QStringLiteral("(Enter: No)")));
    } else {
        QVERIFY(startUntil(process, installation, copyStep + ',' + waitingStep, stepTwoOfTwo));
    }
    QVERIFY2(!journalOf(installation, QStringLiteral("ZelSetupCopyFiles")).isEmpty(),
             "the run has no journal");
    const zeltest::TreeSnapshot target = installation.targetSnapshot();
    const zeltest::TreeSnapshot temp = installation.tempSnapshot();

    const Run recovery = installation.recover();
    QCOMPARE(recovery.exitCode, 0);
    QCOMPARE(recovery.lines.size(), 2);
    QVERIFY2(
        QRegularExpression(
            QStringLiteral(
                "^zelsetup: installation in progress \\(process \\d+, ZelSetupCopyFiles\\): left alone$"))
            .match(recovery.lines.first())
            .hasMatch(),
        qPrintable(recovery.lines.first()));
    QCOMPARE(recovery.lines.last(),
             QStringLiteral("zelsetup: no interrupted installation in '%1'").arg(installation.tempDir()));
    ZEL_COMPARE_TREES(installation.targetSnapshot(), target, zeltest::everythingKept);
    ZEL_COMPARE_TREES(installation.tempSnapshot(), temp, zeltest::everythingKept);

    if (onTerminal)
        process.write("y\n");
    else
        QVERIFY(QFile(installation.target() + QStringLiteral("/go")).open(QIODevice::WriteOnly));
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(output.endsWith(onTerminal ? QLatin1String("zelsetup: installation complete\r\n")
                                        : QLatin1String("zelsetup: installation complete\n")),
             qPrintable(output));
    QCOMPARE(installation.tempEntries(), QStringList());
}

// A run over the target of an interrupted installation, a folder inside it or one that holds it,
// says so at its start and is refused unless told to go ahead; a folder whose name only begins
// like the target's is another target. The interrupted installation's journal and backup stay
// for recover, which afterwards keeps what a run that went ahead installed.
void tst_ZelSetup::interruptedInstallationOfTheTarget_data()
{
    // {target}: the interrupted installation's target; {dir}: the setup folder, which holds it
    QTest::addColumn<QString>("runTarget");
    QTest::addColumn<bool>("ignore"); // --ignore-interrupted
    QTest::addColumn<bool>("warned");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("the same target") << "{target}" << false << true << 2;
    QTest::newRow("the same target, --ignore-interrupted") << "{target}" << true << true << 0;
    QTest::newRow("a folder inside the target") << "{target}/docs" << false << true << 2;
    QTest::newRow("a folder that holds the target") << "{dir}" << false << true << 2;
    QTest::newRow("a folder whose name begins like the target's") << "{target}2" << false << false << 0;
}

void tst_ZelSetup::interruptedInstallationOfTheTarget()
{
    QFETCH(QString, runTarget);
    QFETCH(bool, ignore);
    QFETCH(bool, warned);
    QFETCH(int, exitCode);

    Installation installation;
    const QString target = installation.target();
    const zeltest::TreeSnapshot before = installation.targetSnapshot();
    const qint64 pid = killedRun(installation, copyStep + ',' + sleepStep, stepTwoOfTwo);
    QVERIFY2(pid > 0, "the run ended before the kill");
    const QString backup = onlyBackup(installation);
    QVERIFY(!backup.isEmpty());
    const zeltest::TreeSnapshot killedTarget = installation.targetSnapshot();
    const zeltest::TreeSnapshot killedTemp = installation.tempSnapshot();

    runTarget.replace(QStringLiteral("{target}"), target)
        .replace(QStringLiteral("{dir}"), installation.setup.path());
    QStringList arguments = installation.arguments(copyStep);
    arguments[arguments.indexOf(QStringLiteral("--target")) + 1] = runTarget;
    if (ignore)
        arguments << QStringLiteral("--ignore-interrupted");
    const Run run = installation.setup.run(arguments, installation.environment());

    QString errors;
    if (warned)
        errors +=
            QStringLiteral("zelsetup: warning: an interrupted installation of '%1' (process %2) waits for "
                           "'zelsetup recover'\n")
                .arg(runTarget)
                .arg(pid);
    if (exitCode == 2)
        errors += QStringLiteral("zelsetup: not run over the interrupted installation of '%1': run 'zelsetup "
                                 "recover' first, or give --ignore-interrupted\n")
                      .arg(runTarget);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.errors, errors);
    if (exitCode == 2) {
        QVERIFY2(run.lines.isEmpty(), qPrintable(run.lines.join(QLatin1Char('\n'))));
        ZEL_COMPARE_TREES(installation.targetSnapshot(), killedTarget, zeltest::everythingKept);
    } else {
        QCOMPARE(run.lines.last(), QStringLiteral("zelsetup: installation complete"));
    }
    ZEL_COMPARE_TREES(installation.tempSnapshot(), killedTemp, zeltest::everythingKept);

    const zeltest::TreeSnapshot installed = installation.targetSnapshot();
    const Run recovery = installation.recover();
    const QString output = recovery.lines.join(QLatin1Char('\n'));
    if (!ignore) {
        QCOMPARE(recovery.exitCode, 0);
        QCOMPARE(recovery.lines.last(), QStringLiteral("zelsetup: recovered"));
        ZEL_COMPARE_TREES(installation.targetSnapshot(), before, zeltest::everythingKept);
        QCOMPARE(installation.tempEntries(), QStringList());
        return;
    }
    // The files of the run that went ahead are no longer the ones the journal names.
    QCOMPARE(recovery.exitCode, 4);
    const qsizetype outcome = recovery.lines.indexOf(
        QStringLiteral("zelsetup: not restored: '%1/a.txt' (someone else's file stands there now); its old "
                       "contents stay in '%2'")
            .arg(target, backup));
    QVERIFY2(outcome > 0, qPrintable(output));
    QCOMPARE(recovery.lines.mid(outcome + 1),
             QStringList(
                 {"zelsetup: not removed: '" + target + "/docs/b.txt' (someone else's file stands there now)",
                  "zelsetup: not removed: '" + target + "/docs' (Directory not empty)",
                  "zelsetup: recovery incomplete, 3 not restored (exit 4)"}));
    ZEL_COMPARE_TREES(installation.targetSnapshot(), installed, zeltest::everythingKept);
    QCOMPARE(readFile(backup), QByteArray("old a\n"));
}

// Before it changes anything recover lists what it will undo, the plug-in used last first and
// each plug-in's newest change first, and on a terminal it asks. No, end of input or --answer no
// leave the target, the journals and the backups as they are, and end with 3.
void tst_ZelSetup::recoverShowsItsPlanAndAsks_data()
{
    QTest::addColumn<bool>("onTerminal");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArrayList>("typed"); // each once the next question is shown
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("dialogue"); // between the plan and what was done

    const QString question = QStringLiteral("zelsetup: undo these changes? [y/n] ");
    const QString declined = QStringLiteral("zelsetup: recovery declined; nothing changed");
    QTest::newRow("--answer no") << false << QStringList{"--answer", "no"} << QByteArrayList{} << 3
                                 << QStringList{declined};
    QTest::newRow("no terminal, no answer: recovered")
        << false << QStringList{} << QByteArrayList{} << 0 << QStringList{};
    QTest::newRow("--answer yes on a terminal: no question")
        << true << QStringList{"--answer", "yes"} << QByteArrayList{} << 0 << QStringList{};
    QTest::newRow("n at the terminal")
        << true << QStringList{} << QByteArrayList{"n\n"} << 3 << QStringList{question + "n", declined};
    QTest::newRow("a word, then no") << true << QStringList{} << QByteArrayList{"maybe\n", "no\n"} << 3
                                     << QStringList{question + "maybe",
                                                    "zelsetup: please answer y (yes) or n (no)",
                                                    question + "no", declined};
    QTest::newRow("end of input") << true << QStringList{} << QByteArrayList{"\x04"} << 3
                                  << QStringList{question, declined};
    QTest::newRow("y at the terminal")
        << true << QStringList{} << QByteArrayList{"y\n"} << 0 << QStringList{question + "y"};
}

void tst_ZelSetup::recoverShowsItsPlanAndAsks()
{
    QFETCH(bool, onTerminal);
    QFETCH(QStringList, options);
    QFETCH(QByteArrayList, typed);
    QFETCH(int, exitCode);
    QFETCH(QStringList, dialogue);
    if (const QString reason = terminalUnavailable(); onTerminal && !reason.isEmpty())
        QSKIP(qPrintable(reason));

    Installation installation;
    const zeltest::TreeSnapshot before = installation.snapshot();
    const qint64 pid = killedRun(installation, copyStep + ',' + linkStep + ',' + sleepStep, stepThreeOfThree);
    QVERIFY2(pid > 0, "the run ended before the kill");
    const QString backup = onlyBackup(installation);
    QVERIFY(!backup.isEmpty());
    const zeltest::TreeSnapshot killedTarget = installation.targetSnapshot();
    const zeltest::TreeSnapshot killedTemp = installation.tempSnapshot();

    const QString target = installation.target();
    QStringList expected{
        QStringLiteral("zelsetup: interrupted installation (process %1, id %2): 4 changes to undo")
            .arg(pid)
            .arg(installationIdOf(installation, QStringLiteral("ZelSetupCopyFiles"))),
        "zelsetup:   ZelSetupSymbolicLink: remove '" + target + "/a shortcut.lnk'",
        "zelsetup:   ZelSetupCopyFiles: put back '" + target + "/a.txt' from '" + backup + "'",
        "zelsetup:   ZelSetupCopyFiles: remove '" + target + "/docs/b.txt'",
        "zelsetup:   ZelSetupCopyFiles: remove the directory '" + target + "/docs' if it is empty"};
    expected += dialogue;
    if (exitCode == 0)
        expected += QStringList{"zelsetup: removed '" + target + "/a shortcut.lnk'",
                                "zelsetup: restored '" + target + "/a.txt'",
                                "zelsetup: removed '" + target + "/docs/b.txt'",
                                "zelsetup: removed '" + target + "/docs'", "zelsetup: recovered"};

    int exited = -1;
    QStringList lines;
    if (onTerminal) {
        QProcess process;
        const QString command =
            installation.shellEnvironment() +
            QStringLiteral("'%1' recover ").arg(installation.setup.path(QStringLiteral("zelsetup"))) +
            options.join(QLatin1Char(' '));
        QVERIFY(startOnTerminalUntil(process, command, QStringLiteral("zelsetup: interrupted installation")));
        for (qsizetype i = 0; i < typed.size(); ++i) {
            QVERIFY(waitForOutput(process, QStringLiteral("undo these changes? [y/n] "), int(i) + 1));
            process.write(typed[i]);
        }
        QVERIFY(process.waitForFinished(30000));
        exited = process.exitCode();
        lines = QString::fromUtf8(process.readAllStandardOutput())
                    .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    } else {
        const Run recovery = installation.setup.run(QStringList{QStringLiteral("recover")} + options,
                                                    installation.environment());
        exited = recovery.exitCode;
        lines = recovery.lines;
    }

    QCOMPARE(lines.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
    QCOMPARE(exited, exitCode);
    if (exitCode == 0) {
        ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
    } else {
        ZEL_COMPARE_TREES(installation.targetSnapshot(), killedTarget, zeltest::everythingKept);
        ZEL_COMPARE_TREES(installation.tempSnapshot(), killedTemp, zeltest::everythingKept);
    }
}

// A journal that cannot be read is named, kept as it is and nothing of it is undone (a recovery
// from half a journal could put old files over later ones); the other journals of the run are
// still recovered, and the end is 4.
void tst_ZelSetup::damagedJournalIsNamedAndKept_data()
{
    QTest::addColumn<QStringList>("damaged"); // the plug-ins whose journal is damaged
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a byte changed in the copy plug-in's journal")
        << QStringList{"ZelSetupCopyFiles"} << "byte changed"
        << "line 3 is damaged";
    QTest::newRow("bytes lost across two records of the shortcut's journal")
        << QStringList{"ZelSetupSymbolicLink"} << "bytes lost"
        << "line 2 is damaged";
    QTest::newRow("the copy plug-in's journal cut inside its header")
        << QStringList{"ZelSetupCopyFiles"} << "cut"
        << "no header";
    QTest::newRow("both journals damaged")
        << QStringList{"ZelSetupCopyFiles", "ZelSetupSymbolicLink"} << "byte changed"
        << "line 3 is damaged";
}

void tst_ZelSetup::damagedJournalIsNamedAndKept()
{
    QFETCH(QStringList, damaged);
    QFETCH(QString, damage);
    QFETCH(QString, reason);

    Installation installation;
    const zeltest::TreeSnapshot before = installation.targetSnapshot();
    QVERIFY2(killedRun(installation, copyStep + ',' + linkStep + ',' + sleepStep, stepThreeOfThree) > 0,
             "the run ended before the kill");
    const zeltest::TreeSnapshot killed = installation.targetSnapshot();
    const QString backup = onlyBackup(installation);
    QVERIFY(!backup.isEmpty());

    QMap<QString, QByteArray> journals; // the damaged ones with their bytes, in the order recover reads them
    for (const QString &plugin : std::as_const(damaged)) {
        const QString path = journalOf(installation, plugin);
        QByteArray bytes = readFile(path);
        const qsizetype second = bytes.indexOf('\n') + 1;
        const qsizetype third = bytes.indexOf('\n', second) + 1;
        QVERIFY(second > 0 && third > 0);
        // A number of the entry in line 3; the end of the step record in line 2 with the start of
        // the entry after it (two records of one entry would start alike and join into one).
        if (damage == QLatin1String("byte changed"))
            bytes[third + 8] = char(bytes[third + 8] ^ 0x01);
        else if (damage == QLatin1String("bytes lost"))
            bytes.remove(second + 4, third - second);
        else
            bytes.truncate(20);
        QVERIFY(writeFile(path, bytes));
        journals.insert(path, bytes);
    }

    const Run recovery = installation.recover();

    QCOMPARE(recovery.exitCode, 4);
    QString errors;
    for (auto it = journals.cbegin(); it != journals.cend(); ++it)
        errors +=
            QStringLiteral("zelsetup: the journal '%1' cannot be used (%2); nothing of it is restored\n")
                .arg(it.key(), reason);
    QCOMPARE(recovery.errors, errors);
    if (damaged.size() == 2)
        QCOMPARE(recovery.lines, QStringList());
    else
        QCOMPARE(
            recovery.lines.last(),
            QStringLiteral("zelsetup: recovery incomplete, 0 not restored, 1 journal(s) not read (exit 4)"));
    for (auto it = journals.cbegin(); it != journals.cend(); ++it)
        QCOMPARE(readFile(it.key()), it.value());

    // What a plug-in with a damaged journal changed stays; the rest is as before.
    const QMap<QString, QStringList> changed{{"ZelSetupCopyFiles", {"a.txt", "docs", "docs/b.txt"}},
                                             {"ZelSetupSymbolicLink", {"a shortcut.lnk"}}};
    QStringList kept;
    for (const QString &plugin : std::as_const(damaged))
        kept += changed.value(plugin);
    zeltest::TreeSnapshot expected;
    for (const QString &path : before.paths() + killed.paths()) {
        const zeltest::TreeSnapshot &from = kept.contains(path) ? killed : before;
        if (from.contains(path))
            expected.insert(path, from.value(path));
    }
    ZEL_COMPARE_TREES(installation.targetSnapshot(), expected, zeltest::everythingKept);
    // The damaged journals stay in their directories, the copy plug-in's with its backup.
    const QDir state(installation.tempDir());
    QStringList left;
    for (auto it = journals.cbegin(); it != journals.cend(); ++it)
        left << state.relativeFilePath(it.key()) << state.relativeFilePath(QFileInfo(it.key()).path());
    if (damaged.contains(QStringLiteral("ZelSetupCopyFiles")))
        left << state.relativeFilePath(backup);
    QStringList entries = installation.tempEntries();
    entries.removeIf([](const QString &entry) { return entry.startsWith(QLatin1String("zelsetup-run-")); });
    entries.sort();
    left.sort();
    QCOMPARE(entries, left);
}

// A kill may cut the last record of a journal short. That record is no damage; the recovery adds
// its own records on lines of their own, so that one that cannot finish (a directory stands where
// a file is to be put back) is finished by the next.
void tst_ZelSetup::journalCutShortByAKillIsRecovered()
{
    Installation installation;
    const zeltest::TreeSnapshot before = installation.snapshot();
    QVERIFY2(killedRun(installation, copyStep + ',' + linkStep + ',' + sleepStep, stepThreeOfThree) > 0,
             "the run ended before the kill");
    const QString backup = onlyBackup(installation);
    QVERIFY(!backup.isEmpty());
    const QString journal = journalOf(installation, QStringLiteral("ZelSetupCopyFiles"));
    const QByteArray bytes = readFile(journal);
    const qsizetype lastRecord = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    QVERIFY(writeFile(journal, bytes.left(lastRecord + (bytes.size() - lastRecord) / 2)));
    const QString obstacle = installation.target() + QStringLiteral("/a.txt");
    QVERIFY(QFile::remove(obstacle));
    QVERIFY(QDir().mkdir(obstacle));

    const Run first = installation.recover();
    QCOMPARE(first.errors, QString());
    QCOMPARE(first.exitCode, 4);
    QVERIFY2(
        first.lines.contains(
            QStringLiteral("zelsetup: not restored: '%1' (Is a directory); its old contents stay in '%2'")
                .arg(obstacle, backup)),
        qPrintable(first.lines.join(QLatin1Char('\n'))));
    QCOMPARE(first.lines.last(), QStringLiteral("zelsetup: recovery incomplete, 1 not restored (exit 4)"));

    QVERIFY(QDir().rmdir(obstacle));
    const Run second = installation.recover();
    QCOMPARE(second.errors, QString());
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.lines.last(), QStringLiteral("zelsetup: recovered"));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
}

// Two plug-ins of a killed run changed the same path, each over what the other had put there.
// Only the host's order (the plug-in used last first) puts back what stood there before: the
// other order finds a file that is not the one its journal names and leaves it.
void tst_ZelSetup::pluginsOnOnePathAreRecoveredInTheHostsOrder_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<bool>("existedBefore"); // x.lnk in the target before the installation
    QTest::addColumn<QString>("lastPlugin");

    const QByteArray shortcutAtX =
        R"({"plugin": "ZelSetupSymbolicLink", "parameters": ["%TargetDir%/a.txt", "%TargetDir%/x"]})";
    QTest::newRow("a shortcut over a file the copy put there")
        << copyStep + ',' + shortcutAtX + ',' + sleepStep << false << "ZelSetupSymbolicLink";
    QTest::newRow("a shortcut over a file the copy replaced")
        << copyStep + ',' + shortcutAtX + ',' + sleepStep << true << "ZelSetupSymbolicLink";
    QTest::newRow("a copy over the shortcut")
        << shortcutAtX + ',' + copyStep + ',' + sleepStep << false << "ZelSetupCopyFiles";
}

void tst_ZelSetup::pluginsOnOnePathAreRecoveredInTheHostsOrder()
{
    QFETCH(QByteArray, steps);
    QFETCH(bool, existedBefore);
    QFETCH(QString, lastPlugin);

    Installation installation;
    installation.setup.write(QStringLiteral("payload/x.lnk"), "x of the payload\n");
    if (existedBefore)
        installation.writeTarget(QStringLiteral("x.lnk"), "x of the target\n");
    const zeltest::TreeSnapshot before = installation.snapshot();
    QVERIFY2(killedRun(installation, steps, stepThreeOfThree) > 0, "the run ended before the kill");
    // The plug-in used last put its own x.lnk over the other's.
    const QFileInfo x(installation.target() + QStringLiteral("/x.lnk"));
    if (lastPlugin == QLatin1String("ZelSetupSymbolicLink"))
        QCOMPARE(x.symLinkTarget(), installation.target() + QStringLiteral("/a.txt"));
    else
        QCOMPARE(readFile(x.filePath()), QByteArray("x of the payload\n"));

    const Run recovery = installation.recover();
    const QString output = recovery.lines.join(QLatin1Char('\n'));
    QCOMPARE(recovery.exitCode, 0);
    QVERIFY2(recovery.lines.value(1).startsWith("zelsetup:   " + lastPlugin + ": "), qPrintable(output));
    QCOMPARE(recovery.lines.last(), QStringLiteral("zelsetup: recovered"));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
}

// Ctrl-D at a terminal question answers nothing: the step gets the answer that changes least,
// and the run is cancelled and rolled back.
void tst_ZelSetup::endOfInputAtQuestionCancels()
{
    if (const QString reason = terminalUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    Installation installation;
    installation.setup.write(QStringLiteral("setup.json"),
                             "{\"language\": \"en\", \"steps\": [" + copyStep +
                                 R"(, {"plugin": "ZelSetupPluginDummy", "parameters": ["a"]}, )" + linkStep +
                                 "]}");
    const zeltest::TreeSnapshot before = installation.snapshot();

    int exitCode = -1;
    const QString output =
        runOnTerminal(installation.shellEnvironment() + installation.setup.shellCommand(), "\x04", exitCode);

    QCOMPARE(exitCode, 3);
    QVERIFY2(
        output.contains(QStringLiteral("  answered: No (cancelling)\r\n"
                                       "zelsetup: end of input at the question: the running step ends first, "
                                       "then everything is rolled back\r\n")),
        qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("Question-Answer:No|")), qPrintable(output));
    QVERIFY2(!output.contains(QStringLiteral("step 3 of 3")), qPrintable(output));
    QVERIFY2(output.endsWith(
                 QStringLiteral("zelsetup: result: cancelled after step 2 of 3; everything rolled back "
                                "(exit 3)\r\n")),
             qPrintable(output));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
    QVERIFY2(installation.tempEntries().isEmpty(),
             qPrintable(installation.tempEntries().join(QLatin1Char(' '))));
}

// --log writes every event with a time stamp, whatever goes to standard output; --json puts one
// object per event there. Both on a setup with a question and a failure.
// A warning of Qt's own is no line of the run's, yet the log keeps it beside them; the one Qt
// gives while it starts, before the log is open, too.
void tst_ZelSetup::qtWarningsAreKeptInTheLog()
{
    Installation installation;
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::Permissions(0x7777)));
    QProcessEnvironment environment = installation.environment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    const QString logFile = installation.setup.path(QStringLiteral("log.txt"));
    const Run run = installation.setup.run(
        installation.arguments(questionStep) << QStringLiteral("--log") << logFile, environment);
    QCOMPARE(run.exitCode, 0);
    const QString warning =
        QStringLiteral("QStandardPaths: wrong permissions on runtime directory %1, 0777 instead of 0700")
            .arg(runtime.path());
    QCOMPARE(run.errors, warning + QLatin1Char('\n'));
    const QStringList logged = loggedEvents(logFile);
    QCOMPARE(logged.first(), QStringLiteral("zelsetup " ZEL_VERSION));
    QCOMPARE(logged.at(1), QStringLiteral("qt: ") + warning);
    QCOMPARE(logged.at(2), QStringLiteral("zelsetup: step 1 of 1: ZelSetupPluginDummy"));
}

void tst_ZelSetup::logFileAndJson()
{
    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"), R"({"language": "en", "steps": [
        {"plugin": "ZelSetupPluginDummy", "parameters": ["a"]},
        {"plugin": "ZelSetupStartApp", "parameters": ["%TargetDir%/missing"]}]})");
    const QString target = setup.path(QStringLiteral("target"));
    const QString logFile = setup.path(QStringLiteral("log.txt"));
    const Run run =
        setup.run({QStringLiteral("run"), setup.path(QStringLiteral("setup.json")),
                   QStringLiteral("--target"), target, QStringLiteral("--json"), QStringLiteral("--log"),
                   logFile, QStringLiteral("--answer"), QStringLiteral("no")});
    QCOMPARE(run.exitCode, 1);

    const QString question = QStringLiteral("This is a question.");
    const QString questionText = QStringLiteral("How should the question be answered?");
    const QString critical = QStringLiteral("A critical error has occurred.");
    const QString notFound = QStringLiteral("run_app: Application to run '%1/missing' not found").arg(target);
    const QString echo =
        QStringLiteral("Dummy: doWork -> Language:en|ParaVector:a|TargetDir:%1|Question-Answer:No|")
            .arg(target);
    const QString summary =
        QStringLiteral("result: step 2 (ZelSetupStartApp) failed with code -11207; everything rolled "
                       "back (exit 1)");
    const QList<QJsonObject> expected = {
        {{"event", "start"},
         {"schema", 1},
         {"version", ZEL_VERSION},
         {"command", "run"},
         {"arguments", QJsonArray{"run", setup.path(QStringLiteral("setup.json")), "--target", target,
                                  "--json", "--log", logFile, "--answer", "no"}},
         {"target", target}},
        {{"event", "step"}, {"step", 1}, {"steps", 2}, {"plugin", "ZelSetupPluginDummy"}},
        {{"event", "question"},
         {"step", 1},
         {"icon", 4},
         {"title", question},
         {"text", questionText},
         {"buttons", QJsonArray{"Yes", "No"}},
         {"default", "No"}},
        {{"event", "answer"}, {"step", 1}, {"answer", "No"}, {"by", "--answer"}},
        {{"event", "log"}, {"step", 1}, {"total", 1}, {"position", 1}, {"status", 0}, {"text", echo}},
        {{"event", "result"}, {"step", 1}, {"plugin", "ZelSetupPluginDummy"}, {"code", 0}},
        {{"event", "step"}, {"step", 2}, {"steps", 2}, {"plugin", "ZelSetupStartApp"}},
        {{"event", "log"}, {"step", 2}, {"total", 1}, {"position", 1}, {"status", -1}, {"text", notFound}},
        // A failure report is no question.
        {{"event", "error"}, {"step", 2}, {"title", critical}, {"text", notFound}},
        {{"event", "result"}, {"step", 2}, {"plugin", "ZelSetupStartApp"}, {"code", -11207}},
        {{"event", "undo"}, {"plugin", "ZelSetupStartApp"}},
        {{"event", "undo"}, {"plugin", "ZelSetupPluginDummy"}},
        {{"event", "log"},
         {"step", 0},
         {"total", 1},
         {"position", 1},
         {"status", 0},
         {"text", "Dummy: undoWork -> language: 'en|a|"}},
        {{"event", "rollback"}, {"complete", true}, {"notRestored", QJsonArray()}},
        // Nothing stays changed: the program to start was not there.
        {{"event", "end"},
         {"exitCode", 1},
         {"summary", summary},
         {"error", "step 2 (ZelSetupStartApp) failed with code -11207: " + notFound},
         {"changed", false}},
    };
    QCOMPARE(run.lines.size(), expected.size());
    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QJsonParseError error;
        QJsonObject line = QJsonDocument::fromJson(run.lines[i].toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(run.lines[i]));
        QVERIFY2(utc.match(line.take(QStringLiteral("time")).toString()).hasMatch(),
                 qPrintable(run.lines[i]));
        QCOMPARE(line, expected[i]);
    }

    QFile log(logFile);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList logLines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
    QStringList events;
    for (const QString &line : logLines) {
        if (line.startsWith(QLatin1String("    ")) || line.isEmpty()) {
            events.append(line);
            continue;
        }
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
        events.append(line.mid(25));
    }
    // The header: who ran what, where and when.
    QCOMPARE(events.first(), QStringLiteral("zelsetup " ZEL_VERSION));
    QCOMPARE(events.at(1),
             QStringLiteral("    command line: %1 run %2 --target %3 --json --log %4 --answer no")
                 .arg(setup.path(QStringLiteral("zelsetup")), setup.path(QStringLiteral("setup.json")),
                      target, logFile));
    QVERIFY2(QRegularExpression(QStringLiteral("^    user: \\S+ \\(uid %1\\)$").arg(::geteuid()))
                 .match(events.at(2))
                 .hasMatch(),
             qPrintable(events.at(2)));
    QCOMPARE(events.at(3), QStringLiteral("    target: ") + target);
    QVERIFY2(
        QRegularExpression(
            QStringLiteral(
                "^    started: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}([+-]\\d\\d:\\d\\d|Z)$"))
            .match(events.at(4))
            .hasMatch(),
        qPrintable(events.at(4)));
    QCOMPARE(events.mid(5),
             QStringList({"zelsetup: step 1 of 2: ZelSetupPluginDummy",
                          "question: " + question,
                          "    " + questionText,
                          "    [Yes, No; default No]",
                          "answer: No (--answer)",
                          "log 1/1 status 0: " + echo,
                          "zelsetup: step 1 (ZelSetupPluginDummy) done",
                          "zelsetup: step 2 of 2: ZelSetupStartApp",
                          "log 1/1 status -1: " + notFound,
                          "question: " + critical,
                          "    " + notFound,
                          "    [Ok; default Ok]",
                          "answer: Ok (message shown)",
                          "zelsetup: step 2 (ZelSetupStartApp) failed with code -11207; rolling back",
                          "zelsetup: undo ZelSetupStartApp",
                          "zelsetup: undo ZelSetupPluginDummy",
                          "log 1/1 status 0: Dummy: undoWork -> language: 'en|a|",
                          "zelsetup: rolled back",
                          "zelsetup: " + summary,
                          ""}));
}

// Without a terminal and without --answer nobody can answer a question, and the default ("Yes to
// all" for a file that exists) would replace what the user edited without anyone asking: the
// run is cancelled and rolled back, and standard error names the question and --answer.
void tst_ZelSetup::unattendedQuestionCancels_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QString>("edited"); // the file in the target the user edited
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("question"); // its title; {target}

    const QByteArray askingCopy = "{\"plugin\": \"ZelSetupCopyFiles\", \"parameters\": [\"payload/\x2a\", "
                                  "\"%TargetDir%\", \"recursive&ask\"]}";
    const QByteArray askingLink =
        R"({"plugin": "ZelSetupSymbolicLink", "parameters": ["%TargetDir%/keep.txt", "%TargetDir%/a", "ask"]})";
    QTest::newRow("copy over an edited file")
        << askingCopy + ',' + linkStep << "a.txt" << QStringList{} << "File '{target}/a.txt' already exists.";
    QTest::newRow("shortcut over a file") << askingLink + ',' + copyStep << "a.lnk" << QStringList{}
                                          << "Shortcut '{target}/a.lnk' already exists.";
    // A program reads the output: it cannot answer either.
    QTest::newRow("--json") << askingCopy + ',' + linkStep << "a.txt" << QStringList{"--json"}
                            << "File '{target}/a.txt' already exists.";
}

void tst_ZelSetup::unattendedQuestionCancels()
{
    QFETCH(QByteArray, steps);
    QFETCH(QString, edited);
    QFETCH(QStringList, options);
    QFETCH(QString, question);

    Installation installation;
    installation.writeTarget(edited, "edited by the administrator\n");
    const zeltest::TreeSnapshot before = installation.snapshot();

    // Standard input is /dev/null, and no --answer.
    const Run run = installation.setup.run(installation.arguments(steps, QString()) + options,
                                           installation.environment());

    QCOMPARE(run.exitCode, 3);
    question.replace(QStringLiteral("{target}"), installation.target());
    QCOMPARE(run.errors,
             QStringLiteral(
                 "zelsetup: no terminal and no --answer for the question '%1': cancelled; the running "
                 "step ends first, then everything is rolled back (--answer yes, yes-to-all, no or "
                 "no-to-all answers unattended)\nzelsetup: cancelled after step 1 (%2); rolling "
                 "back\nzelsetup: result: cancelled after step 1 of 2; everything rolled back (exit 3)\n")
                 .arg(question, steps.contains("ZelSetupCopyFiles\", \"parameters\": [\"payload/\x2a\", "
                                               "\"%TargetDir%\", \"recursive&ask\"")
                                    ? QStringLiteral("ZelSetupCopyFiles")
                                    : QStringLiteral("ZelSetupSymbolicLink")));
    QVERIFY2(!run.lines.join(QLatin1Char('\n')).contains(QLatin1String("step 2 of 2")),
             qPrintable(run.lines.join(QLatin1Char('\n'))));
    // The edit survives, and nothing else is left.
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
    QCOMPARE(installation.tempEntries(), QStringList());
}

// A closed standard output (a reader that went away, as "| head -2" does) is no reason to die
// half-way: SIGPIPE is ignored, the failed write cancels the run at the next step boundary,
// everything is rolled back, and standard error says so. The reader here is gone for good
// before the second step may end; the failed write may come before that, when the reader was
// quicker.
void tst_ZelSetup::closedOutputCancels()
{
    Installation installation;
    const zeltest::TreeSnapshot before = installation.snapshot();
    const QString status = installation.setup.path(QStringLiteral("status"));
    QStringList arguments = installation.arguments(copyStep + ',' + waitingStep + ',' + linkStep);
    for (QString &argument : arguments)
        argument = QLatin1Char('\'') + argument + QLatin1Char('\'');

    QProcess shell;
    shell.setProcessEnvironment(installation.environment());
    shell.start(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"), QStringLiteral("'%1' %2 | { head -2 >/dev/null; exec 0<&-; touch '%3/go'; }; "
                                              "echo \"${PIPESTATUS[0]}\" > '%4'")
                                   .arg(installation.setup.path(QStringLiteral("zelsetup")),
                                        arguments.join(QLatin1Char(' ')), installation.target(), status)});
    QVERIFY(shell.waitForFinished(60000));
    const QString errors = QString::fromUtf8(shell.readAllStandardError());

    QCOMPARE(readFile(status), QByteArray("3\n"));
    QVERIFY2(errors.startsWith(
                 QStringLiteral("zelsetup: cannot write to standard output: Broken pipe; the running "
                                "step ends first, then everything is rolled back\n"
                                "zelsetup: cancelled after step ")),
             qPrintable(errors));
    QVERIFY2(errors.endsWith(QStringLiteral("; everything rolled back (exit 3)\n")), qPrintable(errors));
    // The reader's own mark, left when the run was cancelled before the step that takes it.
    QFile::remove(installation.target() + QStringLiteral("/go"));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
    QCOMPARE(installation.tempEntries(), QStringList());
}

// zelsetup ignores SIGPIPE, and the cancel signals have its handler: a program it starts gets
// none of that, so that one writing to a closed pipe ends as it would anywhere else.
void tst_ZelSetup::startedProgramGetsDefaultSignals()
{
    Installation installation;
    const QByteArray status = R"({"plugin": "ZelSetupStartApp", "parameters": ["/bin/sh", "%TargetDir%",
        "-c 'grep -e ^SigBlk: -e ^SigIgn: /proc/self/status > signals'"]})";

    const Run run = installation.run(status);

    QCOMPARE(run.exitCode, 0);
    const QList<QByteArray> masks = readFile(installation.target() + QStringLiteral("/signals")).split('\n');
    QCOMPARE(masks.size(), 3);
    QCOMPARE(masks[0], QByteArray("SigBlk:\t0000000000000000"));
    // Signals 32 and 33 are the C library's own, which its posix_spawn leaves ignored.
    const quint64 libraryOwn = (quint64(1) << 31) | (quint64(1) << 32);
    QCOMPARE(masks[1].mid(8).toULongLong(nullptr, 16) & ~libraryOwn, quint64(0));
}

// A log that cannot be written any more (its disk is full) cancels the run as a closed standard
// output does.
void tst_ZelSetup::logOnAFullDiskCancels()
{
    Installation installation;
    // One page for the log: the lines of a hundred files need more.
    const QString logDir = installation.setup.path(QStringLiteral("logs"));
    const zeltest::TmpfsMount mount(logDir, QStringLiteral("size=4k"));
    if (!mount.failure().isEmpty())
        QSKIP(qPrintable(mount.failure()));
    for (int i = 0; i < 100; ++i)
        installation.setup.write(QStringLiteral("payload/many/file %1").arg(i), "new\n");
    const zeltest::TreeSnapshot before = installation.snapshot();
    const QString logFile = logDir + QStringLiteral("/setup.log");

    const Run run = installation.run(copyStep + ',' + linkStep, {QStringLiteral("--log"), logFile});

    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.errors.startsWith(
                 QStringLiteral(
                     "zelsetup: cannot write to the log '%1': No space left on device; the running step "
                     "ends first, then everything is rolled back\n"
                     "zelsetup: cancelled after step 1 (ZelSetupCopyFiles); rolling back\n")
                     .arg(logFile)),
             qPrintable(run.errors));
    QCOMPARE(
        run.lines.last(),
        QStringLiteral("zelsetup: result: cancelled after step 1 of 2; everything rolled back (exit 3)"));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
    QCOMPARE(installation.tempEntries(), QStringList());
}

// The installed zelsetup runs a setup in a folder of its own: the sources, "%SourceDir%" and a
// plug-in of the setup's own come from the setup folder (the description's, or --setup-dir), the
// shipped plug-ins and their translations from zelsetup's folder.
void tst_ZelSetup::setupInAFolderOfItsOwn_data()
{
    QTest::addColumn<bool>("descriptionElsewhere"); // and --setup-dir names the setup folder
    QTest::addColumn<bool>("relative");             // the description named from the setup folder

    QTest::newRow("the description's folder") << false << false;
    QTest::newRow("the description named relatively") << false << true;
    QTest::newRow("--setup-dir") << true << false;
}

void tst_ZelSetup::setupInAFolderOfItsOwn()
{
    QFETCH(bool, descriptionElsewhere);
    QFETCH(bool, relative);

    QTemporaryDir setup;
    QTemporaryDir elsewhere;
    QTemporaryDir work; // target, temporary and runtime directory
    const QString target = work.filePath(QStringLiteral("target"));
    const QString temp = work.filePath(QStringLiteral("tmp"));
    const QString runtime = work.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(temp));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(writeFile(setup.filePath(QStringLiteral("payload/a.txt")), "a\n"));
    QVERIFY(QDir().mkpath(setup.filePath(QStringLiteral("plugins"))));
    QVERIFY(QFile::copy(QStringLiteral(ZEL_TEST_PLUGIN_DIR "/ZelTestAuthorStep.so"),
                        setup.filePath(QStringLiteral("plugins/ZelTestAuthorStep.so"))));
    const QString description =
        (descriptionElsewhere ? elsewhere : setup).filePath(QStringLiteral("setup.json"));
    QVERIFY(writeFile(description, "{\"language\": \"en\", \"steps\": [" + copyStep + R"(,
        {"plugin": "ZelSetupSymbolicLink", "parameters": ["%SourceDir%/payload/a.txt", "%TargetDir%/a"]},
        {"plugin": "ZelTestAuthorStep", "parameters": ["author.txt", "hello"]}]})"));

    QProcess process;
    QProcessEnvironment environment = withoutLocale(QProcessEnvironment::systemEnvironment());
    environment.insert(QStringLiteral("TMPDIR"), temp);
    environment.insert(QStringLiteral("ZELSETUP_STATE_DIR"), temp);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(setup.path());
    process.setStandardInputFile(QProcess::nullDevice());
    QStringList arguments{QStringLiteral("run"), relative ? QStringLiteral("setup.json") : description,
                          QStringLiteral("--target"), target};
    if (descriptionElsewhere)
        arguments << QStringLiteral("--setup-dir") << setup.path();
    // The build's own setup folder, which the run must not need to write.
    process.start(QStringLiteral(ZEL_SETUP_DIR "/zelsetup"), arguments);
    QVERIFY(process.waitForFinished(60000));
    const QString output = QString::fromUtf8(process.readAllStandardOutput());

    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);
    // English: the shipped plug-ins' translations beside them.
    QVERIFY2(output.contains(QStringLiteral("copy_file: File '%1/a.txt' written \n").arg(target)),
             qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("author: wrote %1/author.txt\n").arg(target)),
             qPrintable(output));
    QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("a\n"));
    QCOMPARE(QFileInfo(target + QStringLiteral("/a.lnk")).symLinkTarget(),
             setup.filePath(QStringLiteral("payload/a.txt")));
    QCOMPARE(zeltest::stateEntries(temp), QStringList());
}

// Standard error holds what went wrong, whatever standard output goes to: each failure line of a
// plug-in, its failure report, the failed step, what the roll-back could not restore and the
// summary. A failure report without a text shows the step's failure line.
void tst_ZelSetup::failuresGoToStandardError_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errors"); // {target}

    const QString notFound = QStringLiteral("run_app: Application to run '{target}/missing' not found");
    const QString failedStart =
        "[failed] " + notFound + "\n! A critical error has occurred.\n  " + notFound +
        "\nzelsetup: step %1 (ZelSetupStartApp) failed with code -11207; rolling back\n";
    QTest::newRow("a step failed") << copyStep + ',' + failingStep << 1
                                   << failedStart.arg(2) +
                                          "zelsetup: result: step 2 (ZelSetupStartApp) failed with code "
                                          "-11207; everything rolled back (exit 1)\n";
    const QString notCreated =
        QStringLiteral("symb_link: Shortcut '{target}/no folder/x.lnk' creation failed.");
    QTest::newRow("a failure report without a text")
        << copyStep +
               R"(, {"plugin": "ZelSetupSymbolicLink", "parameters": ["%TargetDir%/a.txt", "%TargetDir%/no folder/x"]})"
        << 1
        << "[failed] " + notCreated + "\n[failed] " + notCreated + "\n! A critical error has occurred.\n  " +
               notCreated +
               "\nzelsetup: step 2 (ZelSetupSymbolicLink) failed with code -11211; rolling back\n"
               "zelsetup: result: step 2 (ZelSetupSymbolicLink) failed with code -11211; everything "
               "rolled back (exit 1)\n";
    QTest::newRow("the roll-back incomplete")
        << copyStep + ',' + replaceByDirectory + ',' + failingStep << 4 << incompleteRollBackErrors;
    QTest::newRow("complete") << copyStep + ',' + linkStep << 0 << QString();
}

void tst_ZelSetup::failuresGoToStandardError()
{
    QFETCH(QByteArray, steps);
    QFETCH(int, exitCode);
    QFETCH(QString, errors);

    Installation installation;
    const Run run = installation.run(steps);

    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.errors, errors.replace(QStringLiteral("{target}"), installation.target()));
    // Standard output tells the whole story still, the report with the line as its text too.
    for (const QString &line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(run.lines.contains(line), qPrintable(line));
}

// With --log, the log starts with who ran what, where and when, and holds what the started
// programs write, which still reaches standard output and error as well.
void tst_ZelSetup::logHoldsTheProgramsOutput()
{
    Installation installation;
    const QString logFile = installation.setup.path(QStringLiteral("setup.log"));
    const QByteArray talking = R"({"plugin": "ZelSetupStartApp", "parameters": ["/bin/sh", "",
        "-c 'echo to standard output; echo to standard error >&2; printf unfinished'"]})";

    const Run run = installation.run(talking, {QStringLiteral("--log"), logFile});

    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.lines.contains(QStringLiteral("to standard output")), qPrintable(run.lines.join('\n')));
    QCOMPARE(run.errors, QStringLiteral("to standard error\n"));
    const QStringList logged = loggedEvents(logFile);
    QCOMPARE(logged.first(), QStringLiteral("zelsetup " ZEL_VERSION));
    const qsizetype started = logged.indexOf(QStringLiteral("zelsetup: step 1 of 1: ZelSetupStartApp"));
    QVERIFY2(started > 0, qPrintable(logged.join('\n')));
    // Before the step's own line, as they came; an unfinished last line at the end.
    QStringList programLines = logged.mid(started + 1, 2);
    programLines.sort();
    QCOMPARE(programLines, QStringList({"stderr: to standard error", "stdout: to standard output"}));
    QCOMPARE(logged.at(started + 3),
             QStringLiteral("log 1/1 status 0: run_app: Application to run '/bin/sh' executed"));
    QCOMPARE(logged.mid(logged.size() - 2),
             QStringList({"stdout: unfinished", "zelsetup: installation complete"}));
}

// root often runs without XDG_RUNTIME_DIR; Qt's note about it is no concern of a setup.
void tst_ZelSetup::noQtWarningsWithoutRuntimeDirectory()
{
    Installation installation;
    QProcessEnvironment environment = installation.environment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const Run run = installation.setup.run(installation.arguments(copyStep), environment);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errors, QString());
}

// Qt would abort on a display it cannot open; zelsetup says which one and ends with 2.
void tst_ZelSetup::guiDisplayCannotBeOpened_data()
{
    QTest::addColumn<QString>("x11");     // DISPLAY; empty: unset
    QTest::addColumn<QString>("wayland"); // WAYLAND_DISPLAY; empty: unset
    QTest::addColumn<QString>("message");

    QTest::newRow("X display without a server")
        << "{free}"
        << ""
        << "zelsetup: --gui: cannot open the display '{free}' (DISPLAY)";
    QTest::newRow("Wayland display without a compositor")
        << ""
        << "wayland-zel"
        << "zelsetup: --gui: cannot open the display 'wayland-zel' (WAYLAND_DISPLAY)";
    QTest::newRow("neither opens")
        << "{free}"
        << "wayland-zel"
        << "zelsetup: --gui: cannot open the display 'wayland-zel' (WAYLAND_DISPLAY) nor '{free}' (DISPLAY)";
}

void tst_ZelSetup::guiDisplayCannotBeOpened()
{
    QFETCH(QString, x11);
    QFETCH(QString, wayland);
    QFETCH(QString, message);

    // A display number that no server here listens on.
    int number = 900;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    const QString free = QStringLiteral(":%1").arg(number);
    x11.replace(QStringLiteral("{free}"), free);
    message.replace(QStringLiteral("{free}"), free);

    Installation installation;
    QProcessEnvironment environment = installation.environment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!x11.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), x11);
    if (!wayland.isEmpty())
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);

    const Run run = installation.setup.run(
        installation.arguments(copyStep, QString()) << QStringLiteral("--gui"), environment);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.errors, message + QLatin1Char('\n'));
    QVERIFY2(run.lines.isEmpty(), qPrintable(run.lines.join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(installation.target() + QStringLiteral("/docs")));
}

namespace {

// What zelsetup --gui showed, as its windows describe themselves for a test.
struct GuiRun
{
    int exitCode = -1;
    QStringList lines; // standard output
    QString errors;
    QStringList shown;   // the progress window after every change and each box once it is up
    QStringList history; // the window's list of everything said, at the end
};

// Runs zelsetup --gui on x. actions are pairs: once the windows show a line that contains the
// first (an empty one: right after the action before), the second is done: a key pressed
// where the keyboard is (in the box that is up), "window:KEY" pressed in the progress window,
// "touch:PATH" to create a file, or "SIGINT" sent.
GuiRun runGui(const zeltest::XServer &x, const Installation &installation, const QStringList &arguments,
              const QStringList &actions)
{
    GuiRun result;
    QTemporaryDir traceDir;
    const QString trace = traceDir.filePath(QStringLiteral("trace"));
    QProcessEnvironment environment = installation.environment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    environment.insert(QStringLiteral("DISPLAY"), x.display());
    environment.insert(QStringLiteral("ZELSETUP_GUI_TRACE"), trace);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(installation.setup.path(QStringLiteral("zelsetup")), arguments + QStringList{"--gui"});
    qsizetype seen = 0;
    for (qsizetype i = 0; i + 1 < actions.size(); i += 2) {
        bool found = actions[i].isEmpty();
        QDeadlineTimer deadline(20000);
        while (!found && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            const QStringList lines = fileLines(trace);
            for (qsizetype j = seen; j < lines.size() && !found; ++j) {
                if (lines[j].contains(actions[i])) {
                    seen = j + 1;
                    found = true;
                }
            }
            if (!found)
                QTest::qWait(20);
        }
        if (!found)
            break;
        const QString &action = actions[i + 1];
        if (action == QLatin1String("SIGINT")) {
            ::kill(pid_t(process.processId()), SIGINT);
        } else if (action.startsWith(QLatin1String("touch:"))) {
            QFile(action.mid(6)).open(QIODevice::WriteOnly);
        } else if (action.startsWith(QLatin1String("window:"))) {
            const QString window = x.run(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--pid"), QString::number(process.processId()),
                                          QStringLiteral("--name"), QStringLiteral("^zelsetup$")});
            x.run(QStringLiteral("xdotool"),
                  {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
            x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), action.mid(7)});
        } else {
            x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), action});
        }
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    } else {
        result.exitCode = process.exitCode();
    }
    result.lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    result.errors = QString::fromUtf8(process.readAllStandardError());
    const QString historyTag = QStringLiteral("history: ");
    for (const QString &line : fileLines(trace)) {
        if (line.startsWith(historyTag))
            result.history.append(line.mid(historyTag.size()));
        else
            result.shown.append(line);
    }
    return result;
}

} // namespace

// The progress window follows the steps and the plug-ins' progress values, the real boxes come
// up over it and are answered there, and the end is a message of its own; the terminal says
// the same, standard error what went wrong, and Qt says nothing there.
void tst_ZelSetup::gui_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QString>("answer");      // --answer; empty: none
    QTest::addColumn<QStringList>("actions"); // see runGui
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("shown"); // {target}: the target directory; {dir}: the setup folder
    QTest::addColumn<QString>("errors");

    const auto window = [](const QString &step, const QString &line, const QString &bar,
                           const QString &button = QStringLiteral("Cancel")) {
        return QStringLiteral("window: zelsetup | %1 | %2 | %3 | %4").arg(step, line, bar, button);
    };
    const QString cancelling = QStringLiteral("Cancelling... (disabled)");
    const QString question = "box: question | This is a question. | How should the question be answered? | "
                             "Yes, No | default No";
    const QString notFound = "run_app: Application to run '{target}/missing' not found";
    const QString critical =
        "box: critical | A critical error has occurred. | " + notFound + " | OK | default OK";
    const QString dummyDone = "Dummy: doWork -> Language:en|ParaVector:q|TargetDir:{target}|Question-Answer:";
    const QString dummyUndone = "Dummy: undoWork -> language: 'en|q|";
    const auto copied = [&window](const QString &step) {
        return QStringList{
            window(step, "", "busy"),
            window(step, "copy_file: Directory '{target}/docs' created", "1/3"),
            window(step, "copy_file: File '{target}/docs/b.txt' written ", "2/3"),
            window(step, "copy_file: Directory '{target}' present", "3/3"),
            // The pass counts its own level on top of the total; the bar stays full.
            window(step, "copy_file: File '{target}/a.txt' written ", "3/3"),
        };
    };
    const QString complete = "Installation complete.";
    const QString rolledBack = "The installation failed; everything was rolled back.";
    const QString cancelled = "The installation was cancelled.";
    const QString incomplete = "The installation failed and could not be rolled back completely.";
    const auto finalBox = [](const QString &icon, const QString &headline, const QString &details) {
        return QStringLiteral("box: %1 | zelsetup | %2 | %3 | OK | default OK").arg(icon, headline, details);
    };

    QTest::newRow("complete") << copyStep + ',' + questionStep << QString()
                              << QStringList{"box: question", "y", "box: information", "Return"} << 0
                              << copied("Step 1 of 2: ZelSetupCopyFiles") +
                                     QStringList{
                                         window("Step 2 of 2: ZelSetupPluginDummy", "", "busy"),
                                         question,
                                         window("Step 2 of 2: ZelSetupPluginDummy", dummyDone + "Yes|",
                                                "1/1"),
                                         window(complete, "", "1/1", "no button"),
                                         "box: information | zelsetup | " + complete + " | OK | default OK",
                                     }
                              << QString();
    QTest::newRow("step failed")
        << questionStep + ',' + failingStep << QString()
        << QStringList{"box: question", "n", "box: critical", "Return", "box: warning", "Return"} << 1
        << QStringList{
               window("Step 1 of 2: ZelSetupPluginDummy", "", "busy"),
               question,
               window("Step 1 of 2: ZelSetupPluginDummy", dummyDone + "No|", "1/1"),
               window("Step 2 of 2: ZelSetupStartApp", "", "busy"),
               window("Step 2 of 2: ZelSetupStartApp", "[failed] " + notFound, "1/1"),
               critical,
               window("Rolling back: ZelSetupStartApp", "", "busy"),
               window("Rolling back: ZelSetupPluginDummy", "", "busy"),
               window("Rolling back: ZelSetupPluginDummy", dummyUndone, "1/1"),
               window(rolledBack, "", "1/1", "no button"),
               finalBox("warning", rolledBack,
                        "result: step 2 (ZelSetupStartApp) failed with code -11207; "
                        "everything rolled back (exit 1)"),
           } << "[failed] " + notFound + "\n! A critical error has occurred.\n  " + notFound +
                    "\nzelsetup: step 2 (ZelSetupStartApp) failed with code -11207; rolling back\n"
                    "zelsetup: result: step 2 (ZelSetupStartApp) failed with code -11207; everything rolled back "
                    "(exit 1)\n";
    // The key waits while the step runs and is taken when it has ended.
    QTest::newRow("cancelled in the window")
        << waitingStep + ',' + questionStep << QString()
        << QStringList{"Step 1 of 2: ZelSetupStartApp |  | busy", "window:Escape", "", "touch:{target}/go",
                       "box: warning", "Return"}
        << 3
        << QStringList{
               window("Step 1 of 2: ZelSetupStartApp", "", "busy"),
               window("Step 1 of 2: ZelSetupStartApp", "run_app: Application to run '/bin/sh' executed",
                      "1/1", cancelling),
               window("Rolling back: ZelSetupStartApp", "", "busy", cancelling),
               window(cancelled, "", "busy", "no button"),
               finalBox("warning", cancelled,
                        "result: cancelled after step 1 of 2; everything rolled back (exit 3)"),
           } << "zelsetup: cancelled after step 1 (ZelSetupStartApp); rolling back\n"
                "zelsetup: result: cancelled after step 1 of 2; everything rolled back (exit 3)\n";
    // Nobody may be there to click: the cancel answers the box with what changes the least.
    QTest::newRow("signal while a question is open")
        << questionStep + ',' + copyStep << QString()
        << QStringList{"box: question", "SIGINT", "box: warning", "Return"} << 3
        << QStringList{
               window("Step 1 of 2: ZelSetupPluginDummy", "", "busy"),
               question,
               window("Step 1 of 2: ZelSetupPluginDummy", dummyDone + "No|", "1/1", cancelling),
               window("Rolling back: ZelSetupPluginDummy", "", "busy", cancelling),
               window("Rolling back: ZelSetupPluginDummy", dummyUndone, "1/1", cancelling),
               window(cancelled, "", "1/1", "no button"),
               finalBox("warning", cancelled,
                        "result: cancelled after step 1 of 2; everything rolled back (exit 3)"),
           } << "zelsetup: cancelled after step 1 (ZelSetupPluginDummy); rolling back\n"
                "zelsetup: result: cancelled after step 1 of 2; everything rolled back (exit 3)\n";
    QTest::newRow("roll-back incomplete")
        << copyStep + ',' + replaceByDirectory + ',' + failingStep << QString()
        << QStringList{"box: critical", "Return", "box: critical", "Return"} << 4
        << copied("Step 1 of 3: ZelSetupCopyFiles") +
               QStringList{
                   window("Step 2 of 3: ZelSetupStartApp", "", "busy"),
                   window("Step 2 of 3: ZelSetupStartApp", "run_app: Application to run '/bin/sh' executed",
                          "1/1"),
                   window("Step 3 of 3: ZelSetupStartApp", "", "busy"),
                   window("Step 3 of 3: ZelSetupStartApp", "[failed] " + notFound, "1/1"),
                   critical,
                   window("Rolling back: ZelSetupStartApp", "", "busy"),
                   window("Rolling back: ZelSetupCopyFiles", "", "busy"),
                   window("Rolling back: ZelSetupCopyFiles",
                          "copy_file: File '{target}/a.txt' successfully restored", "2/3"),
                   window("Rolling back: ZelSetupCopyFiles",
                          "[failed] copy_file: File '{target}/docs/b.txt' not removed", "1/3"),
                   window("Rolling back: ZelSetupCopyFiles",
                          "[failed] copy_file: Directory '{target}/docs' not removed", "0/3"),
                   window(incomplete, "", "0/3", "no button"),
                   finalBox(
                       "critical", incomplete,
                       "Not restored:\\nZelSetupCopyFiles: copy_file: File '{target}/docs/b.txt' not "
                       "removed (someone else's file stands there now)\\nZelSetupCopyFiles: copy_file: "
                       "Directory '{target}/docs' not removed (Directory not empty)\\n\\n"
                       "result: step 3 (ZelSetupStartApp) failed with code -11207; roll-back incomplete, "
                       "2 not restored (exit 4)"),
               }
        << incompleteRollBackErrors;
    // The final message names the backup that keeps what could not be put back.
    QTest::newRow("replaced file not restored")
        << copyStep + ',' + obstacleStep("a.txt") << QString() << QStringList{"box: critical", "Return"} << 4
        << copied("Step 1 of 2: ZelSetupCopyFiles") +
               QStringList{
                   window("Step 2 of 2: ZelTestAuthorStep", "", "busy"),
                   window("Step 2 of 2: ZelTestAuthorStep", "author: made the directory {target}/a.txt",
                          "1/1"),
                   window("Rolling back: ZelTestAuthorStep", "", "busy"),
                   window("Rolling back: ZelSetupCopyFiles", "", "busy"),
                   window("Rolling back: ZelSetupCopyFiles",
                          "[failed] copy_file: File '{target}/a.txt' not restored", "2/3"),
                   window("Rolling back: ZelSetupCopyFiles",
                          "copy_file: File '{target}/docs/b.txt' successfully removed", "1/3"),
                   window("Rolling back: ZelSetupCopyFiles",
                          "copy_file: Directory '{target}/docs' successfully removed", "0/3"),
                   window(incomplete, "", "0/3", "no button"),
                   finalBox(
                       "critical", incomplete,
                       "Not restored:\\nZelSetupCopyFiles: copy_file: File '{target}/a.txt' not restored "
                       "(Is a directory; its old contents stay in '{backup}')\\n\\nresult: step 2 "
                       "(ZelTestAuthorStep) "
                       "failed with code 7; roll-back incomplete, 1 not restored (exit 4)"),
               }
        << "zelsetup: step 2 (ZelTestAuthorStep) failed with code 7; rolling back\n[failed] copy_file: "
           "File '{target}/a.txt' not restored\nzelsetup: roll-back incomplete; not restored:\nzelsetup:  "
           " ZelSetupCopyFiles: copy_file: File '{target}/a.txt' not restored (Is a directory; its old "
           "contents stay in '{backup}')\nzelsetup: result: step 2 (ZelTestAuthorStep) failed with code 7; "
           "roll-back "
           "incomplete, 1 not restored (exit 4)\n";
    // An unattended run waits for no click, at the end neither.
    QTest::newRow("unattended") << questionStep << QStringLiteral("yes") << QStringList{} << 0
                                << QStringList{
                                       window("Step 1 of 1: ZelSetupPluginDummy", "", "busy"),
                                       window("Step 1 of 1: ZelSetupPluginDummy", dummyDone + "Yes|", "1/1"),
                                       window(complete, "", "1/1", "no button"),
                                   } << QString();
    // Someone who started the setup from a desktop sees no standard error.
    QTest::newRow("refused")
        << QByteArray(R"({"plugin": "ZelSetupCopyFiles", "parameters": ["a", "b", "c", "d"]})") << QString()
        << QStringList{"box: critical", "Return"} << 2
        << QStringList{"box: critical | zelsetup | The installation did not start; nothing was changed. | "
                       "{dir}/setup.json: line 1: step 1: ZelSetupCopyFiles takes at most 3 "
                       "parameters, not 4 | OK | default OK"}
        << "zelsetup: {dir}/setup.json: line 1: step 1: ZelSetupCopyFiles takes at most 3 "
           "parameters, not 4\n";
}

void tst_ZelSetup::gui()
{
    QFETCH(QByteArray, steps);
    QFETCH(QString, answer);
    QFETCH(QStringList, actions);
    QFETCH(int, exitCode);
    QFETCH(QStringList, shown);
    QFETCH(QString, errors);

    const QString missingTool = zeltest::missingTool({"Xvfb", "xdotool"});
    if (!missingTool.isEmpty())
        QSKIP(qPrintable(missingTool + QStringLiteral(" is not installed; the window is shown on Xvfb and "
                                                      "answered through xdotool")));
    zeltest::XServer x;
    QString error;
    QVERIFY2(x.start(&error), qPrintable(error));
    Installation installation;
    QVERIFY(installation.addAuthorsPlugin());
    const zeltest::TreeSnapshot before =
        zeltest::TreeSnapshot::take(installation.target(), installation.tempDir());

    actions.replaceInStrings(QStringLiteral("{target}"), installation.target());
    QTemporaryDir logDir;
    const QString logFile = logDir.filePath(QStringLiteral("gui.log"));
    const GuiRun run =
        runGui(x, installation, installation.arguments(steps, answer) << QStringLiteral("--log") << logFile,
               actions);

    shown.replaceInStrings(QStringLiteral("{target}"), installation.target());
    shown.replaceInStrings(QStringLiteral("{dir}"), installation.setup.path());
    shown.replaceInStrings(QStringLiteral("{backup}"), onlyBackup(installation.tempDir()));
    errors.replace(QStringLiteral("{dir}"), installation.setup.path());
    errors.replace(QStringLiteral("{target}"), installation.target());
    errors.replace(QStringLiteral("{backup}"), onlyBackup(installation.tempDir()));
    // Joined, so that a failure shows both in full.
    QCOMPARE(run.shown.join(QLatin1Char('\n')), shown.join(QLatin1Char('\n')));
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.errors, errors);
    // The window lists what the terminal says.
    QCOMPARE(run.history.join(QLatin1Char('\n')), run.lines.join(QLatin1Char('\n')));
    // The log has each question and the answer given in its box, as a run at a terminal does.
    QStringList logged = fileLines(logFile);
    for (QString &line : logged)
        line = line.section(QLatin1Char(' '), 1);
    for (const QString &line : run.lines) {
        if (line.startsWith(QLatin1String("? ")))
            QVERIFY2(logged.contains(QStringLiteral("question: ") + line.mid(2)),
                     qPrintable(logged.join('\n')));
        if (line.startsWith(QLatin1String("  answered: "))) {
            const QString answer = QStringLiteral("answer: ") + line.mid(12).section(QLatin1Char(' '), 0, 0);
            QVERIFY2(std::any_of(logged.begin(), logged.end(),
                                 [&](const QString &entry) { return entry.startsWith(answer); }),
                     qPrintable(logged.join('\n')));
        }
    }
    if (exitCode != 0 && exitCode != 4)
        ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(installation.target(), installation.tempDir()), before,
                          zeltest::everythingKept);
}

// ---- The state of runs ------------------------------------------------------------------------

namespace {

// Runs a shell command as root, {nobody} in it standing for the command line that runs what
// follows as the unprivileged user; empty when it exited with 0.
QString prepareWith(const QString &command)
{
    QString text = command;
    text.replace(QStringLiteral("{nobody}"), zeltest::unprivilegedPrefix().join(QLatin1Char(' ')));
    return zeltest::runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), text});
}

// Permission bits of a path, links not followed.
unsigned modeOf(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

// The --target of arguments replaced by target.
QStringList withTarget(QStringList arguments, const QString &target)
{
    arguments[arguments.indexOf(QStringLiteral("--target")) + 1] = target;
    return arguments;
}

} // namespace

// What a roll-back trusts lives in the state directory: one that is not the user's own, that
// others may change, or that another user could redirect, is refused before anything runs,
// naming it. One that is missing is made for the user alone, one that others may read is
// narrowed to the user, and a link of the user's (or root's) own is followed.
void tst_ZelSetup::stateDirectoryIsTheUsersAlone_data()
{
    QTest::addColumn<QString>("prepare"); // shell commands; {d}: the test's folder
    QTest::addColumn<QString>("state");   // --state-dir
    QTest::addColumn<QString>("refusal"); // on standard error; empty when the run goes ahead
    QTest::addColumn<QString>("real");    // where the state then is

    const QString cannot = QStringLiteral("zelsetup: the state directory '%1' cannot be used: ");
    QTest::newRow("shared, everyone may write")
        << "mkdir -m 1777 {d}/shared"
        << "{d}/shared" << cannot.arg("{d}/shared") + "other users may change it"
        << "";
    QTest::newRow("another user's") << "mkdir {d}/theirs && chown 65534:65534 {d}/theirs"
                                    << "{d}/theirs" << cannot.arg("{d}/theirs") + "it belongs to another user"
                                    << "";
    QTest::newRow("inside another user's")
        << "mkdir {d}/theirs && chown 65534:65534 {d}/theirs"
        << "{d}/theirs/state" << cannot.arg("{d}/theirs/state") + "'{d}/theirs': it belongs to another user"
        << "";
    QTest::newRow("a link another user planted in a shared directory")
        << "mkdir -m 1777 {d}/shared && mkdir -m 700 {d}/root-only && {nobody} ln -s {d}/root-only "
           "{d}/shared/state"
        << "{d}/shared/state" << cannot.arg("{d}/shared/state") + "it is a symbolic link"
        << "";
    QTest::newRow("a file") << "touch {d}/file"
                            << "{d}/file" << cannot.arg("{d}/file") + "Not a directory"
                            << "";
    QTest::newRow("missing: made for the user alone") << ""
                                                      << "{d}/new/state"
                                                      << ""
                                                      << "{d}/new/state";
    QTest::newRow("root's own, others may read it: narrowed") << "mkdir -m 755 {d}/open"
                                                              << "{d}/open"
                                                              << ""
                                                              << "{d}/open";
    QTest::newRow("a link of root's own is followed") << "mkdir -m 700 {d}/real && ln -s real {d}/link"
                                                      << "{d}/link"
                                                      << ""
                                                      << "{d}/real";
}

void tst_ZelSetup::stateDirectoryIsTheUsersAlone()
{
    QFETCH(QString, prepare);
    QFETCH(QString, state);
    QFETCH(QString, refusal);
    QFETCH(QString, real);
    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const zeltest::KernelProtectionsOff unprotected;
    if (const QString on = unprotected.stillOn(); !on.isEmpty())
        qInfo("cannot switch off %s: the defence is shown with them on", qPrintable(on));

    Installation installation;
    QTemporaryDir dir;
    // nobody must reach the shared folder below it.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther |
                                                  QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    for (QString *text : {&prepare, &state, &refusal, &real})
        text->replace(QStringLiteral("{d}"), dir.path());
    if (!prepare.isEmpty()) {
        const QString failure = prepareWith(prepare);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    const zeltest::TreeSnapshot before = installation.targetSnapshot();

    const Run run = installation.setup.run(
        installation.arguments(copyStep) + QStringList{"--state-dir", state}, installation.environment());

    if (!refusal.isEmpty()) {
        QCOMPARE(run.errors, refusal + QLatin1Char('\n'));
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.lines, QStringList());
        ZEL_COMPARE_TREES(installation.targetSnapshot(), before, zeltest::everythingKept);
        return;
    }
    QCOMPARE(run.errors, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(modeOf(real), 0700u);
    QCOMPARE(QFileInfo(real).ownerId(), ::geteuid());
    QCOMPARE(zeltest::stateEntries(real), QStringList());
}

// A state directory that is the user's own but cannot take the run's record (full, or on a file
// system mounted read-only) is refused before the first step, naming it and the reason.
void tst_ZelSetup::stateDirectoryThatCannotHoldARun_data()
{
    QTest::addColumn<QString>("options"); // of the tmpfs mounted there
    QTest::addColumn<bool>("fill");
    QTest::addColumn<QString>("refusal"); // {s}: the state directory
    QTest::newRow("full") << "size=4k,mode=700" << true
                          << "zelsetup: cannot write the run's record in '{s}': No space left on device";
    QTest::newRow("read-only") << "size=4k,mode=700,ro" << false
                               << "zelsetup: cannot lock '{s}/zelsetup.lock': Read-only file system";
}

void tst_ZelSetup::stateDirectoryThatCannotHoldARun()
{
    QFETCH(QString, options);
    QFETCH(bool, fill);
    QFETCH(QString, refusal);
    Installation installation;
    const QString state = installation.setup.path(QStringLiteral("state"));
    const zeltest::TmpfsMount mount(state, options);
    if (!mount.failure().isEmpty())
        QSKIP(qPrintable(mount.failure()));
    if (fill)
        QVERIFY(zeltest::writeFiller(state + QStringLiteral("/filler")));
    const zeltest::TreeSnapshot before = installation.targetSnapshot();

    const Run run = installation.setup.run(
        installation.arguments(copyStep) + QStringList{"--state-dir", state}, installation.environment());

    QCOMPARE(run.errors, refusal.replace(QStringLiteral("{s}"), state) + QLatin1Char('\n'));
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.lines, QStringList());
    ZEL_COMPARE_TREES(installation.targetSnapshot(), before, zeltest::everythingKept);
}

// A journal that another user plants in the shared temporary directory, naming a file only root
// may write as one to put back from a file of theirs, is never read: recover reads the user's own
// state directory, and a shared one is refused. The file stays exactly as it was.
void tst_ZelSetup::plantedJournalIsNeverRead()
{
    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const zeltest::KernelProtectionsOff unprotected;
    Installation installation;
    QTemporaryDir shared;
    QVERIFY(prepareWith(QStringLiteral("chmod 1777 '%1'").arg(shared.path())).isEmpty());
    const QString victim = installation.target() + QStringLiteral("/secret");
    installation.writeTarget(QStringLiteral("secret"), "root's own\n");
    QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0600), 0);

    // What the attacker writes: a whole journal of a "moved" entry of the victim, with every
    // identity it needs, under the names of today's journals and of the journals of old.
    JournalEntry entry{QString(JournalKind::Moved), victim, shared.filePath(QStringLiteral("evil.Tmp"))};
    entry.sequence = 7;
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(installation.target()).constData(), &st), 0);
    entry.guard.directoryId = Platform::FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    QCOMPARE(::stat(QFile::encodeName(victim).constData(), &st), 0);
    entry.guard.replacedId = Platform::FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    Platform::ProcessIdentity dead = Platform::currentProcess();
    dead.pid = 1;
    const QByteArray journal = JournalFile::headerRecord(dead, QStringLiteral("ZelSetupCopyFiles")) +
                               JournalFile::stepRecord(6) + JournalFile::entryRecord(entry);
    const QString bytes = QDir(installation.setup.path()).filePath(QStringLiteral("planted"));
    QVERIFY(writeFile(bytes, journal));
    QVERIFY(QFile::setPermissions(bytes, QFile::permissions(bytes) | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(installation.setup.path(),
                                  QFile::permissions(installation.setup.path()) | QFile::ExeOther));
    const QString planted =
        prepareWith(QStringLiteral("{nobody} sh -c \"echo attacker > '%1/evil.Tmp' && "
                                   "mkdir -m 700 '%1/zelsetup-journal-AAAAAAAAAA' && "
                                   "cp '%2' '%1/zelsetup-journal-AAAAAAAAAA/journal' && "
                                   "cp '%2' '%1/zelsetup-1-1-ZelSetupCopyFiles.journal'\"")
                        .arg(shared.path(), bytes));
    QVERIFY2(planted.isEmpty(), qPrintable(planted));
    const zeltest::TreeSnapshot before = installation.targetSnapshot();

    QProcessEnvironment environment = installation.environment();
    environment.insert(QStringLiteral("TMPDIR"), shared.path());
    const Run recovery = installation.setup.run({QStringLiteral("recover")}, environment);
    QCOMPARE(recovery.exitCode, 0);
    QCOMPARE(
        recovery.lines,
        QStringList{
            QStringLiteral("zelsetup: no interrupted installation in '%1'").arg(installation.tempDir())});
    const Run pointed = installation.setup.run(
        {QStringLiteral("recover"), QStringLiteral("--state-dir"), shared.path()}, environment);
    QCOMPARE(pointed.exitCode, 2);
    QCOMPARE(pointed.errors,
             QStringLiteral("zelsetup: the state directory '%1' cannot be used: other users may "
                            "change it\n")
                 .arg(shared.path()));
    ZEL_COMPARE_TREES(installation.targetSnapshot(), before, zeltest::everythingKept);
    QCOMPARE(readFile(victim), QByteArray("root's own\n"));
}

// A killed upgrade leaves its journal and the backup of a file that others may read inside a
// target only root may enter; in the state directory another user reaches neither.
void tst_ZelSetup::stateOfAKilledRunIsPrivate()
{
    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    Installation installation;
    QCOMPARE(::chmod(QFile::encodeName(installation.target()).constData(), 0700), 0);
    QVERIFY2(killedRun(installation, copyStep + ',' + sleepStep, stepTwoOfTwo) > 0,
             "the run ended before the kill");
    const QString backup = onlyBackup(installation);
    QVERIFY(!backup.isEmpty());
    QCOMPARE(readFile(backup), QByteArray("old a\n"));
    const QString journal = journalOf(installation, QStringLiteral("ZelSetupCopyFiles"));
    QCOMPARE(modeOf(QFileInfo(journal).path()), 0700u);
    QCOMPARE(modeOf(journal), 0600u);
    // The state directory itself is the test's, and so not the guard here: the journal's own is.
    QCOMPARE(::chmod(QFile::encodeName(installation.tempDir()).constData(), 0711), 0);
    QVERIFY(!zeltest::runAsUnprivilegedUser(QStringLiteral("/bin/cat"), {backup}).isEmpty());
    QVERIFY(
        !zeltest::runAsUnprivilegedUser(QStringLiteral("/bin/ls"), {QFileInfo(journal).path()}).isEmpty());
    QCOMPARE(::chmod(QFile::encodeName(installation.tempDir()).constData(), 0700), 0);
    const Run recovery = installation.recover();
    QCOMPARE(recovery.lines.last(), QStringLiteral("zelsetup: recovered"));
}

// Two runs at once on one target, one inside the other's or one around it: the second is refused
// before it changes anything, naming the first, with exit 6; the first goes on to its end. A
// directory whose name only begins like the target's is another target, and one named by a link
// to the target is the same one.
void tst_ZelSetup::secondRunOnTheTargetIsRefused_data()
{
    QTest::addColumn<QString>("secondTarget"); // {target}; {dir}: the setup folder, which holds it
    QTest::addColumn<bool>("refused");
    QTest::newRow("the same target") << "{target}" << true;
    QTest::newRow("a folder inside it") << "{target}/docs" << true;
    QTest::newRow("a folder that holds it") << "{dir}" << true;
    QTest::newRow("the target through a link") << "{dir}/via" << true;
    QTest::newRow("a folder whose name begins like it") << "{target}2" << false;
}

void tst_ZelSetup::secondRunOnTheTargetIsRefused()
{
    QFETCH(QString, secondTarget);
    QFETCH(bool, refused);
    Installation installation;
    QVERIFY(QFile::link(installation.target(), installation.setup.path(QStringLiteral("via"))));
    secondTarget.replace(QStringLiteral("{target}"), installation.target())
        .replace(QStringLiteral("{dir}"), installation.setup.path());
    QProcess first;
    QVERIFY(startUntil(first, installation, copyStep + ',' + waitingStep, stepTwoOfTwo));
    const zeltest::TreeSnapshot during = installation.targetSnapshot();

    const Run second = installation.setup.run(withTarget(installation.arguments(copyStep), secondTarget),
                                              installation.environment());

    if (refused) {
        QCOMPARE(second.exitCode, 6);
        QCOMPARE(second.errors,
                 QStringLiteral("zelsetup: another installation is in progress: process %1 installs "
                                "into '%2'\n")
                     .arg(first.processId())
                     .arg(installation.target()));
        QCOMPARE(second.lines, QStringList());
        ZEL_COMPARE_TREES(installation.targetSnapshot(), during, zeltest::everythingKept);
    } else {
        QCOMPARE(second.errors, QString());
        QCOMPARE(second.exitCode, 0);
    }
    QVERIFY(QFile(installation.target() + QStringLiteral("/go")).open(QIODevice::WriteOnly));
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(
        QString::fromUtf8(first.readAllStandardOutput()).endsWith(QLatin1String("installation complete\n")));
    QCOMPARE(readFile(installation.target() + QStringLiteral("/a.txt")), QByteArray("new a\n"));
    QCOMPARE(installation.tempEntries(), QStringList());
}

// recover started in another PID namespace, where the process ids of the host mean nothing, knows
// a run that goes on by the lock it holds, leaves it alone, and the run ends as it would have.
void tst_ZelSetup::recoverInAContainerLeavesALiveRunAlone()
{
    if (!zeltest::runProgram(QStringLiteral("unshare"),
                             {QStringLiteral("--pid"), QStringLiteral("--fork"),
                              QStringLiteral("--mount-proc"), QStringLiteral("true")})
             .isEmpty())
        QSKIP("unshare --pid --fork --mount-proc is not allowed here");
    Installation installation;
    QProcess run;
    QVERIFY(startUntil(run, installation, copyStep + ',' + waitingStep, stepTwoOfTwo));
    const zeltest::TreeSnapshot during = installation.targetSnapshot();

    QProcess recovery;
    recovery.setProcessEnvironment(installation.environment());
    recovery.setStandardInputFile(QProcess::nullDevice());
    recovery.start(QStringLiteral("unshare"),
                   {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                    installation.setup.path(QStringLiteral("zelsetup")), QStringLiteral("recover")});
    QVERIFY(recovery.waitForFinished(30000));
    QCOMPARE(recovery.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(recovery.readAllStandardOutput()),
             QStringLiteral("zelsetup: installation in progress (process %1, ZelSetupCopyFiles): left alone\n"
                            "zelsetup: no interrupted installation in '%2'\n")
                 .arg(run.processId())
                 .arg(installation.tempDir()));
    ZEL_COMPARE_TREES(installation.targetSnapshot(), during, zeltest::everythingKept);

    QVERIFY(QFile(installation.target() + QStringLiteral("/go")).open(QIODevice::WriteOnly));
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(readFile(installation.target() + QStringLiteral("/a.txt")), QByteArray("new a\n"));
    QCOMPARE(installation.tempEntries(), QStringList());
}

// A file a killed run made is deleted, and the user makes another that the file system gives the
// same inode number (ext4 hands freed ones out again): recover takes it for what it is, the user's
// own, and leaves it.
void tst_ZelSetup::reusedInodeIsSomeoneElsesFile()
{
    Installation installation;
    const QString target = installation.setup.path(QStringLiteral("ext4"));
    const zeltest::Ext4Mount mount(target, 16);
    if (!mount.failure().isEmpty())
        QSKIP(qPrintable(mount.failure()));
    QProcess process;
    process.setProcessEnvironment(installation.environment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(installation.setup.path(QStringLiteral("zelsetup")),
                  withTarget(installation.arguments(copyStep + ',' + sleepStep), target));
    QVERIFY(waitForOutput(process, stepTwoOfTwo));
    process.kill();
    QVERIFY(process.waitForFinished(30000));

    const QString made = target + QStringLiteral("/a.txt");
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(made).constData(), &st), 0);
    const ino_t inode = st.st_ino;
    QVERIFY(QFile::remove(made));
    QString mine;
    for (int i = 0; i < 2000 && mine.isEmpty(); ++i) {
        const QString candidate = target + QStringLiteral("/mine%1").arg(i);
        QVERIFY(writeFile(candidate, "the user's own\n"));
        if (::stat(QFile::encodeName(candidate).constData(), &st) == 0 && st.st_ino == inode)
            mine = candidate;
    }
    if (mine.isEmpty())
        QSKIP("the file system gave the inode number to none of 2000 new files");
    QVERIFY(QFile::rename(mine, made));

    const Run recovery = installation.recover();
    QCOMPARE(recovery.exitCode, 4);
    QVERIFY2(
        recovery.lines.contains(
            QStringLiteral("zelsetup: not removed: '%1' (someone else's file stands there now)").arg(made)),
        qPrintable(recovery.lines.join(QLatin1Char('\n'))));
    QCOMPARE(readFile(made), QByteArray("the user's own\n"));
}

// Two runs that replaced the same file were both killed, the second told to go ahead over the
// first: one recover undoes the newer run first and then the older one, and the file is the
// user's again.
void tst_ZelSetup::twoKilledRunsOnOnePathAreRecoveredInOneGo()
{
    Installation installation;
    const zeltest::TreeSnapshot before = installation.snapshot();
    QVERIFY2(killedRun(installation, copyStep + ',' + sleepStep, stepTwoOfTwo) > 0,
             "the first run ended first");
    installation.setup.write(QStringLiteral("payload/a.txt"), "newer a\n");
    QProcess second;
    second.setProcessEnvironment(installation.environment());
    second.setStandardInputFile(QProcess::nullDevice());
    second.start(installation.setup.path(QStringLiteral("zelsetup")),
                 installation.arguments(copyStep + ',' + sleepStep) + QStringList{"--ignore-interrupted"});
    QVERIFY(waitForOutput(second, stepTwoOfTwo));
    second.kill();
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(readFile(installation.target() + QStringLiteral("/a.txt")), QByteArray("newer a\n"));
    QCOMPARE(zeltest::journalFiles(installation.tempDir()).size(), 2);

    checkRecoveredTo(installation, before);
}

// A backup that is a copy on another file system is put back by a copy made under a hidden name,
// which the journal names before the name is made. Killed at any call of that restore, a second
// recover finds the old file in place or puts it there, leaves no hidden copy, and ends well.
void tst_ZelSetup::restoreByCopySurvivesAKillAnywhere_data()
{
    QTest::addColumn<QString>("call");
    for (const char *call : {"pwrite64", "linkat", "renameat", "unlinkat"})
        QTest::newRow(call) << QString::fromLatin1(call);
}

void tst_ZelSetup::restoreByCopySurvivesAKillAnywhere()
{
    QFETCH(QString, call);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace to stop recover at a system call");
    for (int when = 1;; ++when) {
        Installation installation;
        // The target's file system has an inode for the new file but none for a directory of
        // backups beside it: the backup becomes a copy in the state directory, a tmpfs of its own.
        const QString target = installation.setup.path(QStringLiteral("small"));
        const zeltest::TmpfsMount targetMount(target, QStringLiteral("size=1m,nr_inodes=3,mode=755"));
        const zeltest::TmpfsMount stateMount(installation.tempDir(), QStringLiteral("size=1m,mode=700"));
        if (!targetMount.failure().isEmpty() || !stateMount.failure().isEmpty())
            QSKIP(qPrintable(targetMount.failure() + stateMount.failure()));
        QVERIFY(writeFile(target + QStringLiteral("/a.txt"), "old a\n"));
        QCOMPARE(::chown(QFile::encodeName(target + QStringLiteral("/a.txt")).constData(), 1234, 5678), 0);
        QCOMPARE(::chmod(QFile::encodeName(target + QStringLiteral("/a.txt")).constData(), 0640), 0);
        const zeltest::TreeSnapshot before = zeltest::TreeSnapshot::take(target);
        const QByteArray oneFile =
            R"({"plugin": "ZelSetupCopyFiles", "parameters": ["payload/a.txt", "%TargetDir%"]})";
        QProcessEnvironment environment = installation.environment();
        environment.insert(QStringLiteral("ZEL_COPY_WORKERS"), QStringLiteral("0"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(installation.setup.path(QStringLiteral("zelsetup")),
                      withTarget(installation.arguments(oneFile + ',' + sleepStep), target));
        QVERIFY(waitForOutput(process, stepTwoOfTwo));
        process.kill();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(zeltest::backupFiles(installation.tempDir()).size(), 1);
        QVERIFY(zeltest::runProgram(QStringLiteral("mount"),
                                    {QStringLiteral("-o"), QStringLiteral("remount,nr_inodes=100"), target})
                    .isEmpty());

        QProcess stopped;
        stopped.setProcessEnvironment(installation.environment());
        stopped.setStandardInputFile(QProcess::nullDevice());
        stopped.start(QStandardPaths::findExecutable(QStringLiteral("strace")),
                      {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                       QStringLiteral("/dev/null"), QStringLiteral("-e"), QStringLiteral("trace=") + call,
                       QStringLiteral("-e"),
                       QStringLiteral("inject=%1:signal=KILL:when=%2").arg(call).arg(when),
                       installation.setup.path(QStringLiteral("zelsetup")), QStringLiteral("recover")});
        QVERIFY(stopped.waitForFinished(30000));
        const bool killed = stopped.exitStatus() == QProcess::CrashExit || stopped.exitCode() > 128;

        const Run recovery = installation.recover();
        const QString output = recovery.lines.join(QLatin1Char('\n'));
        QVERIFY2(recovery.exitCode == 0,
                 qPrintable(QStringLiteral("killed at %1 %2:\n").arg(call).arg(when) + output));
        ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(target), before, zeltest::everythingKept);
        QCOMPARE(installation.tempEntries(), QStringList());
        if (!killed) {
            QVERIFY2(when > 1, "recover never made that call");
            break;
        }
        QVERIFY2(when < 50, "recover was stopped 50 times and never got through");
    }
}

// A tree deeper than the system takes in one path: the target's files lie below PATH_MAX only
// relative to their directories, as the copy reaches them. A roll-back and a recovery reach them
// the same way and leave nothing.
void tst_ZelSetup::treeDeeperThanAPathReachesIsRolledBack_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("rolled back") << false;
    QTest::newRow("killed, then recovered") << true;
}

void tst_ZelSetup::treeDeeperThanAPathReachesIsRolledBack()
{
    QFETCH(bool, killed);
    Installation installation;
    QString top = installation.target();
    for (int i = 0; i < 12; ++i)
        top += QLatin1Char('/') + QString(240, QLatin1Char('t'));
    QString deep = QStringLiteral("payload/deep");
    for (int i = 0; i < 8; ++i)
        deep += QLatin1Char('/') + QString(200, QLatin1Char('s'));
    installation.setup.write(deep + QStringLiteral("/leaf.txt"), "leaf\n");
    QVERIFY((top + deep).size() > PATH_MAX);
    const zeltest::TreeSnapshot before = installation.snapshot();
    const QByteArray deepCopy =
        R"({"plugin": "ZelSetupCopyFiles", "parameters": ["payload/deep/*", "%TargetDir%", "recursive"]})";

    if (killed) {
        QProcess process;
        process.setProcessEnvironment(installation.environment());
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(installation.setup.path(QStringLiteral("zelsetup")),
                      withTarget(installation.arguments(deepCopy + ',' + sleepStep), top));
        QVERIFY(waitForOutput(process, stepTwoOfTwo));
        process.kill();
        QVERIFY(process.waitForFinished(30000));
        checkRecoveredTo(installation, before);
        return;
    }
    const Run run = installation.setup.run(
        withTarget(installation.arguments(deepCopy + ',' + failingStep), top), installation.environment());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.lines.contains(QStringLiteral("zelsetup: rolled back")), qPrintable(run.lines.join('\n')));
    ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
}

namespace {

// Checks each line of a file against the events' schema, the whole schema and the definition the
// event names, and prints what is wrong, line by line; nothing when all is well.
const char schemaCheck[] = R"(import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
whole = jsonschema.Draft202012Validator(schema)
for number, line in enumerate(open(sys.argv[2], encoding="utf-8"), 1):
    try:
        event = json.loads(line)
    except ValueError as error:
        print("line %d is no JSON: %s" % (number, error))
        continue
    name = event.get("event") if isinstance(event, dict) else None
    if name not in schema["$defs"]:
        print("line %d: no event of the schema: %s" % (number, line.strip()))
        continue
    own = jsonschema.Draft202012Validator({"$ref": "#/$defs/" + name, "$defs": schema["$defs"]})
    for error in own.iter_errors(event):
        print("line %d (%s): %s" % (number, name, error.message))
    if whole.is_valid(event) != own.is_valid(event):
        print("line %d (%s): valid under another event's definition too" % (number, name))
)";

// Why the events cannot be checked against their schema here; empty when they can.
QString schemaCheckUnavailable()
{
    QByteArray output;
    const QString failure = zeltest::runProgram(
        QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import jsonschema")}, &output);
    return failure.isEmpty()
               ? QString()
               : QStringLiteral("python3 with jsonschema (the Debian package python3-jsonschema) checks "
                                "the events against their schema: ") +
                     failure;
}

// What is wrong with lines, each an event, by docs/zelsetup-events.schema.json; empty when nothing is.
QString schemaViolations(const QStringList &lines)
{
    QTemporaryDir dir;
    const QString events = dir.filePath(QStringLiteral("events.jsonl"));
    if (!writeFile(events, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()))
        return QStringLiteral("cannot write %1").arg(events);
    QByteArray output;
    const QString failure = zeltest::runProgram(
        QStringLiteral("python3"),
        {QStringLiteral("-c"), QString::fromLatin1(schemaCheck), QStringLiteral(ZEL_EVENT_SCHEMA), events},
        &output);
    return failure + QString::fromUtf8(output);
}

// The lines as the events they are; an empty object for a line that is no JSON object.
QList<QJsonObject> eventsOf(const QStringList &lines)
{
    QList<QJsonObject> events;
    for (const QString &line : lines)
        events.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return events;
}

// The change events as "action kind path", the path below the target.
QStringList changesOf(const QList<QJsonObject> &events, const QString &target)
{
    QStringList changes;
    for (const QJsonObject &event : events) {
        if (event.value(QStringLiteral("event")) == QStringLiteral("change"))
            changes.append(
                QStringLiteral("%1 %2 %3")
                    .arg(event.value(QStringLiteral("action")).toString(),
                         event.value(QStringLiteral("kind")).toString(),
                         QDir(target).relativeFilePath(event.value(QStringLiteral("path")).toString())));
    }
    return changes;
}

// The events of a kind, without their times.
QList<QJsonObject> eventsNamed(const QList<QJsonObject> &events, const QString &name)
{
    QList<QJsonObject> named;
    for (QJsonObject event : events) {
        if (event.value(QStringLiteral("event")) != name)
            continue;
        event.remove(QStringLiteral("time"));
        named.append(event);
    }
    return named;
}

// Prints on both its outputs, then waits for the file 'go' in the target if told to.
QByteArray talkingStep(bool waitForGo)
{
    return QByteArray(R"({"plugin": "ZelSetupStartApp", "parameters": ["/bin/sh", "%TargetDir%",
        "-c 'echo to standard output; echo to standard error >&2)") +
           (waitForGo ? "; while [ ! -e go ]; do sleep 0.05; done; rm go'\"]}" : "'\"]}");
}

// What every event stream of a command shows: each line an event of the schema, the start first
// with the command line, the end last with the exit code, and what a started program wrote as
// output events, never on standard output itself. arguments: the command line after the program.
void checkEventStream(const QStringList &lines, const QStringList &arguments, const QString &command,
                      const QString &target, int exitCode, bool programTalked)
{
    const QString all = lines.join(QLatin1Char('\n'));
    QCOMPARE(schemaViolations(lines), QString());
    const QList<QJsonObject> events = eventsOf(lines);
    QVERIFY2(events.size() >= 2, qPrintable(all));
    QJsonObject start = events.first();
    start.remove(QStringLiteral("time"));
    QCOMPARE(start,
             QJsonObject({{"event", "start"},
                          {"schema", 1},
                          {"version", ZEL_VERSION},
                          {"command", command},
                          {"arguments", QJsonArray::fromStringList(arguments)},
                          {"target", target.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(target)}}));
    const QJsonObject end = events.last();
    QCOMPARE(end.value(QStringLiteral("event")).toString(), QStringLiteral("end"));
    QCOMPARE(end.value(QStringLiteral("exitCode")).toInt(-1), exitCode);
    QCOMPARE(end.value(QStringLiteral("error")).isNull(), exitCode == 0);
    QCOMPARE(eventsNamed(events, QStringLiteral("end")).size(), 1);
    // A failure report is an error, never a question.
    for (const QJsonObject &question : eventsNamed(events, QStringLiteral("question")))
        QVERIFY2(question.value(QStringLiteral("icon")).toInt() != 3, qPrintable(all));
    if (!programTalked)
        return;
    QStringList output;
    for (const QJsonObject &line : eventsNamed(events, QStringLiteral("output")))
        output.append(line.value(QStringLiteral("stream")).toString() + QLatin1Char(' ') +
                      line.value(QStringLiteral("text")).toString());
    output.sort();
    QCOMPARE(output, QStringList({"stderr to standard error", "stdout to standard output"}));
}

} // namespace

// --json: every line a run writes on standard output is an event of the documented schema, for
// every way a run ends, with a started program that prints on both of its outputs: what it
// prints comes as output events, and itself on standard error. The changes come from the
// plug-ins' journals, and the end says whether the disk differs from before.
void tst_ZelSetup::jsonRunEventsFollowTheSchema_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QString>("answer");       // empty: no --answer
    QTest::addColumn<QString>("cancelSignal"); // sent once the program has talked: "SIGTERM"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QStringList>("changes"); // "action kind path below the target"
    QTest::addColumn<QString>("error");       // the end's, {target}, {dir} the setup folder; empty: null

    const QStringList made{"created mkpath docs", "created copied docs/b.txt", "replaced moved a.txt"};
    const QStringList undone{"restored moved a.txt", "removed copied docs/b.txt", "removed mkpath docs"};
    const QString notFound =
        QStringLiteral("step 4 (ZelSetupStartApp) failed with code -11207: run_app: Application to run "
                       "'{target}/missing' not found");
    QTest::newRow("success") << copyStep + ',' + talkingStep(false) + ',' + linkStep << "yes-to-all"
                             << QString() << 0 << true << made + QStringList{"created created a shortcut.lnk"}
                             << QString();
    QTest::newRow("a step failed") << copyStep + ',' + talkingStep(false) + ',' + linkStep + ',' + failingStep
                                   << "yes-to-all" << QString() << 1 << true
                                   << made +
                                          QStringList{"created created a shortcut.lnk",
                                                      "removed created a shortcut.lnk"} +
                                          undone
                                   << notFound;
    QTest::newRow("cancelled by a signal")
        << copyStep + ',' + talkingStep(true) << "yes-to-all"
        << "SIGTERM" << 3 << true << made + undone << "cancelled: interrupted by a signal (or Ctrl-C)";
    const QByteArray askingCopy = "{\"plugin\": \"ZelSetupCopyFiles\", \"parameters\": [\"payload/\x2a\", "
                                  "\"%TargetDir%\", \"recursive&ask\"]}";
    QTest::newRow("cancelled at a question nobody can answer")
        << talkingStep(false) + ',' + askingCopy << QString() << QString() << 3 << true
        << QStringList{"created mkpath docs", "created copied docs/b.txt", "removed copied docs/b.txt",
                       "removed mkpath docs"}
        << "cancelled: no terminal and no --answer for the question 'File '{target}/a.txt' already exists.'";
    QTest::newRow("roll-back incomplete")
        << copyStep + ',' + talkingStep(false) + ',' + replaceByDirectory + ',' + failingStep << "yes-to-all"
        << QString() << 4 << true << made + QStringList{"restored moved a.txt"}
        << notFound + "; the roll-back is incomplete: 2 not restored";
    QTest::newRow("refused: a mistake in the description")
        << QByteArray(
               R"({"plugin": "ZelSetupCopyFiles", "parameters": ["payload/a.txt", "%TargetDir%", "Ask"]})")
        << "yes-to-all" << QString() << 2 << false << QStringList{}
        << "{dir}/setup.json: line 1: step 1: parameter 3: ZelSetupCopyFiles does not know the option 'Ask' "
           "(known: "
           "recursive, leave, ask, noemptydir, ignoreerr; option words are case-sensitive, joined by &)";
    QTest::newRow("refused: the command line")
        << talkingStep(false) << "maybe" << QString() << 2 << false << QStringList{}
        << "--answer must be yes, yes-to-all, no or no-to-all, not 'maybe'";
}

void tst_ZelSetup::jsonRunEventsFollowTheSchema()
{
    QFETCH(QByteArray, steps);
    QFETCH(QString, answer);
    QFETCH(QString, cancelSignal);
    QFETCH(int, exitCode);
    QFETCH(bool, changed);
    QFETCH(QStringList, changes);
    QFETCH(QString, error);
    if (const QString reason = schemaCheckUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));

    Installation installation;
    const zeltest::TreeSnapshot before = installation.snapshot();
    const QStringList arguments = installation.arguments(steps, answer) << QStringLiteral("--json");
    QProcess process;
    process.setProcessEnvironment(installation.environment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(installation.setup.path(QStringLiteral("zelsetup")), arguments);
    if (!cancelSignal.isEmpty()) {
        QVERIFY(waitForOutput(process, QStringLiteral("\"text\":\"to standard output\"")));
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        QVERIFY(waitForOutput(process, QStringLiteral("\"event\":\"cancelling\"")));
        QVERIFY(QFile(installation.target() + QStringLiteral("/go")).open(QIODevice::WriteOnly));
    }
    QVERIFY(process.waitForFinished(60000));
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString errors = QString::fromUtf8(process.readAllStandardError());

    const bool programRan = exitCode != 2;
    checkEventStream(lines, arguments, QStringLiteral("run"), installation.target(), exitCode, programRan);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(process.exitCode(), exitCode);
    const QList<QJsonObject> events = eventsOf(lines);
    QCOMPARE(changesOf(events, installation.target()), changes);
    QCOMPARE(events.last().value(QStringLiteral("changed")).toBool(!changed), changed);
    QCOMPARE(events.last().value(QStringLiteral("error")).toString(),
             error.replace(QStringLiteral("{target}"), installation.target())
                 .replace(QStringLiteral("{dir}"), installation.setup.path()));
    // The program's own lines are on standard error.
    QCOMPARE(errors.contains(QLatin1String("to standard output\n")), programRan);
    QCOMPARE(errors.contains(QLatin1String("to standard error\n")), programRan);
    if (exitCode == 4)
        QVERIFY2(errors.contains(QLatin1String("zelsetup: roll-back incomplete; not restored:")),
                 qPrintable(errors));
    else if (exitCode == 0)
        QCOMPARE(readFile(installation.target() + QStringLiteral("/a.txt")), QByteArray("new a\n"));
    else
        ZEL_COMPARE_TREES(installation.snapshot(), before, zeltest::everythingKept);
}

namespace {

const QByteArray authorsStep =
    R"({"plugin": "ZelTestAuthorStep", "parameters": ["author.txt", "by the author"]})";

// Prints on both its outputs, then takes long enough for a test to kill zelsetup.
const QByteArray talkingSleepStep = R"({"plugin": "ZelSetupStartApp", "parameters": ["/bin/sh", "",
    "-c 'echo to standard output; echo to standard error >&2; sleep 3'"]})";

} // namespace

// recover --json speaks the same events of the same schema: the installation with its id and
// changes, each change it reverts, the steps it cannot undo, and the end.
void tst_ZelSetup::jsonRecoverEventsFollowTheSchema_data()
{
    QTest::addColumn<bool>("authorsPlugin");  // a step of a plug-in without a journal ran first
    QTest::addColumn<QStringList>("options"); // {id}: the installation's; {elsewhere}: another target
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("changed");

    const QStringList undone{"restored moved a.txt", "removed copied docs/b.txt", "removed mkpath docs"};
    QTest::newRow("recovered") << false << QStringList{} << 0 << undone << true;
    QTest::newRow("a plug-in without a journal") << true << QStringList{} << 4 << undone << true;
    QTest::newRow("--discard") << true << QStringList{"--discard", "{id}", "--answer", "yes"} << 0
                               << QStringList{} << false;
    QTest::newRow("--target of no installation")
        << false << QStringList{"--target", "{elsewhere}"} << 0 << QStringList{} << false;
}

void tst_ZelSetup::jsonRecoverEventsFollowTheSchema()
{
    QFETCH(bool, authorsPlugin);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QStringList, changes);
    QFETCH(bool, changed);
    if (const QString reason = schemaCheckUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));

    Installation installation;
    QVERIFY(installation.addAuthorsPlugin());
    const QString target = installation.target();
    const qint64 pid = killedRun(
        installation, (authorsPlugin ? authorsStep + ',' : QByteArray()) + copyStep + ',' + talkingSleepStep,
        QStringLiteral("to standard output\n"));
    QVERIFY2(pid > 0, "the run ended before the kill");
    const QString id = installationIdOf(installation, QStringLiteral("ZelSetupCopyFiles"));
    const QString elsewhere = installation.setup.path(QStringLiteral("elsewhere"));
    options.replaceInStrings(QStringLiteral("{id}"), id)
        .replaceInStrings(QStringLiteral("{elsewhere}"), elsewhere);
    const zeltest::TreeSnapshot killed = installation.targetSnapshot();

    const QStringList arguments = QStringList{QStringLiteral("recover")} + options
                                  << QStringLiteral("--json");
    const Run recovery = installation.setup.run(arguments, installation.environment());

    checkEventStream(recovery.lines, arguments, QStringLiteral("recover"),
                     options.contains(QStringLiteral("--target")) ? elsewhere : QString(), exitCode, false);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(recovery.exitCode, exitCode);
    const QList<QJsonObject> events = eventsOf(recovery.lines);
    QCOMPARE(changesOf(events, target), changes);
    QCOMPARE(events.last().value(QStringLiteral("changed")).toBool(!changed), changed);
    const QList<QJsonObject> found = eventsNamed(events, QStringLiteral("interrupted"));
    if (options.contains(QStringLiteral("--target"))) {
        QCOMPARE(found.size(), 0);
        ZEL_COMPARE_TREES(installation.targetSnapshot(), killed, zeltest::everythingKept);
        QVERIFY(!journalOf(installation, QStringLiteral("ZelSetupCopyFiles")).isEmpty());
        return;
    }
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().value(QStringLiteral("id")).toString(), id);
    QCOMPARE(found.first().value(QStringLiteral("process")).toInteger(), pid);
    QCOMPARE(found.first().value(QStringLiteral("target")).toString(), target);
    QCOMPARE(found.first().value(QStringLiteral("changes")).toArray().size(), 3);
    QCOMPARE(found.first().value(QStringLiteral("notUndoable")).toArray(),
             authorsPlugin ? QJsonArray{"ZelTestAuthorStep"} : QJsonArray{});
    if (options.contains(QStringLiteral("--discard"))) {
        ZEL_COMPARE_TREES(installation.targetSnapshot(), killed, zeltest::everythingKept);
        QCOMPARE(installation.tempEntries(), QStringList());
        return;
    }
    const QList<QJsonObject> rollback = eventsNamed(events, QStringLiteral("rollback"));
    QCOMPARE(rollback.size(), 1);
    const QJsonArray notUndone =
        authorsPlugin ? QJsonArray{QJsonObject{{"plugin", "ZelTestAuthorStep"}, {"installation", id}}}
                      : QJsonArray{};
    QCOMPARE(rollback.first().value(QStringLiteral("notUndone")).toArray(), notUndone);
    QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("old a\n"));
}

// recover --target works on the installations that touch that target and leaves the others'
// journals alone; --discard ID, after showing what stays changed and a yes, drops one
// installation's journal and backups and keeps its changes, so that the target can be installed
// again. The id is the same in every recovery.
void tst_ZelSetup::recoverIsSteeredByTargetAndDiscard()
{
    Installation installation;
    const QString target = installation.target();
    const QString second = installation.setup.path(QStringLiteral("second"));
    QVERIFY(writeFile(second + QStringLiteral("/a.txt"), "old second\n"));
    const zeltest::TreeSnapshot secondBefore = zeltest::TreeSnapshot::take(second);
    QVERIFY2(killedRun(installation, copyStep + ',' + sleepStep, stepTwoOfTwo) > 0,
             "the run ended before the kill");
    const QString id = installationIdOf(installation, QStringLiteral("ZelSetupCopyFiles"));
    const QString backup = onlyBackup(installation);
    QVERIFY(!backup.isEmpty());
    {
        QProcess process;
        process.setProcessEnvironment(installation.environment());
        process.start(installation.setup.path(QStringLiteral("zelsetup")),
                      withTarget(installation.arguments(copyStep + ',' + sleepStep), second));
        QVERIFY(waitForOutput(process, stepTwoOfTwo));
        process.kill();
        QVERIFY(process.waitForFinished(30000));
    }
    const zeltest::TreeSnapshot killed = installation.targetSnapshot();
    const auto recover = [&](const QStringList &options) {
        return installation.setup.run(QStringList{QStringLiteral("recover")} + options,
                                      installation.environment());
    };

    // The second target alone.
    const Run onlySecond = recover({QStringLiteral("--target"), second});
    QCOMPARE(onlySecond.exitCode, 0);
    QCOMPARE(onlySecond.lines.filter(QStringLiteral("interrupted installation")).size(), 1);
    QVERIFY2(!onlySecond.lines.join(QLatin1Char('\n')).contains(target + QLatin1Char('/')),
             qPrintable(onlySecond.lines.join(QLatin1Char('\n'))));
    QCOMPARE(onlySecond.lines.last(), QStringLiteral("zelsetup: recovered"));
    ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(second), secondBefore, zeltest::everythingKept);
    ZEL_COMPARE_TREES(installation.targetSnapshot(), killed, zeltest::everythingKept);
    QCOMPARE(recover({QStringLiteral("--target"), second}).lines,
             QStringList{QStringLiteral("zelsetup: no interrupted installation of '%1' in '%2'")
                             .arg(second, installation.tempDir())});

    // An id that names nothing, no answer, and no: nothing changes.
    const zeltest::TreeSnapshot state = installation.tempSnapshot();
    const Run unknown = recover({QStringLiteral("--discard"), QStringLiteral("0badc0de")});
    QCOMPARE(unknown.exitCode, 2);
    QCOMPARE(unknown.errors,
             QStringLiteral("zelsetup: no interrupted installation has the id '0badc0de' (the ids: %1)\n")
                 .arg(id));
    const Run unanswered = recover({QStringLiteral("--discard"), id});
    QCOMPARE(unanswered.exitCode, 3);
    QCOMPARE(unanswered.lines.last(),
             QStringLiteral(
                 "zelsetup: no terminal and no --answer: nothing is discarded ('--answer yes' discards it "
                 "unattended)"));
    const Run declined =
        recover({QStringLiteral("--discard"), id, QStringLiteral("--answer"), QStringLiteral("no")});
    QCOMPARE(declined.exitCode, 3);
    QCOMPARE(declined.lines.last(), QStringLiteral("zelsetup: discard declined; nothing changed"));
    ZEL_COMPARE_TREES(installation.tempSnapshot(), state, zeltest::everythingKept);
    ZEL_COMPARE_TREES(installation.targetSnapshot(), killed, zeltest::everythingKept);

    const Run discarded =
        recover({QStringLiteral("--discard"), id, QStringLiteral("--answer"), QStringLiteral("yes")});
    QCOMPARE(discarded.exitCode, 0);
    QCOMPARE(discarded.lines.mid(1),
             QStringList({"zelsetup:   ZelSetupCopyFiles: '" + target +
                              "/a.txt' stays as installed; its old contents in '" + backup + "' are deleted",
                          "zelsetup:   ZelSetupCopyFiles: '" + target + "/docs/b.txt' stays",
                          "zelsetup:   ZelSetupCopyFiles: the directory '" + target + "/docs' stays",
                          "zelsetup: discarded the installation " + id + "; what it changed stays"}));
    // The same installation, by the same id, in every recovery.
    QCOMPARE(discarded.lines.first(), unanswered.lines.first());
    QVERIFY2(discarded.lines.first().endsWith(
                 QStringLiteral("id %1): discarding it keeps what it changed").arg(id)),
             qPrintable(discarded.lines.first()));
    ZEL_COMPARE_TREES(installation.targetSnapshot(), killed, zeltest::everythingKept);
    QCOMPARE(installation.tempEntries(), QStringList());
    const Run again = installation.run(copyStep);
    QCOMPARE(again.exitCode, 0);
}

// A plug-in without a journal (a setup author's own) that ran before the kill is named: nothing
// can undo what it did now, so recover ends incomplete (4) and keeps naming it, and a run over the
// target waits, until the installation is discarded. The start-application step that was running,
// whose roll-back undoes nothing either, is no such step.
void tst_ZelSetup::stepWithoutJournalIsNotUndone()
{
    Installation installation;
    QVERIFY(installation.addAuthorsPlugin());
    const QString target = installation.target();
    const zeltest::TreeSnapshot before = installation.targetSnapshot();
    const qint64 pid =
        killedRun(installation, authorsStep + ',' + copyStep + ',' + sleepStep, stepThreeOfThree);
    QVERIFY2(pid > 0, "the run ended before the kill");
    const QString id = installationIdOf(installation, QStringLiteral("ZelSetupCopyFiles"));
    const QString backup = onlyBackup(installation);
    const QString notUndone =
        QStringLiteral("zelsetup: not undone: ZelTestAuthorStep keeps no journal; what its steps "
                       "did stays ('zelsetup recover --discard %1' forgets the installation)")
            .arg(id);
    const QString cannot = QStringLiteral(
        "zelsetup:   ZelTestAuthorStep: keeps no journal: what its steps did cannot be undone");

    const Run recovery = installation.recover();
    QCOMPARE(recovery.exitCode, 4);
    QCOMPARE(recovery.lines,
             QStringList(
                 {QStringLiteral("zelsetup: interrupted installation (process %1, id %2): 3 changes to undo")
                      .arg(pid)
                      .arg(id),
                  "zelsetup:   ZelSetupCopyFiles: put back '" + target + "/a.txt' from '" + backup + "'",
                  "zelsetup:   ZelSetupCopyFiles: remove '" + target + "/docs/b.txt'",
                  "zelsetup:   ZelSetupCopyFiles: remove the directory '" + target + "/docs' if it is empty",
                  cannot, "zelsetup: restored '" + target + "/a.txt'",
                  "zelsetup: removed '" + target + "/docs/b.txt'", "zelsetup: removed '" + target + "/docs'",
                  notUndone, "zelsetup: recovery incomplete, 0 not restored, 1 not undone (exit 4)"}));
    zeltest::TreeSnapshot expected = before;
    expected.insert(QStringLiteral("author.txt"),
                    installation.targetSnapshot().value(QStringLiteral("author.txt")));
    ZEL_COMPARE_TREES(installation.targetSnapshot(), expected, zeltest::everythingKept);

    // Until it is discarded, the installation waits.
    QCOMPARE(installation.run(copyStep).exitCode, 2);
    const Run second = installation.recover();
    QCOMPARE(second.exitCode, 4);
    QCOMPARE(
        second.lines,
        QStringList(
            {QStringLiteral("zelsetup: interrupted installation (process %1, id %2): 0 changes to undo")
                 .arg(pid)
                 .arg(id),
             cannot, notUndone, "zelsetup: recovery incomplete, 0 not restored, 1 not undone (exit 4)"}));
    const Run discarded = installation.setup.run({QStringLiteral("recover"), QStringLiteral("--discard"), id,
                                                  QStringLiteral("--answer"), QStringLiteral("yes")},
                                                 installation.environment());
    QCOMPARE(discarded.exitCode, 0);
    QVERIFY2(
        discarded.lines.contains(QStringLiteral("zelsetup:   ZelTestAuthorStep: what its steps did stays")),
        qPrintable(discarded.lines.join(QLatin1Char('\n'))));
    QCOMPARE(installation.tempEntries(), QStringList());
    QCOMPARE(installation.run(copyStep).exitCode, 0);
}

// Each change that a roll-back or a recovery leaves says why, in the system's words, here a
// replaced file whose directory a later step (or the user, after the kill) removed.
void tst_ZelSetup::reasonsInTheLines_data()
{
    QTest::addColumn<bool>("killed"); // and recovered; else the run's own roll-back
    QTest::newRow("the run's roll-back") << false;
    QTest::newRow("recover") << true;
}

void tst_ZelSetup::reasonsInTheLines()
{
    QFETCH(bool, killed);

    Installation installation;
    const QString target = installation.target();
    installation.writeTarget(QStringLiteral("docs/b.txt"), "old b\n");
    const QByteArray removeDocs =
        R"({"plugin": "ZelSetupStartApp", "parameters": ["/bin/rm", "%TargetDir%", "-r docs"]})";
    QString line;
    int exitCode = -1;
    QString errors;
    if (killed) {
        QVERIFY2(killedRun(installation, copyStep + ',' + sleepStep, stepTwoOfTwo) > 0,
                 "the run ended before the kill");
        QVERIFY(QDir(target + QStringLiteral("/docs")).removeRecursively());
        const Run recovery = installation.recover();
        exitCode = recovery.exitCode;
        errors = recovery.lines.join(QLatin1Char('\n'));
        line =
            QStringLiteral(
                "zelsetup: not restored: '%1/docs/b.txt' (its directory is gone); its old contents stay in "
                "'{backup}'")
                .arg(target);
    } else {
        const Run run = installation.run(copyStep + ',' + removeDocs + ',' + failingStep);
        exitCode = run.exitCode;
        errors = run.errors;
        line =
            QStringLiteral(
                "zelsetup:   ZelSetupCopyFiles: copy_file: File '%1/docs/b.txt' not restored (its directory "
                "is gone; its old contents stay in '{backup}')")
                .arg(target);
    }
    QCOMPARE(exitCode, 4);
    const QString backup = onlyBackup(installation);
    QVERIFY(!backup.isEmpty());
    QCOMPARE(readFile(backup), QByteArray("old b\n"));
    line.replace(QStringLiteral("{backup}"), backup);
    QVERIFY2(errors.split(QLatin1Char('\n')).contains(line), qPrintable(errors + "\n---\n" + line));
    QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("old a\n"));
}

// recover takes --target, --discard, --answer, --json and --state-dir; an option of run given to
// recover, or --discard to run, is refused with 2 before anything is looked at.
void tst_ZelSetup::optionsOfTheOtherCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("--gui for recover")
        << QStringList{"recover", "--gui"} << "zelsetup: --gui is an option of run, not of recover\n";
    QTest::newRow("--log for recover") << QStringList{"recover", "--log", "{dir}/log.txt"}
                                       << "zelsetup: --log is an option of run, not of recover\n";
    QTest::newRow("--ignore-interrupted for recover")
        << QStringList{"recover", "--ignore-interrupted"}
        << "zelsetup: --ignore-interrupted is an option of run, not of recover\n";
    QTest::newRow("--discard without its id")
        << QStringList{"recover", "--discard"} << "zelsetup: Missing value after '--discard'.\n";
    QTest::newRow("--discard for run")
        << QStringList{"run", "{dir}/setup.json", "--target", "{dir}/target", "--discard", "0badc0de"}
        << "zelsetup: --discard is an option of recover, not of run\n";
}

void tst_ZelSetup::optionsOfTheOtherCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"),
                R"({"language": "en", "steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["a"]}]})");
    arguments.replaceInStrings(QStringLiteral("{dir}"), setup.path());

    const Run run = setup.run(arguments);

    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errors.startsWith(message), qPrintable(run.errors));
    QCOMPARE(run.lines, QStringList());
    QVERIFY(!QFileInfo::exists(setup.path(QStringLiteral("target"))));
    QVERIFY(!QFileInfo::exists(setup.path(QStringLiteral("log.txt"))));
}

// list, verify and uninstall speak the same channel, by the same schema.
void tst_ZelSetup::jsonEventsOfRecordedInstallationsFollowTheSchema()
{
    if (const QString reason = schemaCheckUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    Installation installation;
    const QString target = installation.target();
    QCOMPARE(installation.run(copyStep + ',' + linkStep).exitCode, 0);
    installation.writeTarget(QStringLiteral("docs/b.txt"), "changed since\n");

    struct Command
    {
        QStringList arguments;
        int exitCode;
        QString event; // one that the command writes
    };
    const QList<Command> commands{
        {{"list", "--json"}, 0, "installation"},
        {{"verify", "--target", target, "--json"}, 7, "difference"},
        {{"uninstall", "--target", target, "--answer", "yes", "--json"}, 0, "kept"},
    };
    for (const Command &command : commands) {
        const Run run = installation.setup.run(command.arguments, installation.environment());
        checkEventStream(run.lines, command.arguments, command.arguments.first(),
                         command.arguments.contains(QStringLiteral("--target")) ? target : QString(),
                         command.exitCode, false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run.exitCode, command.exitCode);
        QVERIFY2(!eventsNamed(eventsOf(run.lines), command.event).isEmpty(),
                 qPrintable(run.lines.join(QLatin1Char('\n'))));
    }
    QCOMPARE(readFile(target + QStringLiteral("/docs/b.txt")), QByteArray("changed since\n"));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a shortcut.lnk")));
}

QTEST_GUILESS_MAIN(tst_ZelSetup)
#include "tst_zelsetup.moc"
