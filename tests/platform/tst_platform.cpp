// The platform layer on a freedesktop system: the special-folder table against private HOME
// and XDG folders, the create flag, the current directory, programs started and waited for
// with their command line split, documents opened with the default application, and how
// failures map to the Windows error numbers.

#include "../commandlinecases.h"
#include "desktopfixture.h"
#include "files.h"
#include "platform.h"
#include "programs.h"
#include "translation.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using Platform::ErrorNumber;

namespace {

using zeltest::DesktopFixture;
using zeltest::readFile;
using zeltest::writeExecutable;
using zeltest::writeFile;

// EnvironmentScope saves exactly these variables and applyEnvironment clears exactly these. A
// variable that a row sets but that is absent here would leak into later rows and would not be
// restored.
const char *const folderVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS",
                                       "XDG_DATA_DIRS"};

// Puts HOME and the XDG variables back as they were, so that the private desktop the tests
// started with stays in force.
class EnvironmentScope
{
public:
    // Must run before applyEnvironment, or it would save the test's values instead of the
    // desktop's.
    EnvironmentScope()
    {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so whether
        // it was set is stored next to the value.
        for (const char *name : folderVariables)
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    }
    ~EnvironmentScope()
    {
        // Runs on early returns from a failed QVERIFY too. A variable that was unset is unset
        // again rather than left as an empty string.
        for (const Saved &saved : m_saved) {
            if (saved.set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved
    {
        // Not owned: points at a literal in folderVariables, which lives as long as the program.
        const char *name;
        QByteArray value;
        bool set;
    };
    QList<Saved> m_saved;
};

// "NAME=value" sets a variable, "NAME" unsets it; "@" stands for the test's folder.
void applyEnvironment(const QStringList &settings, const QString &root)
{
    // Every row starts from the same state, so a variable inherited from the session or from an
    // earlier row cannot decide a result.
    for (const char *name : folderVariables)
        qunsetenv(name);
    // Set before the row's own settings, so that a row such as "HOME=/" can override it.
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    // Taken by value because "@" is replaced in place. With the root /tmp/t,
    // "XDG_DATA_DIRS=share:@/share1/:@/share2" sets the value share:/tmp/t/share1/:/tmp/t/share2.
    for (QString setting : settings) {
        setting.replace(QLatin1Char('@'), root);
        // Only the first equals sign separates name and value; later ones stay in the value.
        const qsizetype equals = setting.indexOf(QLatin1Char('='));
        if (equals < 0)
            qunsetenv(setting.toLocal8Bit().constData());
        else
            qputenv(setting.left(equals).toLocal8Bit().constData(),
                    QFile::encodeName(setting.mid(equals + 1)));
    }
}

// Runs work in a child process as the unprivileged user nobody and hands back the error
// number it produced; the parent is root, so this is the only way to be refused.
bool runUnprivileged(const std::function<ErrorNumber()> &work, ErrorNumber &error)
{
    // Dropping to another user needs root. False tells the caller that work gave no answer, and
    // the caller skips the test.
    if (geteuid() != 0)
        return false;
    // The result travels through a pipe because an exit status keeps only eight bits.
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Stands for "work never ran". It stays in place if dropping the privileges fails, and the
        // parent then returns false.
        ErrorNumber result = ErrorNumber(-1);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. If any step fails, work is not run, as it would run with root's rights.
        if (setgroups(0, nullptr) == 0 && setgid(zeltest::unprivilegedUid) == 0 &&
            setuid(zeltest::unprivilegedUid) == 0)
            result = work();
        const ssize_t written = write(channel[1], &result, sizeof(result));
        // _exit runs no destructors and no exit handlers. The child holds a copy of the caller's
        // QTemporaryDir, and a normal exit path could remove the folder the parent still uses.
        _exit(written == sizeof(result) ? 0 : 1);
    }
    // The parent has to close its copy of the write end, otherwise the read below would block
    // forever if the child died without writing.
    close(channel[1]);
    // A failed fork gives -1, so nothing is read. A short read or end of file counts as no result.
    const bool read = child > 0 && ::read(channel[0], &error, sizeof(error)) == sizeof(error);
    close(channel[0]);
    // Collects the child so that no zombie remains. The result has been read by then.
    if (child > 0)
        waitpid(child, nullptr, 0);
    return read && error != ErrorNumber(-1);
}

} // namespace

// Test functions with a partner ending in _data run once for each row of it. init and cleanup
// surround each row, while the private desktop is set up once and shared by all tests.
class tst_Platform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void specialFolder_data();
    void specialFolder();
    void specialFolderRefused();

