// The start-application plug-in through the test host: programs started with their working
// directory and command line and waited for, documents opened with the desktop's default
// application, the failures with their log lines, critical messages and results, and the
// current directory of the host process afterwards.

#include "desktopfixture.h"
#include "files.h"
#include "pluginharness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <pthread.h>
#include <signal.h>

namespace {

using zeltest::DesktopFixture;
using zeltest::readFile;
using zeltest::writeExecutable;
using zeltest::writeFile;

std::string host(const QString &text)
{
    return text.toStdString();
}

QString logText(const QString &text, int status)
{
    return formatted(LogLine{1, 1, text, status});
}

QString critical(const QString &text)
{
    return formatted(
        MessageBoxCall{MessageBox::Critical, criticalTitle, text, MessageBox::Ok, MessageBox::Ok});
}

QString executedLine(const QString &program)
{
    return QStringLiteral("run_app: Auszuführende Applikation '") + program + QStringLiteral("' ausgeführt");
}

QString notFoundLine(const QString &program)
{
    return QStringLiteral("run_app: Auszuführende Applikation '") + program +
           QStringLiteral("' nicht gefunden");
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

class tst_StartApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tooFewParameters();
    void startsProgram_data();
    void startsProgram();
    void waitsForProgram();
    void startedProgramGetsDefaultSignalState();
    void opensDocument();
    void failure_data();
    void failure();
    void accessDeniedAsUnprivilegedUser();
    void englishTranslation();

private:
    QString root(const QString &name) const { return m_dir->filePath(name); }
    QString expand(QString text) const { return text.replace(QStringLiteral("{root}"), m_dir->path()); }
    void prepare(PluginHarness &harness) const;

    DesktopFixture m_desktop;
    QString m_savedDirectory;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_StartApp::initTestCase()
{
    // GIO reads the desktop's folders once, at its first use, which is the first document
    // the plug-in opens: the private desktop has to be in force before that.
    QVERIFY(m_desktop.setUp());
}

void tst_StartApp::init()
{
    m_savedDirectory = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());

    // args.sh writes the directory it runs in, then its arguments, one a line, to out.txt.
    const QByteArray args =
        "#!/bin/sh\n{ pwd -P; for argument; do printf '%s\\n' \"$argument\"; done; } > '" +
        QFile::encodeName(root(QStringLiteral("out.txt"))) + "'\n";
    QVERIFY(writeExecutable(root(QStringLiteral("bin/args.sh")), args));
    QVERIFY(writeExecutable(root(QStringLiteral("start/args.sh")), args));
    QVERIFY(writeExecutable(root(QStringLiteral("start/sub/args.sh")), args));
    // Executable, but of no format the system can run.
    QVERIFY(writeExecutable(root(QStringLiteral("bin/garbage")), "neither a script nor a program\n"));
    QVERIFY(writeExecutable(root(QStringLiteral("bin/orphan-script")), "#!/nonexistent/interpreter\n"));
    QVERIFY(QDir().mkpath(root(QStringLiteral("work"))));
    QVERIFY(writeFile(root(QStringLiteral("work/sub")), "a file, not a folder\n"));
    QVERIFY(writeFile(root(QStringLiteral("Notiz") + DesktopFixture::orphanSuffix), "x"));

    QVERIFY(QDir::setCurrent(root(QStringLiteral("start"))));
}

void tst_StartApp::cleanup()
{
    // The plug-in moves the whole process; the next test and the temporary folder's removal
    // must not run inside the folder of this one.
    QDir::setCurrent(m_savedDirectory);
    m_dir.reset();
}

void tst_StartApp::prepare(PluginHarness &harness) const
{
    QVERIFY2(harness.isLoaded(), qPrintable(harness.errorString()));
    harness.translationDir = "/nonexistent";
    harness.targetDir = host(m_dir->path());
}

void tst_StartApp::tooFewParameters()
{
    PluginHarness h(QStringLiteral("ZelSetupStartApp"));
    prepare(h);

    QCOMPARE(h.doWork("de", {}), -11213);

    const QString line = QStringLiteral("run_app: Zu wenig Parameter.");
    QCOMPARE(formatted(h.logLines), QStringList{logText(line, -1)});
    QCOMPARE(formatted(h.messageBoxes), QStringList{critical(line)});
    QVERIFY2(h.valueIdsAsked.isEmpty(), "no translation is loaded before the parameters are checked");
    QCOMPARE(QDir::currentPath(), canonical(root(QStringLiteral("start"))));
}

void tst_StartApp::startsProgram_data()
{
    // "{root}" stands for the test's folder, which is also the host's target directory; the
    // test starts in {root}/start.
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QString>("program");   // as the log line shows it
    QTest::addColumn<QString>("directory"); // the current directory of the program
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("program only: directory kept, empty command line")
        << QStringList{"{root}/bin/args.sh"} << "{root}/bin/args.sh"
        << "{root}/start" << QStringList();
    QTest::newRow("working directory becomes the current directory")
        << QStringList{"{root}/bin/args.sh", "{root}/work"} << "{root}/bin/args.sh"
        << "{root}/work" << QStringList();
    QTest::newRow("apostrophes become quotation marks")
        << QStringList{"{root}/bin/args.sh", "", "'a b' c"} << "{root}/bin/args.sh"
        << "{root}/start" << QStringList{"a b", "c"};
    QTest::newRow("placeholders in program, working directory and command line")
        << QStringList{"%TargetDir%/bin/args.sh", "%TargetDir%/work", "'%TargetDir%/a b' %targetdir%"}
        << "{root}/bin/args.sh"
        << "{root}/work" << QStringList{"{root}/a b", "{root}"};
    QTest::newRow("relative program found in the current directory") << QStringList{"args.sh"} << "args.sh"
                                                                     << "{root}/start" << QStringList();
    QTest::newRow("options and further parameters do not matter")
        << QStringList{"{root}/bin/args.sh", "{root}/work", "x", "ignoreerr&x", "further"}
        << "{root}/bin/args.sh"
        << "{root}/work" << QStringList{"x"};
}

void tst_StartApp::startsProgram()
{
    QFETCH(QStringList, parameters);
    QFETCH(QString, program);
    QFETCH(QString, directory);
    QFETCH(QStringList, arguments);

    PluginHarness h(QStringLiteral("ZelSetupStartApp"));
    prepare(h);
    Params hostParameters;
    for (const QString &parameter : parameters)
        hostParameters.push_back(host(expand(parameter)));

    QCOMPARE(h.doWork("de", hostParameters), 0);

    QCOMPARE(formatted(h.logLines), QStringList{logText(executedLine(expand(program)), 0)});
    QVERIFY(h.messageBoxes.isEmpty());
    QStringList expected{canonical(expand(directory))};
    for (const QString &argument : arguments)
        expected.append(expand(argument));
    QCOMPARE(QString::fromUtf8(readFile(root(QStringLiteral("out.txt")))),
             expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    // The working directory was the program's only: the host is where it was.
    QCOMPARE(QDir::currentPath(), canonical(root(QStringLiteral("start"))));
}

void tst_StartApp::waitsForProgram()
{
    PluginHarness h(QStringLiteral("ZelSetupStartApp"));
    prepare(h);
    const QString program = root(QStringLiteral("bin/slow.sh"));
    const QString marker = root(QStringLiteral("marker.txt"));
    // Ends with a failure code of its own, which is not the plug-in's business.
    QVERIFY(writeExecutable(program,
                            "#!/bin/sh\nsleep 1\necho done > '" + QFile::encodeName(marker) + "'\nexit 3\n"));

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(h.doWork("de", {host(program)}), 0);
    QVERIFY2(timer.elapsed() >= 900, "doWork returned before the program could have ended");
    QCOMPARE(readFile(marker), QByteArray("done\n"));
    QCOMPARE(formatted(h.logLines), QStringList{logText(executedLine(program), 0)});
    QVERIFY(h.messageBoxes.isEmpty());

    // Nothing to revert and nothing to clean up.
    h.clearRecords();
    QCOMPARE(h.undoWork("de", {host(program)}), 0);
    h.cleanUp();
    QVERIFY(h.logLines.isEmpty());
    QVERIFY(h.messageBoxes.isEmpty());
    QVERIFY(h.valueIdsAsked.isEmpty());
    QCOMPARE(readFile(marker), QByteArray("done\n"));
}

// A host that ignores SIGPIPE (as one writing to pipes and sockets does) and blocks SIGUSR1
// hands neither on: the program starts with every signal at its default and none blocked.
void tst_StartApp::startedProgramGetsDefaultSignalState()
{
    PluginHarness h(QStringLiteral("ZelSetupStartApp"));
    prepare(h);
    // The program itself reports, not a shell, which empties its mask as it starts: cp copies the
    // status the kernel gives for the process cp is.
    const QString program = QStringLiteral("/bin/cp");
    const QString output = root(QStringLiteral("status.txt"));

    int result = 0;
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction savedPipe = {};
        sigaction(SIGPIPE, &ignore, &savedPipe);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigset_t savedMask;
        pthread_sigmask(SIG_BLOCK, &blocked, &savedMask);
        const auto restore = qScopeGuard([&] {
            pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
            sigaction(SIGPIPE, &savedPipe, nullptr);
        });
        result = h.doWork("de", {host(program), host(root(QString())), "/proc/self/status status.txt"});
    }

    QCOMPARE(result, 0);
    QCOMPARE(formatted(h.logLines), QStringList{logText(executedLine(program), 0)});
    QByteArray blocked;
    QByteArray ignoredMask;
    for (const QByteArray &line : readFile(output).split('\n')) {
        if (line.startsWith("SigBlk:\t"))
            blocked = line.mid(8);
        if (line.startsWith("SigIgn:\t"))
            ignoredMask = line.mid(8);
    }
    QCOMPARE(blocked, QByteArray("0000000000000000"));
    // The C library keeps two real-time signals of its own (32 and 33) ignored in every process
    // it starts; only the standard signals 1 to 31 (bit n - 1 for signal n) are the host's.
    QVERIFY2(!ignoredMask.isEmpty(), readFile(output).constData());
    const quint64 ignored = ignoredMask.toULongLong(nullptr, 16);
    QCOMPARE(QByteArray::number(ignored & 0x7FFFFFFFu, 16), QByteArray("0"));
}

void tst_StartApp::opensDocument()
{
    PluginHarness h(QStringLiteral("ZelSetupStartApp"));
    prepare(h);
    const QString document = root(QStringLiteral("Mein Dokument") + DesktopFixture::documentSuffix);
    QVERIFY(writeFile(document, "content"));

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(h.doWork("de", {host(document), host(root(QStringLiteral("work"))), "'not for' the handler"}),
             0);
    // The handler waits a second before it writes; its output is there as soon as doWork returns.
    QVERIFY2(timer.elapsed() >= 900, "doWork returned before the handler could have ended");
    QCOMPARE(m_desktop.takeHandlerOutput(), QFile::encodeName(document) + '\n');
    QCOMPARE(formatted(h.logLines), QStringList{logText(executedLine(document), 0)});
    QVERIFY(h.messageBoxes.isEmpty());
    QCOMPARE(QDir::currentPath(), canonical(root(QStringLiteral("start"))));
}

void tst_StartApp::failure_data()
{
    // "{root}" as in startsProgram_data; the test starts in {root}/start.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("heldOpenForWriting");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("directory"); // our current directory afterwards

    const QString missing = QStringLiteral("{root}/bin/missing.sh");
    const QString orphan = QStringLiteral("{root}/Notiz") + DesktopFixture::orphanSuffix;
    const QString noAssociation =
        QStringLiteral("run_app: Die angegebene Dateinamenserweiterung der Datei '") + orphan +
        QStringLiteral("' ist keiner Anwendung zugeordnet");
    const QString start = QStringLiteral("{root}/start");
    const QString work = QStringLiteral("{root}/work");

    QTest::newRow("missing program") << missing << ""
                                     << "" << false << -11207 << notFoundLine(missing) << start;
    QTest::newRow("missing program, ignoreerr")
        << missing << ""
        << "ignoreerr" << false << 0 << notFoundLine(missing) << start;
    QTest::newRow("missing program: working directory not entered")
        << missing << work << "" << false << -11207 << notFoundLine(missing) << start;
    QTest::newRow("missing program, ignoreerr: working directory not entered")
        << missing << work << "ignoreerr" << false << 0 << notFoundLine(missing) << start;
    QTest::newRow("missing program named through a placeholder")
        << "%TargetDir%/bin/missing.sh"
        << ""
        << "" << false << -11207 << notFoundLine(missing) << start;
    QTest::newRow("ignoreerr joined to another word is not recognised")
        << missing << ""
        << "ignoreerr&x" << false << -11207 << notFoundLine(missing) << start;
    QTest::newRow("ignoreerr in other capitalization is not recognised")
        << missing << ""
        << "IgnoreErr" << false << -11207 << notFoundLine(missing) << start;
    QTest::newRow("document without application") << orphan << ""
                                                  << "" << false << 1155 << noAssociation << start;
    QTest::newRow("document without application, ignoreerr")
        << orphan << ""
        << "ignoreerr" << false << 0 << noAssociation << start;
    // A relative program is checked in the directory we are in, but started in the working
    // directory, which is entered for the start and left again.
    QTest::newRow("relative program missing in the working directory")
        << "args.sh" << work << "" << false << 2 << "run_app: Datei 'args.sh' nicht gefunden" << start;
    QTest::newRow("relative program below what is a file in the working directory")
        << "sub/args.sh" << work << "" << false << 3
        << "run_app: Das Verzeichnis der Datei 'sub/args.sh' nicht gefunden" << start;
    QTest::newRow("program open for writing")
        << "{root}/bin/args.sh"
        << ""
        << "" << true << 32 << "run_app: Es ist eine Freigabeverletzung aufgetreten" << start;
    // Executable but no program: a document, here of a type without an application.
    QTest::newRow("executable of no known format")
        << "{root}/bin/garbage"
        << ""
        << "" << false << 1155
        << "run_app: Die angegebene Dateinamenserweiterung der Datei '{root}/bin/garbage' ist keiner "
           "Anwendung zugeordnet"
        << start;
    QTest::newRow("script whose interpreter is missing")
        << "{root}/bin/orphan-script"
        << ""
        << "" << false << 1157
        << "run_app: Eine der zum Ausführen der Anwendung '{root}/bin/orphan-script' erforderliche "
           "Bibliotheksdatei kann nicht gefunden werden"
        << start;
}

void tst_StartApp::failure()
{
    QFETCH(QString, program);
    QFETCH(QString, workingDirectory);
    QFETCH(QString, options);
    QFETCH(bool, heldOpenForWriting);
    QFETCH(int, result);
    QFETCH(QString, line);
    QFETCH(QString, directory);

    PluginHarness h(QStringLiteral("ZelSetupStartApp"));
    prepare(h);
    QFile held(expand(program));
    if (heldOpenForWriting)
        QVERIFY(held.open(QIODevice::Append));

    const int actual =
        h.doWork("de", {host(expand(program)), host(expand(workingDirectory)), "", host(options)});
    held.close();
    if (heldOpenForWriting && actual == 0 && h.logLines.value(0).status == 0)
        QSKIP("this kernel runs a program that is open for writing");

    QCOMPARE(actual, result);
    QCOMPARE(formatted(h.logLines), QStringList{logText(expand(line), -1)});
    QCOMPARE(formatted(h.messageBoxes), result != 0 ? QStringList{critical(expand(line))} : QStringList());
    QVERIFY2(!QFile::exists(root(QStringLiteral("out.txt"))), "no program ran");
    QCOMPARE(QDir::currentPath(), canonical(expand(directory)));
}

void tst_StartApp::accessDeniedAsUnprivilegedUser()
{
    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));

    // Everyone may reach and read the program, only its owner may run it.
    const QFileDevice::Permissions folder =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(m_dir->path(), folder));
    QVERIFY(QFile::setPermissions(root(QStringLiteral("bin")), folder));
    const QString program = root(QStringLiteral("bin/args.sh"));

    const Params parameters{host(program)};
    const Params ignoring{host(program), "", "", "ignoreerr"};
    const ChildRun run = runStepsAsUnprivilegedUser(QStringLiteral("ZelSetupStartApp"), "de",
                                                    host(m_dir->path()), "/nonexistent", {},
                                                    {{ChildStep::Do, parameters}, {ChildStep::Do, ignoring}});
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));

    QCOMPARE(run.results, QList<int>({5, 0}));
    const QString line = QStringLiteral("run_app: Der Zugriff auf die Datei '") + program +
                         QStringLiteral("' wurde verweigert");
    QCOMPARE(formatted(run.logLines), QStringList({logText(line, -1), logText(line, -1)}));
    QCOMPARE(formatted(run.messageBoxes), QStringList{critical(line)});
    QVERIFY2(!QFile::exists(root(QStringLiteral("out.txt"))), "the program did not run");
}

