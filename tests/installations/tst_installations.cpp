// The life of an installation through zelsetup: the record a run leaves, list, verify against a
// disk that changed for real, uninstall (what it removes, what it keeps and says so), installing
// again over a recorded target, and an uninstall that is cancelled, fails or is killed anywhere.

#include "files.h"
#include "programs.h"
#include "statefiles.h"
#include "treesnapshot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using zeltest::readFile;
using zeltest::writeFile;

// What one zelsetup process left behind. The defaults stand when the process did not start or did
// not finish in time: exit code -1, not crashed, no output.
struct Run
{
    int exitCode = -1;
    bool crashed = false;
    QStringList lines; // standard output
    QString errors;
    // Filled for text output too: a line that is not a JSON object becomes an empty object, so
    // this list is as long as lines. Read it through eventsOf unless --json was given.
    QList<QJsonObject> events; // with --json
};

// The program under test, at the build's own path. Machine has a method of the same name that
// hides it, which is why the method writes ::zelsetup.
const QString zelsetup = QStringLiteral(ZEL_SETUP_DIR "/zelsetup");

// A setup folder with a payload, a target that holds files of its own before, and a state
// directory of the test's own.
class Machine
{
public:
    // a.txt stands both in the target and in the payload, with different bytes, so an installation
    // has to replace it. own/notes.txt has no counterpart in the payload and must come through
    // every test untouched.
    Machine()
    {
        QDir().mkpath(state());
        QDir().mkpath(target() + QStringLiteral("/own"));
        QVERIFY(writeFile(target() + QStringLiteral("/own/notes.txt"), "the user's\n"));
        QVERIFY(writeFile(target() + QStringLiteral("/a.txt"), "old a\n"));
        writePayload(QStringLiteral("a.txt"), "new a\n");
        writePayload(QStringLiteral("bin/tool.sh"), "#!/bin/sh\necho tool\n");
        writePayload(QStringLiteral("docs/b.txt"), "b\n");
        writePayload(QStringLiteral("docs/deep/c.txt"), "c\n");
        // Owner 4+2+1 = 7, group 0, other 4+1 = 5: mode 0705. An unusual mode shows that the
        // installation carries the mode over; the verify and uninstall tests expect "installed
        // 0705" in their messages, so change them together.
        QFile::setPermissions(setup(QStringLiteral("payload/bin/tool.sh")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                  QFile::ExeOther);
    }

    // An empty name gives the temporary directory itself, which recordsAreTheUsersAlone uses to
    // open it to other users.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The empty name gives the folder without a trailing slash, so the result can be compared with
    // paths that zelsetup prints.
    QString setup(const QString &name = QString()) const
    {
        return path(QStringLiteral("setup") + (name.isEmpty() ? QString() : QLatin1Char('/') + name));
    }
    // The name is appended as it is, without a check that such a file exists.
    // recordOfAnInstallation uses that to build "path role" strings: target("bin directory") gives
    // the path of bin, a space and the role.
    QString target(const QString &name = QString()) const
    {
        return path(QStringLiteral("target") + (name.isEmpty() ? QString() : QLatin1Char('/') + name));
    }
    // A sibling of the target and not inside it, so a snapshot of the target alone is not
    // disturbed by records coming and going.
    QString state() const { return path(QStringLiteral("state")); }

    void writePayload(const QString &name, const QByteArray &bytes) const
    {
        QVERIFY(writeFile(setup(QStringLiteral("payload/") + name), bytes));
    }

    // Writes the setup description; the default one copies the payload into the target and makes
    // a shortcut to one of its files.
    void writeSetup(const QByteArray &steps = defaultSteps) const
    {
        // The steps are pasted between the brackets unchecked. A caller that adds a step to
        // defaultSteps has to begin it with a comma, as recordOfAnInstallation does.
        QVERIFY(writeFile(setup(QStringLiteral("setup.json")),
                          "{\"language\": \"en\", \"steps\": [" + steps + "]}"));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Keeps the test away from the real state directory of whoever runs it. Processes started
        // without this environment have to name the directory themselves with --state-dir.
        environment.insert(QStringLiteral("ZELSETUP_STATE_DIR"), state());
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        return environment;
    }

    // zelsetup with these arguments, to its end; prefix (strace) runs in front of it.
    Run zelsetup(const QStringList &arguments, const QStringList &prefix = {}) const
    {
        QProcess process;
        QProcessEnvironment environment = this->environment();
        // LeakSanitizer cannot look at a process that strace traces, and fails its exit.
        if (!prefix.isEmpty() && environment.contains(QStringLiteral("ASAN_OPTIONS")))
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                   QStringLiteral(":detect_leaks=0"));
        process.setProcessEnvironment(environment);
        // Standard input has nothing to read, so a question cannot hang the test waiting for
        // someone to type. uninstallAsksFirst counts on there being no terminal here.
        process.setStandardInputFile(QProcess::nullDevice());
        if (prefix.isEmpty())
            process.start(::zelsetup, arguments);
        else
            process.start(prefix.first(), prefix.mid(1) + QStringList{::zelsetup} + arguments);
        // Stays at its defaults if the wait below fails; the destructor of QProcess then kills a
        // process that is still running.
        Run run;
        if (!process.waitForFinished(120000))
            return run;
        // With strace in front this is the status of strace, which ends with the exit code of the
        // program it traced, or by the same signal. The callers can therefore read a traced run
        // like a plain one.
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.exitCode = process.exitCode();
        // Empty pieces are dropped, so lines.last() is the last line printed and not the empty
        // string after the final newline. Blank lines in the output are lost as well.
        run.lines =
            QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.errors = QString::fromUtf8(process.readAllStandardError());
        for (const QString &line : std::as_const(run.lines))
            run.events.append(QJsonDocument::fromJson(line.toUtf8()).object());
        return run;
    }