    void setCurrentDirectory_data();
    void setCurrentDirectory();

    void startProgram_data();
    void startProgram();
    void openDocument();
    void openExecutableDocument();
    void startedProgramGetsNoHostFiles();
    void startFailure_data();
    void startFailure();
    void startRefused();

private:
    // Supplies the application that opens documents with documentSuffix and records what it was
    // given. Documents with orphanSuffix have no application.
    DesktopFixture m_desktop;
    QString m_startDirectory;
};

void tst_Platform::initTestCase()
{
    // Has to come before the first startFile call, because the desktop's folders are read only
    // once.
    QVERIFY(m_desktop.setUp());
    // GIO reads the desktop's folders once, at its first use: let that be now, while the
    // environment points at the private desktop.
    const QString warmUp = m_desktop.path(QStringLiteral("warm-up") + DesktopFixture::orphanSuffix);
    QVERIFY(writeFile(warmUp, "x"));
    Platform::ProcessHandle process = nullptr;
    ErrorNumber error = 0;
    // The suffix has no application, so the call gets as far as the lookup and then fails without
    // starting anything.
    QVERIFY(!Platform::startFile(warmUp.toStdWString(), std::wstring(), process, error));
    QCOMPARE(error, Platform::Error::NoAssociation);
}

void tst_Platform::init()
{
    // Besides being restored in cleanup, this is the directory that setCurrentDirectory expects to
    // find unchanged after a refused change.
    m_startDirectory = QDir::currentPath();
}

void tst_Platform::cleanup()
{
    // Called after failed tests as well. By then the test's temporary folder has been removed, so
    // the process must not stay in it.
    QDir::setCurrent(m_startDirectory);
}