void tst_StartApp::englishTranslation()
{
    PluginHarness h(QStringLiteral("ZelSetupStartApp"));
    prepare(h);
    h.translationDir = ZEL_TRANSLATION_DIR;
    const QString program = root(QStringLiteral("bin/args.sh"));
    const QString missing = root(QStringLiteral("bin/missing.sh"));
    const QString orphan = root(QStringLiteral("Notiz") + DesktopFixture::orphanSuffix);

    QCOMPARE(h.doWork("en", {host(program)}), 0);
    QCOMPARE(h.doWork("en", {host(missing)}), -11207);
    QCOMPARE(h.doWork("en", {host(orphan)}), 1155);
    // The translator loaded by the steps before stays in force.
    QCOMPARE(h.doWork("en", {}), -11213);

    const QString notFound =
        QStringLiteral("run_app: Application to run '") + missing + QStringLiteral("' not found");
    const QString noAssociation = QStringLiteral("run_app: The file name extension of the file '") + orphan +
                                  QStringLiteral("' is not associated with any application");
    const QString tooFew = QStringLiteral("run_app: Too few parameters.");
    QCOMPARE(formatted(h.logLines),
             QStringList({logText(QStringLiteral("run_app: Application to run '") + program +
                                      QStringLiteral("' executed"),
                                  0),
                          logText(notFound, -1), logText(noAssociation, -1), logText(tooFew, -1)}));
    QStringList messages;
    for (const QString &text : {notFound, noAssociation, tooFew})
        messages.append(
            formatted(MessageBoxCall{MessageBox::Critical, QStringLiteral("A critical error has occurred."),
                                     text, MessageBox::Ok, MessageBox::Ok}));
    QCOMPARE(formatted(h.messageBoxes), messages);
}

QTEST_MAIN(tst_StartApp)
#include "tst_start_app.moc"