    // Names the target and answers the questions in advance, since nobody can be asked. Running it
    // again over the same target is allowed and adds another record.
    Run install() const
    {
        return zelsetup({QStringLiteral("run"), setup(QStringLiteral("setup.json")),
                         QStringLiteral("--target"), target(), QStringLiteral("--answer"),
                         QStringLiteral("yes-to-all")});
    }
    // Agrees to the uninstall beforehand. A test about the question itself has to call zelsetup()
    // directly, because this one has already passed --answer yes. The prefix goes through to
    // zelsetup() so that strace can stop the run.
    Run uninstall(const QStringList &options = {}, const QStringList &prefix = {}) const
    {
        return zelsetup(QStringList{QStringLiteral("uninstall"), QStringLiteral("--target"), target(),
                                    QStringLiteral("--answer"), QStringLiteral("yes")} +
                            options,
                        prefix);
    }
    // Picks the installation by its target. To check one record among several for the same target,
    // pass its id to zelsetup() as upgradeThenUninstall does.
    Run verify(const QStringList &options = {}) const
    {
        return zelsetup(QStringList{QStringLiteral("verify"), QStringLiteral("--target"), target()} +
                        options);
    }

    // Takes in the state directory along with the target, for tests that expect an uninstall to
    // have no lasting effect. Tests in which records appear or go call TreeSnapshot::take with the
    // target alone.
    zeltest::TreeSnapshot snapshot() const { return zeltest::TreeSnapshot::take(target(), state()); }
    QStringList records() const { return zeltest::installationRecords(state()); }

    // The copy has to come before the shortcut, which leads to a copied file. The shortcut is
    // asked for as "tool" and stands in the target as tool.lnk.
    static const QByteArray defaultSteps;

private:
    // Deletes the whole tree with the Machine, so no test sees files of another. The methods are
    // const because they change the disk and not this object.
    QTemporaryDir m_dir;
};

// Not a raw string: moc would read the "/*" of the pattern as the start of a comment.
const QByteArray Machine::defaultSteps =
    "{\"plugin\": \"ZelSetupCopyFiles\", \"parameters\": [\"payload/\x2a\", \"%TargetDir%\", \"recursive\"]},"
    R"({"plugin": "ZelSetupSymbolicLink", "parameters": ["%TargetDir%/bin/tool.sh", "%TargetDir%/tool"]})";

// Both streams as one text, for the message of a check that fails.
QString output(const Run &run)
{
    return run.lines.join(QLatin1Char('\n')) + QStringLiteral("\nstderr: ") + run.errors;
}

// The events of one kind, in order.
QList<QJsonObject> eventsOf(const Run &run, const QString &kind)
{
    // An object without an "event" value reads as an empty string and is passed over, so the
    // result for a run without --json is an empty list and not an error.
    QList<QJsonObject> found;
    for (const QJsonObject &event : run.events) {
        if (event.value(QStringLiteral("event")).toString() == kind)
            found.append(event);
    }
    return found;
}

// Empty when strace is not installed; the tests that need it look at this first and skip.
QString strace()
{
    return QStandardPaths::findExecutable(QStringLiteral("strace"));
}

// strace in front of zelsetup, doing what inject says at a system call of it.
QStringList straced(const QString &call, const QString &inject)
{
    // -f follows child processes, and -o /dev/null keeps the trace out of the errors that Run
    // collects. With "renameat2" and "signal=INT:when=4" the last argument is
    // inject=renameat2:signal=INT:when=4, so the fourth such call brings the signal. A
    // comma-separated list of calls works too.
    return {strace(),
            QStringLiteral("-f"),
            QStringLiteral("-qq"),
            QStringLiteral("-o"),
            QStringLiteral("/dev/null"),
            QStringLiteral("-e"),
            QStringLiteral("trace=") + call,
            QStringLiteral("-e"),
            QStringLiteral("inject=%1:%2").arg(call, inject)};
}

} // namespace

// Each test builds a Machine of its own and drives the real program through it, so the tests share
// no state and can run singly or in another order. A slot ending in _data supplies the rows for
// the slot it is named after.
class tst_Installations : public QObject
{
    Q_OBJECT

private slots:
    void recordOfAnInstallation();
    void recordsAreTheUsersAlone();
    void recordLeavesOutWhatALaterStepTookAway();
    void verifyReportsWhatChanged_data();
    void verifyReportsWhatChanged();
    void uninstallRemovesWhatTheInstallationMade();
    void uninstallKeepsWhatTheUserChanged_data();
    void uninstallKeepsWhatTheUserChanged();
    void uninstallAsksFirst();
    void upgradeThenUninstall();
    void uninstallThatIsStoppedIsPutBack_data();
    void uninstallThatIsStoppedIsPutBack();
    void uninstallKilledAnywhereIsRecovered();
    void killedAroundTheRecordIsOneOrTheOther();
};