void tst_Platform::specialFolder_data()
{
    // In this and the other text columns "@" is a placeholder, since the temporary folder does not
    // exist yet when the rows are built.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("userDirs"); // written to the folder of the first column entry
    QTest::addColumn<QStringList>("files");   // regular files that stand in the way
    QTest::addColumn<int>("csidl");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("expected"); // empty: the lookup fails
    QTest::addColumn<ErrorNumber>("error");

    using namespace Platform;
    const QStringList none;
    const QByteArray noUserDirs;
    const ErrorNumber ok = Error::None;
    // These rows ask for creation and put nothing in the way, so each also checks that the missing
    // folder is made.
    auto row = [&](const char *name, const QStringList &environment, int csidl, const QString &expected) {
        QTest::newRow(name) << environment << noUserDirs << none << csidl << true << expected << ok;
    };
    row("APPDATA below HOME", none, Csidl::AppData, "@/home/.config");
    row("APPDATA from XDG_CONFIG_HOME", {"XDG_CONFIG_HOME=@/cfg"}, Csidl::AppData, "@/cfg");
    // A value without a leading slash is not taken relative to the current directory; the default
    // below HOME applies as if the variable were unset.
    row("relative XDG_CONFIG_HOME ignored", {"XDG_CONFIG_HOME=cfg"}, Csidl::AppData, "@/home/.config");
    row("trailing slash dropped", {"XDG_CONFIG_HOME=@/cfg//"}, Csidl::AppData, "@/cfg");
    row("HOME with a trailing slash", {"HOME=@/home/"}, Csidl::AppData, "@/home/.config");
    row("LOCAL_APPDATA below HOME", none, Csidl::LocalAppData, "@/home/.local/share");
    row("LOCAL_APPDATA from XDG_DATA_HOME", {"XDG_DATA_HOME=@/data"}, Csidl::LocalAppData, "@/data");
    row("STARTUP", {"XDG_CONFIG_HOME=@/cfg"}, Csidl::Startup, "@/cfg/autostart");
    row("STARTMENU", {"XDG_DATA_HOME=@/data"}, Csidl::StartMenu, "@/data/applications");
    row("DESKTOPDIRECTORY unconfigured", none, Csidl::DesktopDirectory, "@/home/Desktop");
    row("MYMUSIC unconfigured", none, Csidl::MyMusic, "@/home/Music");
    row("MYPICTURES unconfigured", none, Csidl::MyPictures, "@/home/Pictures");
    row("MYVIDEO unconfigured", none, Csidl::MyVideo, "@/home/Videos");
    row("TEMPLATES unconfigured", none, Csidl::Templates, "@/home/Templates");
    // "share" is relative and passed over, "@/share1/" is taken and loses its slash, and
    // "@/share2" is not reached.
    row("COMMON_APPDATA: first absolute entry of XDG_DATA_DIRS", {"XDG_DATA_DIRS=share:@/share1/:@/share2"},
        Csidl::CommonAppData, "@/share1");
    row("COMMON_PROGRAMS", {"XDG_DATA_DIRS=@/share1:@/share2"}, Csidl::CommonPrograms,
        "@/share1/applications");
    row("COMMON_STARTMENU", {"XDG_DATA_DIRS=@/share1:@/share2"}, Csidl::CommonStartMenu,
        "@/share1/applications");
    row("COMMON_STARTUP", {"XDG_CONFIG_DIRS=@/etc1:@/etc2"}, Csidl::CommonStartup, "@/etc1/autostart");

    // Like row, but with a user-dirs.dirs file whose text decides the folder.
    auto configured = [&](const char *name, const QStringList &environment, const QByteArray &userDirs,
                          int csidl, const QString &expected) {
        QTest::newRow(name) << environment << userDirs << none << csidl << true << expected << ok;
    };
    configured("DESKTOPDIRECTORY relative to HOME", none, "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
               Csidl::DesktopDirectory, "@/home/Schreibtisch");
    configured("user-dirs.dirs below XDG_CONFIG_HOME", {"XDG_CONFIG_HOME=@/cfg"},
               "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", Csidl::MyMusic, "@/home/Musik");
    configured("absolute user directory", none, "XDG_PICTURES_DIR=\"@/Bilder\"\n", Csidl::MyPictures,
               "@/Bilder");
    // The second assignment is indented, so the row also checks that leading blanks are accepted.
    configured("last assignment wins", none, "XDG_VIDEOS_DIR=\"$HOME/A\"\n  XDG_VIDEOS_DIR=\"$HOME/B\"\n",
               Csidl::MyVideo, "@/home/B");
    // Each line fails for its own reason: a comment, a relative path, missing quotes, $HOME not
    // followed by a slash, and a key that merely begins like the right one. The default folder
    // remains.
    configured("comments and invalid values ignored", none,
               "# XDG_TEMPLATES_DIR=\"$HOME/Nein\"\nXDG_TEMPLATES_DIR=\"Vorlagen\"\n"
               "XDG_TEMPLATES_DIR=$HOME/Ohne\nXDG_TEMPLATES_DIR=\"$HOMEX\"\nXDG_TEMPLATES_DIRX=\"$HOME/X\"\n",
               Csidl::Templates, "@/home/Templates");
    // After C++ has read the literal, the file holds Vor\"la\\gen. Removing the shell escapes
    // leaves Vor"la\gen.
    configured("shell escapes", none, "XDG_TEMPLATES_DIR=\"$HOME/Vor\\\"la\\\\gen\"\n", Csidl::Templates,
               "@/home/Vor\"la\\gen");
    // Nothing follows the slash, so the result is HOME without a trailing separator.
    configured("HOME itself", none, "XDG_DESKTOP_DIR=\"$HOME/\"\n", Csidl::DesktopDirectory, "@/home");
    // A home of "/" (system accounts have one): one separator. Only a folder that exists in
    // the real root is named, so that nothing is created there.
    configured("HOME of /", {"HOME=/", "XDG_CONFIG_HOME=@/cfg"}, "XDG_MUSIC_DIR=\"$HOME/tmp\"\n",
               Csidl::MyMusic, "/tmp");
    // A file that exists but lacks the wanted key leads to the default for that key.
    configured("one key does not answer for another", none, "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
               Csidl::MyMusic, "@/home/Music");

    // Folders of the machine: looked up, never created by the test.
    auto machine = [&](const char *name, int csidl, const QString &expected) {
        // No XDG variable is set, so the built-in defaults answer. As specialFolder also checks
        // that the result is a directory, the machine running the test must have these folders.
        QTest::newRow(name) << none << noUserDirs << none << csidl << false << expected << ok;
    };
    machine("COMMON_APPDATA default", Csidl::CommonAppData, "/usr/local/share");
    machine("COMMON_STARTUP default", Csidl::CommonStartup, "/etc/xdg/autostart");
    machine("PROGRAM_FILES", Csidl::ProgramFiles, "/opt");
    machine("PROGRAM_FILESX86", Csidl::ProgramFilesX86, "/opt");
    machine("WINDOWS", Csidl::Windows, "/usr");
    machine("SYSTEM", Csidl::System, "/usr/lib");
    machine("SYSTEMX86", Csidl::SystemX86, "/usr/lib");

    // Creation is requested, so the failure comes from the CSIDL having no counterpart and not
    // from a missing folder. The empty expected path selects the failure branch in specialFolder.
    auto fails = [&](const char *name, int csidl) {
        QTest::newRow(name) << none << noUserDirs << none << csidl << true << QString()
                            << Error::PathNotFound;
    };
    fails("BITBUCKET", Csidl::BitBucket);
    fails("COMMON_ADMINTOOLS", Csidl::CommonAdminTools);
    fails("COMMON_DESKTOPDIRECTORY", Csidl::CommonDesktopDirectory);
    fails("COMMON_DOCUMENTS", Csidl::CommonDocuments);
    fails("COMMON_FAVORITES", Csidl::CommonFavorites);
    fails("COMMON_MUSIC", Csidl::CommonMusic);
    fails("COMMON_PICTURES", Csidl::CommonPictures);
    fails("COMMON_VIDEO", Csidl::CommonVideo);
    fails("COMMON_TEMPLATES", Csidl::CommonTemplates);
    fails("FAVORITES", Csidl::Favorites);
    fails("a CSIDL outside the table", 0x05);

    // The CSIDL is known but home/.config does not exist, which gives FileNotFound. PathNotFound
    // is kept for folders that cannot be had at all, as in the two rows below.
    QTest::newRow("missing, and not to be created")
        << none << noUserDirs << none << int(Csidl::AppData) << false << QString() << Error::FileNotFound;
    QTest::newRow("a file where the folder should be")
        << none << noUserDirs << QStringList{"@/home/.config"} << int(Csidl::AppData) << true << QString()
        << Error::PathNotFound;
    // Here the obstacle is the parent: @/file is a regular file, so @/file/cfg cannot be created
    // beneath it.
    QTest::newRow("a file above the folder")
        << QStringList{"XDG_CONFIG_HOME=@/file/cfg"} << noUserDirs << QStringList{"@/file"}
        << int(Csidl::AppData) << true << QString() << Error::PathNotFound;
}

void tst_Platform::specialFolder()
{
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, userDirs);
    QFETCH(QStringList, files);
    QFETCH(int, csidl);
    QFETCH(bool, create);
    QFETCH(QString, expected);
    QFETCH(ErrorNumber, error);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Only home is made in advance. Folders below it, or named by the variables, are left for the
    // lookup to create.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("home"))));
    // Declared after root, so it is destroyed first: the variables point back at the private
    // desktop before the temporary folder goes.
    EnvironmentScope scope;
    applyEnvironment(environment, root.path());
    for (QString file : files)
        QVERIFY(writeFile(file.replace(QLatin1Char('@'), root.path()), "x"));
    if (!userDirs.isEmpty()) {
        // Has to follow the same choice as the lookup: the variable if the row sets it, otherwise
        // home/.config. Therefore it is read after applyEnvironment.
        const QByteArray configHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME")
                                          ? qgetenv("XDG_CONFIG_HOME")
                                          : QFile::encodeName(root.filePath(QStringLiteral("home/.config")));
        QVERIFY(writeFile(QFile::decodeName(configHome) + QStringLiteral("/user-dirs.dirs"),
                          userDirs.replace('@', QFile::encodeName(root.path()))));
    }
    expected.replace(QLatin1Char('@'), root.path());

    // A marker that shows whether a failed lookup leaves the caller's path alone.
    std::wstring path = L"unchanged";
    ErrorNumber reported = Platform::Error::None;
    const bool found = Platform::specialFolderPath(csidl, create, path, reported);

    if (expected.isEmpty()) {
        QVERIFY(!found);
        QCOMPARE(reported, error);
        QCOMPARE(QString::fromStdWString(path), QStringLiteral("unchanged"));
        // A failed lookup must not leave a new home/.config behind. Rows with files are exempt,
        // because one of them puts a regular file at that very path.
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("home/.config"))) || !files.isEmpty());
    } else {
        QVERIFY(found);
        QCOMPARE(QString::fromStdWString(path), expected);
        QVERIFY2(QFileInfo(expected).isDir(), "the folder exists afterwards");
    }
}