// A successful run leaves one record: list names it, and it holds every entry the run made.
void tst_Installations::recordOfAnInstallation()
{
    Machine machine;
    // The added step starts a program, whose changes zelsetup cannot know. It adds no entry to the
    // record, but the record must name it under changesNotRecorded.
    machine.writeSetup(Machine::defaultSteps +
                       R"(, {"plugin": "ZelSetupStartApp", "parameters": ["/bin/true"]})");
    const Run installed = machine.install();
    QCOMPARE(installed.exitCode, 0);
    QCOMPARE(machine.records().size(), 1);
    // The record counted above is in the state directory too, yet this list is empty: stateEntries
    // tells what else a run left there, and a finished run must leave nothing.
    QCOMPARE(zeltest::stateEntries(machine.state()), QStringList());

    const Run listed = machine.zelsetup({QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(listed.exitCode, 0);
    const QJsonObject start = listed.events.first();
    QCOMPARE(start.value(QStringLiteral("event")).toString(), QStringLiteral("start"));
    QCOMPARE(start.value(QStringLiteral("schema")).toInt(), 1);
    QCOMPARE(start.value(QStringLiteral("version")).toString(), QStringLiteral(ZEL_VERSION));
    // The arguments come back as the user gave them, without the name of the program.
    QCOMPARE(start.value(QStringLiteral("arguments")).toVariant().toStringList(),
             QStringList({QStringLiteral("list"), QStringLiteral("--json")}));
    // A line that was not JSON is an empty object here, has no time and fails as well, so this
    // also proves that each line of the output is an event.
    for (const QJsonObject &event : listed.events)
        QVERIFY2(QDateTime::fromString(event.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
                     .isValid(),
                 qPrintable(QJsonDocument(event).toJson()));
    const QList<QJsonObject> installations = eventsOf(listed, QStringLiteral("installation"));
    QCOMPARE(installations.size(), 1);
    const QJsonObject installation = installations.first();
    const QString id = installation.value(QStringLiteral("id")).toString();
    // The id that list shows is the file name of the record, which upgradeThenUninstall relies on
    // to get an id without calling list.
    QCOMPARE(machine.records(), QStringList{machine.state() + QStringLiteral("/installations/") + id});
    QCOMPARE(installation.value(QStringLiteral("target")).toString(), machine.target());
    QCOMPARE(installation.value(QStringLiteral("setup")).toString(),
             machine.setup(QStringLiteral("setup.json")));
    // a.txt (replaced), bin, bin/tool.sh, docs, docs/b.txt, docs/deep, docs/deep/c.txt, tool.lnk
    QCOMPARE(installation.value(QStringLiteral("entries")).toInt(), 8);
    QCOMPARE(installation.value(QStringLiteral("changesNotRecorded")).toArray(),
             QJsonArray{QStringLiteral("ZelSetupStartApp")});
    // Taken over the raw bytes of setup.json as lower-case hex, so even a change of white space in
    // the description gives another sum.
    QCOMPARE(installation.value(QStringLiteral("descriptionSha256")).toString().toLatin1(),
             QCryptographicHash::hash(readFile(machine.setup(QStringLiteral("setup.json"))),
                                      QCryptographicHash::Sha256)
                 .toHex());
    QCOMPARE(eventsOf(listed, QStringLiteral("end")).last().value(QStringLiteral("exitCode")).toInt(), 0);

    const Run table = machine.zelsetup({QStringLiteral("list")});
    // The heading and one row for the one installation.
    QCOMPARE(table.lines.size(), 2);
    QVERIFY2(table.lines[0].startsWith(QLatin1String("ID          INSTALLED ")), qPrintable(output(table)));
    QVERIFY2(table.lines[1].startsWith(id + QStringLiteral("  ") +
                                       installation.value(QStringLiteral("installed")).toString()),
             qPrintable(output(table)));
    QVERIFY2(
        table.lines[1].endsWith(
            QStringLiteral("8  %1  %2").arg(machine.target(), machine.setup(QStringLiteral("setup.json")))),
        qPrintable(output(table)));

    // Reads the record from the disk and not through list, which gives just the number of entries
    // and not their roles.
    const QJsonObject record = QJsonDocument::fromJson(readFile(machine.records().first())).object();
    QStringList paths;
    for (const QJsonValue &entry : record.value(QStringLiteral("entries")).toArray())
        paths.append(entry.toObject().value(QStringLiteral("path")).toString() + QLatin1Char(' ') +
                     entry.toObject().value(QStringLiteral("role")).toString());
    // Sorting makes the check independent of the order in the record. A space sorts before a
    // slash, so "bin directory" comes before "bin/tool.sh created"; the expected list has to keep
    // to that.
    paths.sort();
    QCOMPARE(paths, QStringList({machine.target(QStringLiteral("a.txt replaced")),
                                 machine.target(QStringLiteral("bin directory")),
                                 machine.target(QStringLiteral("bin/tool.sh created")),
                                 machine.target(QStringLiteral("docs directory")),
                                 machine.target(QStringLiteral("docs/b.txt created")),
                                 machine.target(QStringLiteral("docs/deep directory")),
                                 machine.target(QStringLiteral("docs/deep/c.txt created")),
                                 machine.target(QStringLiteral("tool.lnk shortcut"))}));

    // A second run of the same setup adds a record of its own.
    QCOMPARE(machine.install().exitCode, 0);
    QCOMPARE(machine.records().size(), 2);
}

// A later step of the same setup takes away a directory an earlier one made, with the files in it,
// and leaves a file of its own at its name: the installation succeeds, and its record holds what
// stands at the end, without the entries that are gone.
void tst_Installations::recordLeavesOutWhatALaterStepTookAway()
{
    Machine machine;
    // The shell deletes docs with its three entries below and then writes a plain file named docs,
    // so one recorded path is still taken, but by something of another type.
    machine.writeSetup(Machine::defaultSteps +
                       R"(, {"plugin": "ZelSetupStartApp", "parameters": ["/bin/sh", "%TargetDir%",
                           "-c 'rm -r docs && echo mine > docs'"]})");
    const Run installed = machine.install();
    QVERIFY2(installed.exitCode == 0, qPrintable(output(installed)));
    // value(0) gives an empty path if there is no record, so the test fails at the comparison and
    // does not stop at an assertion.
    const QJsonObject record = QJsonDocument::fromJson(readFile(machine.records().value(0))).object();
    QStringList paths;
    for (const QJsonValue &entry : record.value(QStringLiteral("entries")).toArray())
        paths.append(entry.toObject().value(QStringLiteral("path")).toString());
    paths.sort();
    // Of the 8 entries of the default steps, docs/b.txt, docs/deep and docs/deep/c.txt are gone,
    // which leaves 5. docs itself remains, because something stands at that path. Roles are not
    // compared here.
    QCOMPARE(
        paths,
        QStringList({machine.target(QStringLiteral("a.txt")), machine.target(QStringLiteral("bin")),
                     machine.target(QStringLiteral("bin/tool.sh")), machine.target(QStringLiteral("docs")),
                     machine.target(QStringLiteral("tool.lnk"))}));
}

// The records and their folder are the installing user's alone: another user can neither read
// one nor list them.
void tst_Installations::recordsAreTheUsersAlone()
{
    // The helper gives the reason why it cannot act as another user, or an empty string if it can.
    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    Machine machine;
    machine.writeSetup();
    QCOMPARE(machine.install().exitCode, 0);
    QCOMPARE(machine.records().size(), 1);
    const QString record = machine.records().first();
    struct stat folder = {};
    struct stat file = {};
    QCOMPARE(
        ::stat(QFile::encodeName(machine.state() + QStringLiteral("/installations")).constData(), &folder),
        0);
    QCOMPARE(::stat(QFile::encodeName(record).constData(), &file), 0);
    // The mask drops the file type: a regular file with mode 0600 has st_mode 0100600, and the
    // type bits would spoil the comparison. 07777 keeps the set-id and sticky bits, so these have
    // to be clear too.
    QCOMPARE(folder.st_mode & 07777, 0700u);
    QCOMPARE(file.st_mode & 07777, 0600u);
    // Even with the state directory open to everyone, the records are not.
    QVERIFY(QFile::setPermissions(machine.state(),
                                  QFile::permissions(machine.state()) | QFile::ReadOther | QFile::ExeOther));
    // QTemporaryDir makes its directory for the owner alone. Left so, the other user would be
    // stopped there, and the checks below would pass whatever the modes of the records were.
    QVERIFY(QFile::setPermissions(machine.path(QString()), QFile::permissions(machine.path(QString())) |
                                                               QFile::ReadOther | QFile::ExeOther));
    QByteArray read;
    // The helper returns an error text, empty on success, so a text that is not empty is what is
    // wanted: the other user's cat has failed.
    QVERIFY(!zeltest::runAsUnprivilegedUser(QStringLiteral("cat"), {record}, &read).isEmpty());
    QCOMPARE(read, QByteArray());
    QVERIFY(!zeltest::runAsUnprivilegedUser(QStringLiteral("ls"),
                                            {machine.state() + QStringLiteral("/installations")}, &read)
                 .isEmpty());
    QProcess asNobody;
    // Started by hand to get at the exit code. The Machine's environment is not set on this
    // process, hence --state-dir. It must fail with exit 2 and print nothing, and not pass off an
    // unreadable folder as an empty list.
    zeltest::startAsUnprivilegedUser(
        asNobody, zelsetup, {QStringLiteral("list"), QStringLiteral("--state-dir"), machine.state()});
    QVERIFY(asNobody.waitForFinished(30000));
    QCOMPARE(asNobody.exitCode(), 2);
    QVERIFY2(asNobody.readAllStandardOutput().isEmpty(), "another user saw what is recorded");
}

// verify as an administrator uses it: nothing to say after the installation; then each kind of
// change made for real, each on its own line and as an event, and exit 7.
void tst_Installations::verifyReportsWhatChanged_data()
{
    // A shell command that runs inside the target. It must touch exactly one recorded entry,
    // because the test expects "1 of 8 entries".
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("line");        // {target}: the target
    QTest::addColumn<QStringList>("aspects"); // of the difference event

    // "b" and a newline are 2 bytes; echo appends "more" and a newline, 5 more, which makes the 7
    // in the message. The redirection writes into the same file, so it still counts as the
    // installed one.
    QTest::newRow("edited") << QStringLiteral("echo more >> docs/b.txt")
                            << QStringLiteral(
                                   "zelsetup: changed '{target}/docs/b.txt': contents (7 bytes, installed 2)")
                            << QStringList{QStringLiteral("contents")};
    // Two copies of the single byte B make 2 bytes, the installed size, so size alone cannot
    // reveal the change. The redirection into docs/b.txt keeps the file itself; a rename over it
    // would be reported as someone else's. The helper file is removed again.
    QTest::newRow("edited, same size")
        << QStringLiteral("printf B > docs/b.txt.new && cat docs/b.txt.new docs/b.txt.new > "
                          "docs/b.txt && rm docs/b.txt.new")
        << QStringLiteral("zelsetup: changed '{target}/docs/b.txt': contents")
        << QStringList{QStringLiteral("contents")};
    QTest::newRow("removed") << QStringLiteral("rm docs/b.txt")
                             << QStringLiteral("zelsetup: missing '{target}/docs/b.txt'")
                             << QStringList{QStringLiteral("missing")};
    QTest::newRow("chmodded") << QStringLiteral("chmod 600 bin/tool.sh")
                              << QStringLiteral(
                                     "zelsetup: changed '{target}/bin/tool.sh': mode 0600 (installed 0705)")
                              << QStringList{QStringLiteral("mode")};
    // Giving a directory away takes root, and the message expects 0:0 as the installed owner, so
    // this row holds only when the test runs as root.
    QTest::newRow("given away")
        << QStringLiteral("chown 65534:65534 docs/deep")
        << QStringLiteral("zelsetup: changed '{target}/docs/deep': owner 65534:65534 (installed 0:0)")
        << QStringList{QStringLiteral("owner")};
    // The bytes are the same, but mv puts a newly made file in place of the installed one, so the
    // difference is which file it is and not what it holds.
    QTest::newRow("written anew by an editor")
        << QStringLiteral("cp docs/b.txt docs/b.swp && mv docs/b.swp docs/b.txt")
        << QStringLiteral(
               "zelsetup: changed '{target}/docs/b.txt': someone else's (another file stands there)")
        << QStringList{QStringLiteral("someone else's")};
    // A difference of type is reported alone: contents are not compared between a directory and a
    // file.
    QTest::newRow("a directory where a file was")
        << QStringLiteral("rm docs/b.txt && mkdir docs/b.txt")
        << QStringLiteral(
               "zelsetup: changed '{target}/docs/b.txt': a directory stands there (installed a file)")
        << QStringList{QStringLiteral("type")};
    // ln -f takes the old link away and makes a new one, so the entry differs in two ways, and
    // both have to stand on the one line and in the one event.
    QTest::newRow("shortcut leads elsewhere")
        << QStringLiteral("ln -sfn /etc/hostname tool.lnk")
        << QStringLiteral(
               "zelsetup: changed '{target}/tool.lnk': someone else's (another link stands there), contents "
               "(leads to '/etc/hostname', installed '{target}/bin/tool.sh')")
        << QStringList{QStringLiteral("someone else's"), QStringLiteral("contents")};
}

void tst_Installations::verifyReportsWhatChanged()
{
    QFETCH(QString, change);
    QFETCH(QString, line);
    QFETCH(QStringList, aspects);

    Machine machine;
    machine.writeSetup();
    QCOMPARE(machine.install().exitCode, 0);
    // Verifying before the change shows that what is reported later comes from the change and not
    // from the installation.
    const Run clean = machine.verify();
    QCOMPARE(clean.exitCode, 0);
    QCOMPARE(clean.lines.size(), 2);
    QVERIFY2(clean.lines[0].startsWith(QStringLiteral("zelsetup: verify installation '")),
             qPrintable(output(clean)));
    QCOMPARE(clean.lines[1], QStringLiteral("zelsetup: result: as installed, 8 entries (exit 0)"));

    // With cd and the command joined by &&, a failed cd keeps the command from running in some
    // other directory. The two-argument arg() replaces both places in one pass, so a percent sign
    // in the path does no harm.
    QCOMPARE(zeltest::runProgram(
                 QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("cd '%1' && %2").arg(machine.target(), change)}),
             QString());
    const Run changed = machine.verify();
    QCOMPARE(changed.exitCode, 7);
    // mid(1) leaves out the heading, which names the installation. Comparing the whole rest proves
    // that no second difference is reported.
    QCOMPARE(changed.lines.mid(1),
             QStringList({QString(line).replace(QLatin1String("{target}"), machine.target()),
                          QStringLiteral("zelsetup: result: 1 of 8 entries not as installed (exit 7)")}));
    // Asked a second time for the events: the first verify changed nothing, so the same single
    // difference has to come back.
    const Run json = machine.verify({QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 7);
    const QList<QJsonObject> differences = eventsOf(json, QStringLiteral("difference"));
    QCOMPARE(differences.size(), 1);
    QCOMPARE(differences.first().value(QStringLiteral("differences")).toVariant().toStringList(), aspects);
    QCOMPARE(eventsOf(json, QStringLiteral("end")).last().value(QStringLiteral("exitCode")).toInt(), 7);
}

// uninstall takes away everything the installation made, newest first, and nothing else: the
// target's own files and folders stay, the replaced file stays as installed and is named.
void tst_Installations::uninstallRemovesWhatTheInstallationMade()
{
    Machine machine;
    machine.writeSetup();
    // Taken before the installation and of the target alone, since the record has its own checks.
    const zeltest::TreeSnapshot before = zeltest::TreeSnapshot::take(machine.target());
    QCOMPARE(machine.install().exitCode, 0);

    const Run uninstalled = machine.uninstall({QStringLiteral("--json")});
    QCOMPARE(uninstalled.exitCode, 0);
    QStringList removed;
    for (const QJsonObject &change : eventsOf(uninstalled, QStringLiteral("change"))) {
        QCOMPARE(change.value(QStringLiteral("action")).toString(), QStringLiteral("removed"));
        removed.append(
            QDir(machine.target()).relativeFilePath(change.value(QStringLiteral("path")).toString()));
    }
    // Newest first: the shortcut of the last step, the files of the copy, then each directory
    // after what it held.
    QCOMPARE(removed.first(), QStringLiteral("tool.lnk"));
    // Index 0 is the shortcut and 1 to 3 are the files, whose order among themselves is left open.
    // Then comes docs/deep at 4, and with docs last, bin is left for 5. The sorted comparison
    // below makes sure that nothing is missing or extra.
    QCOMPARE(removed.mid(4, 1), QStringList{QStringLiteral("docs/deep")});
    QCOMPARE(removed.last(), QStringLiteral("docs"));
    removed.sort();
    QCOMPARE(removed, QStringList({"bin", "bin/tool.sh", "docs", "docs/b.txt", "docs/deep", "docs/deep/c.txt",
                                   "tool.lnk"}));
    const QJsonObject end = eventsOf(uninstalled, QStringLiteral("end")).last();
    QCOMPARE(end.value(QStringLiteral("exitCode")).toInt(), 0);
    QCOMPARE(end.value(QStringLiteral("changed")).toBool(), true);

    // What stood before is there as it was, but for a.txt, which the installation replaced.
    zeltest::TreeSnapshot expected = before;
    // insert overwrites the old entry of a.txt. The new one is built from bytes alone, so the
    // trees are compared by contents.
    expected.insert(QStringLiteral("a.txt"), zeltest::fileEntry("new a\n"));
    ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(machine.target()), expected, zeltest::contentsOnly);
    QCOMPARE(machine.records(), QStringList());
    QCOMPARE(zeltest::stateEntries(machine.state()), QStringList());

    // a.txt still holds the text of the first installation, so this one finds a file there again
    // and replaces it. That is why the result below is once more 7 removed and 1 kept, out of 8
    // entries.
    QCOMPARE(machine.install().exitCode, 0);
    const Run text = machine.uninstall();
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(
        text.lines.contains(QStringLiteral("zelsetup: kept '%1': the installation replaced a file that stood "
                                           "there; it stays as installed")
                                .arg(machine.target(QStringLiteral("a.txt")))),
        qPrintable(output(text)));
    QCOMPARE(text.lines.last(), QStringLiteral("zelsetup: result: uninstalled, 7 removed, 1 kept (exit 0)"));

    // Nothing is recorded any more.
    const Run again = machine.uninstall();
    // The uninstall removed the record, so a target without one gets an exit code of its own, here
    // and from verify.
    QCOMPARE(again.exitCode, 8);
    QCOMPARE(again.lines.last(), QStringLiteral("zelsetup: no installation of '%1' is recorded in '%2'")
                                     .arg(machine.target(), machine.state()));
    QCOMPARE(machine.verify().exitCode, 8);
}