void tst_Platform::specialFolderRefused()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Others may enter the folders but not write to them.
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("home"))));
    // QTemporaryDir opens its folder to the owner only. Without this the child could not even
    // enter, and the refusal would not come from creating home/Desktop.
    QVERIFY(QFile::setPermissions(root.path(), readable));
    QVERIFY(QFile::setPermissions(root.filePath(QStringLiteral("home")), readable));
    EnvironmentScope scope;
    // Set in the parent; the forked child inherits it.
    applyEnvironment({}, root.path());

    ErrorNumber error = 0;
    // Success is reported as 0, so a lookup that unexpectedly works fails the comparison with
    // AccessDenied below.
    const bool ran = runUnprivileged(
        [] {
            std::wstring path;
            ErrorNumber reported = 0;
            return Platform::specialFolderPath(Platform::Csidl::DesktopDirectory, true, path, reported)
                       ? ErrorNumber(0)
                       : reported;
        },
        error);
    if (!ran)
        QSKIP("needs root to run a child as the unprivileged user nobody");
    QCOMPARE(error, Platform::Error::AccessDenied);
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("home/Desktop"))));
}

void tst_Platform::setCurrentDirectory_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<ErrorNumber>("error");

    QTest::newRow("a directory") << "@/work" << true << Platform::Error::None;
    // A name that does not exist and a name that exists but is no directory give different
    // numbers: FileNotFound here, PathNotFound for the file.
    QTest::newRow("a missing directory") << "@/missing" << false << Platform::Error::FileNotFound;
    QTest::newRow("empty") << "" << false << Platform::Error::FileNotFound;
    QTest::newRow("a file") << "@/file" << false << Platform::Error::PathNotFound;
}

void tst_Platform::setCurrentDirectory()
{
    QFETCH(QString, path);
    QFETCH(bool, changed);
    QFETCH(ErrorNumber, error);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("work"))));
    QVERIFY(writeFile(root.filePath(QStringLiteral("file")), "x"));
    path.replace(QLatin1Char('@'), root.path());

    ErrorNumber reported = Platform::Error::None;
    QCOMPARE(Platform::setCurrentDirectory(path.toStdWString(), reported), changed);
    QCOMPARE(reported, error);
    // A refused change must leave the process where init found it.
    QCOMPARE(QDir::currentPath(), changed ? path : m_startDirectory);
}

void tst_Platform::startProgram_data()
{
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QByteArray>("arguments"); // as the program received them, one a line
    QTest::addColumn<bool>("slow");            // the program pauses first: the wait is checked

    QTest::newRow("no parameters, waited for") << "" << QByteArray() << true;
    // The quotes group the blank and are then removed, so two arguments arrive.
    QTest::newRow("quoted argument with blanks, waited for")
        << "\"C:/Program Files/x\" y" << QByteArray("[C:/Program Files/x]\n[y]\n") << true;
    // The arguments a started program receives are the ones a Windows program gets from
    // CommandLineToArgvW for the same text.
    for (const CommandLineCase &row : commandLineCases()) {
        // Built in the format the script prints: one bracketed line for each argument. The
        // brackets make empty arguments and blanks at the ends visible.
        QByteArray arguments;
        for (const std::wstring &argument : row.arguments)
            arguments += '[' + QString::fromStdWString(argument).toUtf8() + "]\n";
        QTest::newRow(qPrintable(QStringLiteral("split: ") + QLatin1String(row.name)))
            << QString::fromStdWString(row.commandLine) << arguments << false;
    }
}

void tst_Platform::startProgram()
{
    QFETCH(QString, parameters);
    QFETCH(QByteArray, arguments);
    QFETCH(bool, slow);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString program = root.filePath(QStringLiteral("args.sh"));
    const QString output = root.filePath(QStringLiteral("args.txt"));
    // The quoted "$@" passes the arguments on without splitting them again. The redirection opens
    // the file after the pause, and even without arguments an empty file is created. The exit
    // status 3 shows that a program ending with an error still counts as started.
    QVERIFY(writeExecutable(program, "#!/bin/sh\n" + QByteArray(slow ? "sleep 1\n" : "") +
                                         "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                                         QFile::encodeName(output) + "'\nexit 3\n"));

    Platform::ProcessHandle process = nullptr;
    ErrorNumber error = Platform::Error::None;
    QVERIFY(Platform::startFile(program.toStdWString(), parameters.toStdWString(), process, error));
    QVERIFY(process);
    // Checked only with the one-second pause; a fast script may have written its output by now.
    if (slow)
        QVERIFY2(!QFileInfo::exists(output), "the start does not wait");
    // The program writes its output last: there once the wait returns, it shows the wait lasted
    // to the program's end.
    Platform::waitForProcess(process);
    // The handle is needed for the wait, so it is closed afterwards.
    Platform::closeProcess(process);
    QCOMPARE(readFile(output), arguments);
}

void tst_Platform::openDocument()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The blank in the name would show up if the path were split on its way to the handler.
    const QString document = root.filePath(QStringLiteral("Mein Dokument") + DesktopFixture::documentSuffix);
    QVERIFY(writeFile(document, "content"));

    Platform::ProcessHandle process = nullptr;
    ErrorNumber error = Platform::Error::None;
    // Parameters are meant for programs; with a document they must be dropped.
    QVERIFY(Platform::startFile(document.toStdWString(), L"not for the application", process, error));
    QVERIFY(process);
    Platform::waitForProcess(process);
    Platform::closeProcess(process);
    // The handler got the document, and only the document; it writes a second after its start,
    // so its output there shows the wait lasted to its end.
    QCOMPARE(m_desktop.takeHandlerOutput(), QFile::encodeName(document) + '\n');
}

// Every file on a FAT or NTFS medium has an execute bit; a document among them is still opened
// by its application.
void tst_Platform::openExecutableDocument()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString document = root.filePath(QStringLiteral("readme") + DesktopFixture::documentSuffix);
    // The execute bit is set, but the content is no program and has no interpreter line, so the
    // decision cannot rest on the bit alone.
    QVERIFY(writeExecutable(document, "a document, not a program\n"));

    Platform::ProcessHandle process = nullptr;
    ErrorNumber error = Platform::Error::None;
    QVERIFY(Platform::startFile(document.toStdWString(), std::wstring(), process, error));
    QVERIFY(process);
    Platform::waitForProcess(process);
    Platform::closeProcess(process);
    QCOMPARE(m_desktop.takeHandlerOutput(), QFile::encodeName(document) + '\n');
}

// A file the host holds open is not open in the started program.
void tst_Platform::startedProgramGetsNoHostFiles()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray held = QFile::encodeName(root.filePath(QStringLiteral("held.txt")));
    const int descriptor = ::open(held.constData(), O_WRONLY | O_CREAT, 0600); // inheritable
    // Numbers 0 to 2 are the standard streams, which a started program has anyway. A failed open,
    // -1, is caught too.
    QVERIFY(descriptor > 2);
    // QVERIFY and QCOMPARE return from the function on failure; the guard closes the descriptor
    // then as well.
    auto closeHeld = qScopeGuard([descriptor] { ::close(descriptor); });
    const QString program = root.filePath(QStringLiteral("fds.sh"));
    const QString output = root.filePath(QStringLiteral("fds.txt"));
    // $$ is the script's own process, and its fd folder has an entry for each open descriptor. The
    // script looks for the very number the host holds.
    QVERIFY(writeExecutable(program, "#!/bin/sh\nif [ -e /proc/$$/fd/" + QByteArray::number(descriptor) +
                                         " ]; then echo open; else echo closed; fi > '" +
                                         QFile::encodeName(output) + "'\n"));

    Platform::ProcessHandle process = nullptr;
    ErrorNumber error = Platform::Error::None;
    QVERIFY(Platform::startFile(program.toStdWString(), std::wstring(), process, error));
    Platform::waitForProcess(process);
    Platform::closeProcess(process);
    QCOMPARE(readFile(output), QByteArray("closed\n"));
}