// A file the user changed since the installation is kept and named, with the folders that hold
// it; --force takes it too.
void tst_Installations::uninstallKeepsWhatTheUserChanged_data()
{
    QTest::addColumn<bool>("force");
    QTest::newRow("kept") << false;
    QTest::newRow("--force") << true;
}

void tst_Installations::uninstallKeepsWhatTheUserChanged()
{
    QFETCH(bool, force);
    Machine machine;
    machine.writeSetup();
    QCOMPARE(machine.install().exitCode, 0);
    QVERIFY(writeFile(machine.target(QStringLiteral("docs/deep/c.txt")), "the user's c\n"));
    // Mode 0600 in place of the installed 0705 with the contents unchanged: a change of mode alone
    // must be enough to keep a file.
    QVERIFY(QFile::setPermissions(machine.target(QStringLiteral("bin/tool.sh")),
                                  QFile::ReadOwner | QFile::WriteOwner));

    const Run uninstalled = machine.uninstall(force ? QStringList{QStringLiteral("--force")} : QStringList());
    QCOMPARE(uninstalled.exitCode, 0);
    QStringList kept = [&] {
        QStringList lines;
        for (const QString &line : uninstalled.lines) {
            if (line.startsWith(QLatin1String("zelsetup: kept ")))
                lines.append(line);
        }
        return lines;
    }();
    const QString a =
        QStringLiteral("zelsetup: kept '%1': the installation replaced a file that stood there; it stays "
                       "as installed")
            .arg(machine.target(QStringLiteral("a.txt")));
    // Force overrides changes made by the user, but a.txt stays even so: it replaced a file that
    // stood there before. With the changed files gone, docs and bin are empty and go too.
    if (force) {
        QCOMPARE(kept, QStringList{a});
        QVERIFY(!QFileInfo::exists(machine.target(QStringLiteral("docs"))));
        QVERIFY(!QFileInfo::exists(machine.target(QStringLiteral("bin"))));
        return;
    }
    // The quote that ends a path sorts before a slash, so bin comes before bin/tool.sh and docs
    // before docs/deep; the expected list is in that order.
    kept.sort();
    const auto notEmpty = [&](const char *name) {
        return QStringLiteral("zelsetup: kept '%1': it is not empty")
            .arg(machine.target(QLatin1String(name)));
    };
    // One changed file keeps its whole chain of folders: c.txt keeps docs/deep, which keeps docs,
    // and tool.sh keeps bin. The 13 bytes are the length of the user's line with its newline.
    QCOMPARE(kept,
             QStringList({a, notEmpty("bin"),
                          QStringLiteral("zelsetup: kept '%1': changed since the installation: mode 0600 "
                                         "(installed 0705)")
                              .arg(machine.target(QStringLiteral("bin/tool.sh"))),
                          notEmpty("docs"), notEmpty("docs/deep"),
                          QStringLiteral("zelsetup: kept '%1': changed since the installation: contents (13 "
                                         "bytes, installed 2)")
                              .arg(machine.target(QStringLiteral("docs/deep/c.txt")))}));
    // Removed are tool.lnk and docs/b.txt, the two entries that were unchanged and hold nothing;
    // with the 6 kept, that accounts for all 8.
    QCOMPARE(uninstalled.lines.last(),
             QStringLiteral("zelsetup: result: uninstalled, 2 removed, 6 kept (exit 0)"));
    QCOMPARE(readFile(machine.target(QStringLiteral("docs/deep/c.txt"))), QByteArray("the user's c\n"));
    QVERIFY(!QFileInfo::exists(machine.target(QStringLiteral("docs/b.txt"))));
    // The record goes although six entries stay, so from here on zelsetup no longer knows of them.
    QCOMPARE(machine.records(), QStringList());
}

// Nothing is taken away that nobody agreed to: without a terminal and without --answer, and with
// --answer no, the uninstall changes nothing.
void tst_Installations::uninstallAsksFirst()
{
    Machine machine;
    machine.writeSetup();
    QCOMPARE(machine.install().exitCode, 0);
    const zeltest::TreeSnapshot installed = machine.snapshot();
    // Spelled out because uninstall() would add --answer yes.
    const Run unattended =
        machine.zelsetup({QStringLiteral("uninstall"), QStringLiteral("--target"), machine.target()});
    QCOMPARE(unattended.exitCode, 3);
    QCOMPARE(
        unattended.lines.last(),
        QStringLiteral("zelsetup: result: no terminal and no --answer to ask whether to uninstall; nothing "
                       "changed (exit 3; --answer yes uninstalls unattended)"));
    const Run declined =
        machine.zelsetup({QStringLiteral("uninstall"), QStringLiteral("--target"), machine.target(),
                          QStringLiteral("--answer"), QStringLiteral("no")});
    QCOMPARE(declined.exitCode, 3);
    QCOMPARE(declined.lines.last(),
             QStringLiteral("zelsetup: result: uninstall declined; nothing changed (exit 3)"));
    // Compared once after both refusals, in the strictest way: neither may have touched the target
    // or the state directory.
    ZEL_COMPARE_TREES(machine.snapshot(), installed, zeltest::everythingKept);
    QCOMPARE(machine.records().size(), 1);
}