void tst_Platform::startFailure_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<ErrorNumber>("error");

    using namespace Platform;
    QTest::newRow("missing file") << "@/missing.sh" << Error::FileNotFound;
    QTest::newRow("empty path") << "" << Error::FileNotFound;
    // A regular file stands where a folder is needed, so the path itself is wrong: PathNotFound,
    // not FileNotFound.
    QTest::newRow("below a regular file") << "@/plain.txt/x.sh" << Error::PathNotFound;
    QTest::newRow("program open for writing") << "@/busy.sh" << Error::SharingViolation;
    // The execute bit leads to an attempt to run it, but the system does not know the format. It
    // is then treated as a document, and none of the applications handles it.
    QTest::newRow("executable that is no program: a document without application")
        << "@/garbage" << Error::NoAssociation;
    // The system reports the missing interpreter as "no such file", the same as for a missing
    // script. As the script itself exists, a different number is expected.
    QTest::newRow("script whose interpreter is missing") << "@/orphan-script" << Error::DllNotFound;
    QTest::newRow("document without application")
        << QStringLiteral("@/x") + DesktopFixture::orphanSuffix << Error::NoAssociation;
    QTest::newRow("directory without application") << "@/folder" << Error::NoAssociation;
}

void tst_Platform::startFailure()
{
    QFETCH(QString, file);
    QFETCH(ErrorNumber, error);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // All files are made for every row; the row only picks which one to start.
    QVERIFY(writeFile(root.filePath(QStringLiteral("plain.txt")), "x"));
    QVERIFY(writeFile(root.filePath(QStringLiteral("x") + DesktopFixture::orphanSuffix), "x"));
    QVERIFY(writeExecutable(root.filePath(QStringLiteral("garbage")), "\x01\x02 not a program\n"));
    QVERIFY(writeExecutable(root.filePath(QStringLiteral("orphan-script")), "#!/nonexistent/interpreter\n"));
    QVERIFY(writeExecutable(root.filePath(QStringLiteral("busy.sh")), "#!/bin/sh\nexit 0\n"));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("folder"))));
    // Linux refuses to execute a file that is open for writing. busy therefore has to stay open
    // until startFile has returned, and Append keeps the script's content.
    QFile busy(root.filePath(QStringLiteral("busy.sh")));
    QVERIFY(busy.open(QIODevice::Append));
    file.replace(QLatin1Char('@'), root.path());

    // Any non-null value will do; it is never used as a process.
    Platform::ProcessHandle process = reinterpret_cast<Platform::ProcessHandle>(&busy); // must be cleared
    ErrorNumber reported = Platform::Error::None;
    QVERIFY(!Platform::startFile(file.toStdWString(), L"a b", process, reported));
    QVERIFY(!process);
    QCOMPARE(reported, error);
}

void tst_Platform::startRefused()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The test's folder stays closed to others.
    const QString program = root.filePath(QStringLiteral("private.sh"));
    QVERIFY(writeExecutable(program, "#!/bin/sh\nexit 0\n"));
    // The program itself may be read and run by others, so only the closed folder above it can
    // cause the refusal.
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOther | QFile::ReadOther));

    ErrorNumber error = 0;
    // As in specialFolderRefused, 0 stands for a start that worked and would fail the comparison.
    const bool ran = runUnprivileged(
        [&program] {
            Platform::ProcessHandle process = nullptr;
            ErrorNumber reported = 0;
            return Platform::startFile(program.toStdWString(), std::wstring(), process, reported)
                       ? ErrorNumber(0)
                       : reported;
        },
        error);
    if (!ran)
        QSKIP("needs root to run a child as the unprivileged user nobody");
    QCOMPARE(error, Platform::Error::AccessDenied);
}

// Needs only a core application, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_Platform)
#include "tst_platform.moc"