// A second version over the first: each run has its record, verify of the target is clean, the
// first's record alone sees its files replaced, and one uninstall of the target takes away what
// either made, the target's own files staying.
void tst_Installations::upgradeThenUninstall()
{
    Machine machine;
    machine.writeSetup();
    const zeltest::TreeSnapshot before = zeltest::TreeSnapshot::take(machine.target());
    QCOMPARE(machine.install().exitCode, 0);
    const QString first = QFileInfo(machine.records().first()).fileName();
    // 13 bytes with the newline, against 2 in the first version; the message about the first
    // record names both numbers.
    machine.writePayload(QStringLiteral("docs/b.txt"), "b, version 2\n");
    machine.writePayload(QStringLiteral("docs/new/d.txt"), "d\n");
    // Deleted from the payload and not from the target: the second installation does not copy
    // docs/deep/c.txt, so the first record alone accounts for it, and the uninstall must still
    // find it.
    QVERIFY(QFile::remove(machine.setup(QStringLiteral("payload/docs/deep/c.txt"))));
    QVERIFY(QDir().rmdir(machine.setup(QStringLiteral("payload/docs/deep"))));
    machine.writeSetup();
    QCOMPARE(machine.install().exitCode, 0);
    QCOMPARE(machine.records().size(), 2);

    const Run verified = machine.verify();
    // For b.txt two records disagree. Verified by target, the newer one has to decide, or each
    // upgrade would look like damage.
    QVERIFY2(verified.exitCode == 0, qPrintable(output(verified)));
    // Asked for by id, the first record is held against the disk by itself and has to notice that
    // its b.txt was replaced.
    const Run ofTheFirst = machine.zelsetup({QStringLiteral("verify"), first});
    QCOMPARE(ofTheFirst.exitCode, 7);
    QVERIFY2(ofTheFirst.lines.contains(
                 QStringLiteral("zelsetup: changed '%1': someone else's (another file stands "
                                "there), contents (13 bytes, installed 2)")
                     .arg(machine.target(QStringLiteral("docs/b.txt")))),
             qPrintable(output(ofTheFirst)));
    // The second version, as it is now, verifies; the first does not exist as it was any more.
    QCOMPARE(
        machine.verify({QStringLiteral("--setup"), machine.setup(QStringLiteral("setup.json"))}).exitCode, 0);

    // One call covers both records: docs/deep/c.txt comes from the first installation and
    // docs/new/d.txt from the second, and both have to go.
    const Run uninstalled = machine.uninstall();
    QVERIFY2(uninstalled.exitCode == 0, qPrintable(output(uninstalled)));
    zeltest::TreeSnapshot expected = before;
    expected.insert(QStringLiteral("a.txt"), zeltest::fileEntry("new a\n"));
    ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(machine.target()), expected, zeltest::contentsOnly);
    QCOMPARE(machine.records(), QStringList());
    QCOMPARE(zeltest::stateEntries(machine.state()), QStringList());
}

// An uninstall is a run: a cancel signal, or a removal that fails, puts back everything it had
// taken away, the record too.
void tst_Installations::uninstallThatIsStoppedIsPutBack_data()
{
    QTest::addColumn<QString>("inject");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("last");
    // The signal arrives when three entries are already gone, so there is something to put back. A
    // cancel ends with 3, the same code as a declined uninstall.
    QTest::newRow("SIGINT") << QStringLiteral("signal=INT:when=4") << 3
                            << QStringLiteral(
                                   "zelsetup: result: uninstall cancelled; everything put back (exit 3)");
    // Here the fourth call itself fails with a permission error, and the run ends as a failure,
    // with 1.
    QTest::newRow("a removal fails")
        << QStringLiteral("error=EACCES:when=4") << 1
        << QStringLiteral("zelsetup: result: uninstall failed; everything put back (exit 1)");
}

void tst_Installations::uninstallThatIsStoppedIsPutBack()
{
    QFETCH(QString, inject);
    QFETCH(int, exitCode);
    QFETCH(QString, last);
    if (strace().isEmpty())
        QSKIP("needs strace to stop an uninstall at a system call");
    Machine machine;
    machine.writeSetup();
    QCOMPARE(machine.install().exitCode, 0);
    const zeltest::TreeSnapshot installed = machine.snapshot();

    // Each entry goes by a renameat2 of its own; the fourth is the fourth entry's.
    const Run stopped = machine.uninstall({}, straced(QStringLiteral("renameat2"), inject));
    // strace passes on the exit code of zelsetup, so the code can be checked through it.
    QCOMPARE(stopped.exitCode, exitCode);
    QCOMPARE(stopped.lines.last(), last);
    // The shortcut is the first entry to be taken away, so it is certain to be among those that
    // have to come back by the fourth call.
    QVERIFY2(stopped.lines.contains(
                 QStringLiteral("zelsetup: restored '%1'").arg(machine.target(QStringLiteral("tool.lnk")))),
             qPrintable(output(stopped)));
    ZEL_COMPARE_TREES(machine.snapshot(), installed, zeltest::everythingKept);
    QCOMPARE(machine.records().size(), 1);
    QCOMPARE(machine.verify().exitCode, 0);
}

// Killed at any system call of the uninstall, `zelsetup recover` leaves one of two machines: the
// installation as it was, record and all, or the installation gone with its record.
void tst_Installations::uninstallKilledAnywhereIsRecovered()
{
    if (strace().isEmpty())
        QSKIP("needs strace to stop an uninstall at a system call");
    // Drawn anew each time, so repeated runs of the test try other places. The seed is logged and
    // is part of the failure messages; using the printed number here gives the same calls and
    // counts again.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qInfo("seed %u", seed);
    const QStringList calls{QStringLiteral("renameat2"), QStringLiteral("pwrite64"), QStringLiteral("fsync"),
                            QStringLiteral("unlinkat"), QStringLiteral("rmdir")};
    Machine machine;
    // More files mean more system calls, so more of the random counts below fall within the
    // uninstall and not after its end.
    for (int i = 0; i < 40; ++i)
        machine.writePayload(QStringLiteral("many/f%1.txt").arg(i), QByteArray::number(i));
    machine.writeSetup();
    // A round has to end without an installation, so that the next one can begin with install():
    // either the uninstall went through, or the last line of the loop does it.
    for (int round = 0; round < 6; ++round) {
        QCOMPARE(machine.install().exitCode, 0);
        const zeltest::TreeSnapshot installed = zeltest::TreeSnapshot::take(machine.target());
        const QString call = calls[int(random.bounded(quint32(calls.size())))];
        // The upper bound is not included: 1 to 59.
        const int when = int(random.bounded(1u, 60u));
        const QString where = QStringLiteral("killed at %1 %2 (seed %3)").arg(call).arg(when).arg(seed);
        // The result is ignored on purpose. If the uninstall makes fewer such calls than the
        // count, it is not killed and simply finishes, which the check for an empty record list
        // accepts.
        machine.uninstall({}, straced(call, QStringLiteral("signal=KILL:when=%1").arg(when)));

        const Run recovery = machine.zelsetup({QStringLiteral("recover")});
        QVERIFY2(recovery.exitCode == 0, qPrintable(where + QLatin1Char('\n') + output(recovery)));
        QCOMPARE(zeltest::stateEntries(machine.state()), QStringList());
        // The record decides which of the two outcomes to expect. Without one, the folders that
        // the installation made must be gone; a record missing beside a half-removed tree is the
        // fault this would catch.
        if (machine.records().isEmpty()) {
            QVERIFY2(!QFileInfo::exists(machine.target(QStringLiteral("many"))), qPrintable(where));
            QVERIFY2(!QFileInfo::exists(machine.target(QStringLiteral("docs"))), qPrintable(where));
            continue;
        }
        ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(machine.target()), installed, zeltest::everythingKept);
        QVERIFY2(machine.verify().exitCode == 0, qPrintable(where));
        QCOMPARE(machine.uninstall().exitCode, 0);
    }
}

// Killed while a successful run ends, at each rename from the record's on: either no record and
// a run that recover undoes, or a record and a run that recover only finishes.
void tst_Installations::killedAroundTheRecordIsOneOrTheOther()
{
    if (strace().isEmpty())
        QSKIP("needs strace to stop a run at a system call");
    Machine machine;
    machine.writeSetup();
    const zeltest::TreeSnapshot before = zeltest::TreeSnapshot::take(machine.target());
    // Moves the kill one call further each round until a run gets through, so no number of calls
    // has to be known here.
    for (int when = 1;; ++when) {
        // The same command as install(), spelled out because that takes no prefix.
        const Run run = machine.zelsetup({QStringLiteral("run"), machine.setup(QStringLiteral("setup.json")),
                                          QStringLiteral("--target"), machine.target(),
                                          QStringLiteral("--answer"), QStringLiteral("yes-to-all")},
                                         straced(QStringLiteral("renameat2,fsync,unlinkat"),
                                                 QStringLiteral("signal=KILL:when=%1").arg(when)));
        // A run that timed out has exit code -1 and also counts as killed.
        const bool killed = run.crashed || run.exitCode != 0;
        // Read before recover: it may finish or undo the run, but it must neither add nor drop a
        // record, as the comparison after it shows.
        const QStringList records = machine.records();
        const Run recovery = machine.zelsetup({QStringLiteral("recover")});
        QVERIFY2(recovery.exitCode == 0, qPrintable(output(recovery)));
        QCOMPARE(zeltest::stateEntries(machine.state()), QStringList());
        QCOMPARE(machine.records(), records);
        if (records.isEmpty()) {
            // No record means that the run was undone entirely, down to the old a.txt.
            ZEL_COMPARE_TREES(zeltest::TreeSnapshot::take(machine.target()), before, zeltest::everythingKept);
        } else {
            QVERIFY2(machine.verify().exitCode == 0,
                     qPrintable(QStringLiteral("killed at call %1").arg(when)));
            QCOMPARE(machine.uninstall().exitCode, 0);
            // The uninstall leaves a.txt as installed, so the old text is put back; otherwise the
            // next round would not start from the files in before.
            QVERIFY(writeFile(machine.target(QStringLiteral("a.txt")), "old a\n"));
        }
        // Placed after the checks, so the run that was not killed is checked like the others.
        if (!killed)
            break;
        // Stops a loop that would otherwise go on forever if the run failed for some reason other
        // than the kill.
        QVERIFY2(when < 200, "the run was stopped 200 times and never got through");
    }
}

// Runs with a QCoreApplication, so no display is needed. The include after it brings in moc's
// output, needed here because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(tst_Installations)
#include "tst_installations.moc"
