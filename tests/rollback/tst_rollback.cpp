// Roll-back that holds under real faults: what a copy step replaced comes back exactly (bytes,
// mode, owner, group, times, link texts, hard links) with a full temporary directory, a kill
// in the middle of a file, FIFOs and devices, another user swapping names in the target, a
// target or temporary directory that runs out of room part way, a directory the user may not
// write, and the disk changed while a question is open.

#include "files.h"
#include "pluginharness.h"
#include "programs.h"
#include "statefiles.h"
#include "tmpfsmount.h"
#include "treesnapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using zeltest::readFile;
using zeltest::runProgram;
using zeltest::systemReason;
using zeltest::TreeSnapshot;
using zeltest::unprivilegedUid;
using zeltest::unprivilegedUserUnavailable;
using zeltest::writeFile;

namespace {

const QString copyFiles = QStringLiteral("ZelSetupCopyFiles");
const QString shortcut = QStringLiteral("ZelSetupSymbolicLink");

bool setOwner(const QString &path, uid_t owner, gid_t group)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, group) == 0;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A modification time well in the past, so that a restore that takes "now" shows.
bool setOldTime(const QString &path)
{
    const timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The source parameter of a copy step names a path below the program's folder.
std::string sourceParameter(const QString &absolute)
{
    return QDir(QCoreApplication::applicationDirPath()).relativeFilePath(absolute).toStdString();
}

// The undo lines whose status says the entry was not reverted.
QStringList failedUndoLines(const QList<LogLine> &lines)
{
    QStringList failed;
    for (const LogLine &line : lines) {
        if (line.status != 0)
            failed.append(line.text);
    }
    return failed;
}

} // namespace

class tst_RollBack : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replacedFilesComeBackExactly_data();
    void replacedFilesComeBackExactly();
    void restoreWithAFullTemporaryDirectory();
    void killedDuringALargeFileLeavesTheOldFile();
    void specialFilesFailWithoutBlocking_data();
    void specialFilesFailWithoutBlocking();
    void swappedNamesDuringTheStepChangeNothingOutside();
    void undoRefusesADirectorySwappedForALink();
    void shortcutOverALinkComesBackWithItsText();
    void runningOutOfRoomPartWay_data();
    void runningOutOfRoomPartWay();
    void aDirectoryTheUserMayNotWrite();
    void diskChangedWhileAsked_data();
    void diskChangedWhileAsked();

private:
    QString abs(const QString &rel) const { return m_root->path() + QLatin1Char('/') + rel; }
    QString mountTmpfs(const QString &rel, const QString &size);
    QString mountTmpfsWith(const QString &rel, const QString &options);
    QString skipUnlessRoot() const;
    void useTempDir();

    std::unique_ptr<QTemporaryDir> m_root;
    std::vector<std::unique_ptr<zeltest::TmpfsMount>> m_mounts; // unmounted the newest first
    QByteArray m_savedTmpDir;
    bool m_hadTmpDir = false;
};

void tst_RollBack::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_hadTmpDir = qEnvironmentVariableIsSet("TMPDIR");
    m_savedTmpDir = qgetenv("TMPDIR");
    QVERIFY(QDir().mkpath(abs(QStringLiteral("tmp"))));
}

// The plug-ins' temporary directory from now on; a harness keeps its copy of the plug-in in the
// one it was made with, so it is made before.
void tst_RollBack::useTempDir()
{
    qputenv("TMPDIR", QFile::encodeName(abs(QStringLiteral("tmp"))));
}

void tst_RollBack::cleanup()
{
    while (!m_mounts.empty())
        m_mounts.pop_back();
    if (m_hadTmpDir)
        qputenv("TMPDIR", m_savedTmpDir);
    else
        qunsetenv("TMPDIR");
    m_root.reset();
}

QString tst_RollBack::skipUnlessRoot() const
{
    return ::geteuid() == 0 ? QString() : QStringLiteral("needs root to create files of other owners");
}

// An empty reason when a tmpfs of that size now stands at rel.
QString tst_RollBack::mountTmpfs(const QString &rel, const QString &size)
{
    return mountTmpfsWith(rel, QStringLiteral("size=") + size);
}

// An empty reason when a tmpfs mounted with these options ("nr_inodes=40") now stands at rel.
QString tst_RollBack::mountTmpfsWith(const QString &rel, const QString &options)
{
    m_mounts.push_back(std::make_unique<zeltest::TmpfsMount>(abs(rel), options));
    return m_mounts.back()->failure();
}

// A target that holds files of other owners, with setuid and setgid, read-only, with a second
// hard link and old times, and links with relative texts: a copy step replaces all of them and
// its roll-back brings back every one of these properties. The backups are the old files
// themselves, second names of them: in the temporary directory where it is on the target's file
// system, else beside the files; so the other hard link shares the file again afterwards.
void tst_RollBack::replacedFilesComeBackExactly_data()
{
    QTest::addColumn<bool>("tempOnTmpfs");
    QTest::newRow("temporary directory on the target's file system") << false;
    QTest::newRow("temporary directory on a tmpfs") << true;
}

void tst_RollBack::replacedFilesComeBackExactly()
{
    QFETCH(bool, tempOnTmpfs);
    if (const QString reason = skipUnlessRoot(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    if (tempOnTmpfs) {
        if (const QString reason = mountTmpfs(QStringLiteral("tmp"), QStringLiteral("4m")); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    const QString target = abs(QStringLiteral("target"));
    const QStringList names{"private", "setuid", "setgid", "readonly", "linked", "libfoo.so", "cfg"};
    for (const QString &name : names)
        QVERIFY(writeFile(abs(QStringLiteral("payload/") + name), "new " + name.toUtf8()));

    QVERIFY(writeFile(target + "/private", "a user's own file"));
    QVERIFY(setOwner(target + "/private", 1234, 5678));
    QVERIFY(setMode(target + "/private", 0600));
    QVERIFY(writeFile(target + "/setuid", "setuid program"));
    QVERIFY(setOwner(target + "/setuid", 0, 0));
    QVERIFY(setMode(target + "/setuid", 04755));
    QVERIFY(writeFile(target + "/setgid", "setgid program"));
    QVERIFY(setOwner(target + "/setgid", 0, 42));
    QVERIFY(setMode(target + "/setgid", 02711));
    QVERIFY(writeFile(target + "/readonly", "read-only"));
    QVERIFY(setMode(target + "/readonly", 0444));
    QVERIFY(writeFile(target + "/linked", "shared by two names"));
    QVERIFY(::link(QFile::encodeName(target + "/linked").constData(),
                   QFile::encodeName(target + "/second name").constData()) == 0);
    QVERIFY(writeFile(target + "/libfoo.so.1", "the library"));
    QVERIFY(::symlink("libfoo.so.1", QFile::encodeName(target + "/libfoo.so").constData()) == 0);
    QVERIFY(::symlink("../outside", QFile::encodeName(target + "/cfg").constData()) == 0);
    QVERIFY(setOwner(target + "/cfg", 1234, 5678));
    for (const QString &name : names + QStringList{"libfoo.so.1"})
        QVERIFY(setOldTime(target + QLatin1Char('/') + name));

    // The step reaches the target through a directory link, as a setup may name it.
    QVERIFY(QFile::link(target, abs(QStringLiteral("via"))));
    const TreeSnapshot before = TreeSnapshot::take(target, abs(QStringLiteral("tmp")));

    PluginHarness host(copyFiles);
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    useTempDir();
    QCOMPARE(host.doWork("", {sourceParameter(abs(QStringLiteral("payload/*"))),
                              abs(QStringLiteral("via")).toStdString()}),
             0);
    QCOMPARE(readFile(target + "/private"), QByteArray("new private"));
    QCOMPARE(readFile(target + "/second name"), QByteArray("shared by two names"));
    QVERIFY(!QFileInfo(target + "/cfg").isSymLink());

    host.clearRecords();
    QCOMPARE(host.undoWork("", {}), 0);
    QCOMPARE(failedUndoLines(host.logLines), QStringList());

    ZEL_COMPARE_TREES(TreeSnapshot::take(target, abs(QStringLiteral("tmp"))), before,
                      zeltest::everythingKept);
    QCOMPARE(QFileInfo(abs(QStringLiteral("via"))).symLinkTarget(), target);
}

// The backups of an upgrade filled the temporary directory, a tmpfs on its own; the roll-back
// still puts every file back, since a restore makes no backup of the file it replaces.
void tst_RollBack::restoreWithAFullTemporaryDirectory()
{
    if (const QString reason = mountTmpfs(QStringLiteral("tmp"), QStringLiteral("1m")); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString target = abs(QStringLiteral("target"));
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("/file%1").arg(i);
        QVERIFY(writeFile(target + name, QByteArray(4000, char('a' + i % 26))));
        QVERIFY(writeFile(abs(QStringLiteral("payload")) + name, QByteArray(1000, 'n')));
    }
    const TreeSnapshot before = TreeSnapshot::take(target, abs(QStringLiteral("tmp")));

    PluginHarness host(copyFiles);
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    useTempDir();
    QCOMPARE(host.doWork("", {sourceParameter(abs(QStringLiteral("payload/*"))), target.toStdString()}), 0);
    // What room the backups left, something else takes now.
    QVERIFY(zeltest::writeFiller(abs(QStringLiteral("tmp/filler"))));

    host.clearRecords();
    QCOMPARE(host.undoWork("", {}), 0);
    QCOMPARE(failedUndoLines(host.logLines), QStringList());
    QVERIFY(QFile::remove(abs(QStringLiteral("tmp/filler"))));
    ZEL_COMPARE_TREES(TreeSnapshot::take(target, abs(QStringLiteral("tmp"))), before,
                      zeltest::everythingKept);
}

// zelsetup killed while it writes a large file over an old one: at whatever moment the kill
// comes, the path holds the whole old file or the whole new one, never nothing or a part.
void tst_RollBack::killedDuringALargeFileLeavesTheOldFile()
{
    const QString setupDir = QStringLiteral(ZEL_BINARY_DIR "/setup");
    const QString target = abs(QStringLiteral("target"));
    const QByteArray oldBytes(64 * 1024, 'o');
    // The source is found beside the setup description.
    QVERIFY(writeFile(abs(QStringLiteral("setup.json")),
                      QByteArrayLiteral("{\"steps\": [{\"plugin\": \"ZelSetupCopyFiles\", \"parameters\": "
                                        "[\"payload/big.bin\", \"%TargetDir%\"]}]}")));
    QVERIFY(QDir().mkpath(abs(QStringLiteral("payload"))));
    {
        QFile big(abs(QStringLiteral("payload/big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        const QByteArray chunk(1 << 20, 'n');
        for (int i = 0; i < 256; ++i)
            QVERIFY(big.write(chunk) == chunk.size());
    }
    const QString targetFile = target + QStringLiteral("/big.bin");
    const qint64 newSize = QFileInfo(abs(QStringLiteral("payload/big.bin"))).size();

    for (int delayMs : {5, 20, 60, 150}) {
        QVERIFY(writeFile(targetFile, oldBytes));
        QProcess zelsetup;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), abs(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("ZELSETUP_STATE_DIR"), abs(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("ZELSETUP_STATE_DIR"), abs(QStringLiteral("tmp")));
        zelsetup.setProcessEnvironment(environment);
        zelsetup.start(
            setupDir + QStringLiteral("/zelsetup"),
            {QStringLiteral("run"), abs(QStringLiteral("setup.json")), QStringLiteral("--target"), target});
        QVERIFY(zelsetup.waitForStarted());
        QTest::qWait(delayMs);
        zelsetup.kill();
        QVERIFY(zelsetup.waitForFinished());

        const QFileInfo info(targetFile);
        QVERIFY2(info.exists(),
                 qPrintable(QStringLiteral("nothing at the path after a kill at %1 ms").arg(delayMs)));
        if (info.size() != newSize)
            QCOMPARE(readFile(targetFile), oldBytes);
        // What else is in sight is whole: new contents that had their hidden name beside the
        // file when the kill came, before they took its place.
        const QStringList others =
            QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : others) {
            if (name == QLatin1String("big.bin"))
                continue;
            QVERIFY2(name.startsWith(QLatin1String(".zel-")) && name.endsWith(QLatin1String(".part")),
                     qPrintable(name));
            QCOMPARE(QFileInfo(target + QLatin1Char('/') + name).size(), newSize);
            QVERIFY(QFile::remove(target + QLatin1Char('/') + name));
        }
    }
}

// A link in the source to a FIFO or a device, or a FIFO, socket or device where a file goes: the
// file fails like one that cannot be written, at once, and nothing is read from the device. (A
// FIFO, socket or device that stands in the source directory itself is not listed at all: the
// copy-files test shows it.)
void tst_RollBack::specialFilesFailWithoutBlocking_data()
{
    QTest::addColumn<QString>("setup");   // what the case adds besides payload/plain and target/
    QTest::addColumn<QString>("failing"); // the target file that fails
    QTest::newRow("a link to a FIFO in the source")
        << QStringLiteral("source link to fifo") << QStringLiteral("pipe");
    QTest::newRow("a link to /dev/zero in the source")
        << QStringLiteral("source link to zero") << QStringLiteral("pipe");
    QTest::newRow("a FIFO where a file goes") << QStringLiteral("target fifo") << QStringLiteral("pipe");
    QTest::newRow("a socket where a file goes") << QStringLiteral("target socket") << QStringLiteral("pipe");
    QTest::newRow("a device where a file goes") << QStringLiteral("target device") << QStringLiteral("pipe");
}

namespace {
// A listening Unix socket at path, as a running service leaves one; closed with the object,
// the name stays.
class UnixSocket
{
public:
    bool listenAt(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || std::size_t(name.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        return ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
               ::listen(m_fd, 1) == 0;
    }
    ~UnixSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
};
} // namespace

void tst_RollBack::specialFilesFailWithoutBlocking()
{
    QFETCH(QString, setup);
    QFETCH(QString, failing);
    const QString payload = abs(QStringLiteral("payload"));
    const QString target = abs(QStringLiteral("target"));
    QVERIFY(writeFile(payload + "/plain", "plain"));
    QVERIFY(writeFile(payload + "/zzz", "after"));
    QVERIFY(QDir().mkpath(target));
    const QByteArray fifo = QFile::encodeName(abs(QStringLiteral("fifo")));
    QVERIFY(::mkfifo(fifo.constData(), 0644) == 0);
    if (setup == QLatin1String("source link to fifo"))
        QVERIFY(QFile::link(QString::fromUtf8(fifo), payload + "/pipe"));
    else if (setup == QLatin1String("source link to zero"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), payload + "/pipe"));
    UnixSocket socket;
    if (setup.startsWith(QLatin1String("target")))
        QVERIFY(writeFile(payload + "/pipe", "file"));
    if (setup == QLatin1String("target socket"))
        QVERIFY(socket.listenAt(target + "/pipe"));
    if (setup == QLatin1String("target device")) {
        if (::geteuid() != 0)
            QSKIP("needs root to make a device node");
        // The null device's numbers: reading or writing it harms nothing, should the step touch it.
        QVERIFY(::mknod(QFile::encodeName(target + "/pipe").constData(), S_IFCHR | 0666, makedev(1, 3)) == 0);
    }
    if (setup == QLatin1String("target fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(target + "/pipe").constData(), 0600) == 0);
    }
    const TreeSnapshot before = TreeSnapshot::take(target, abs(QStringLiteral("tmp")));
    const QString line =
        QStringLiteral("copy_file: Datei '%1/%2' schreiben fehlgeschlagennot a regular file ")
            .arg(target, failing);

    PluginHarness host(copyFiles);
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    PluginHarness ignoring(copyFiles);
    QVERIFY2(ignoring.isLoaded(), qPrintable(ignoring.errorString()));
    useTempDir();
    QElapsedTimer timer;
    timer.start();
    const int result = host.doWork("", {sourceParameter(payload + "/*"), target.toStdString()});
    QCOMPARE(result, -11211);
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY2(failedUndoLines(host.logLines).contains(line), qPrintable(formatted(host.logLines).join('\n')));
    ZEL_COMPARE_TREES(TreeSnapshot::take(target, abs(QStringLiteral("tmp"))), before,
                      zeltest::everythingKept);

    // With "ignoreerr" the pass goes on past it.
    QCOMPARE(ignoring.doWork("", {sourceParameter(payload + "/*"), target.toStdString(), "ignoreerr"}), 0);
    QVERIFY(failedUndoLines(ignoring.logLines).contains(line));
    QCOMPARE(readFile(target + "/plain"), QByteArray("plain"));
    QCOMPARE(readFile(target + "/zzz"), QByteArray("after"));
    ignoring.undoWork("", {});
    ZEL_COMPARE_TREES(TreeSnapshot::take(target, abs(QStringLiteral("tmp"))), before,
                      zeltest::everythingKept);
}

// A root installation into a directory that user nobody owns, while nobody keeps swapping the
// target's names for links to a file of root's: no change lands on that file, whatever the
// pass and its roll-back do with the names.
void tst_RollBack::swappedNamesDuringTheStepChangeNothingOutside()
{
    if (const QString reason = unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY(setMode(m_root->path(), 0755));
    const QString payload = abs(QStringLiteral("payload"));
    const QString home = abs(QStringLiteral("home"));
    const QString victim = abs(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "root's own"));
    QVERIFY(setMode(victim, 0600));
    QVERIFY(QDir().mkpath(home));
    QVERIFY(setOwner(home, unprivilegedUid, unprivilegedUid));
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        names.append(QStringLiteral("f%1").arg(i));
        QVERIFY(writeFile(payload + QLatin1Char('/') + names.last(), "payload"));
        QVERIFY(setMode(payload + QLatin1Char('/') + names.last(), 0666));
    }

    QProcess swapper;
    swapper.setWorkingDirectory(home);
    zeltest::startAsUnprivilegedUser(
        swapper, QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("end=$(($(date +%s) + 3)); while [ $(date +%s) -lt $end ]; do "
                                              "for n in %1; do ln -sfn %2 $n 2>/dev/null; done; done")
                                   .arg(names.join(QLatin1Char(' ')), victim)});
    QVERIFY(swapper.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    int rounds = 0;
    while (timer.elapsed() < 2500) {
        PluginHarness host(copyFiles);
        QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
        // What an undo refuses to touch stays in the journal file: in this test's own directory.
        useTempDir();
        host.doWork("", {sourceParameter(payload + "/*"), home.toStdString(), "ignoreerr"});
        host.undoWork("", {});
        ++rounds;
    }
    QVERIFY(swapper.waitForFinished(10000));

    QCOMPARE(readFile(victim), QByteArray("root's own"));
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(victim).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(st.st_uid, uid_t(0));
    QVERIFY(rounds > 0);
}

// After a root setup installed into a directory of user nobody, nobody swaps the directory the
// step wrote into for a link to another one; the roll-back refuses to work through it, leaves
// that other directory alone and keeps the backup.
void tst_RollBack::undoRefusesADirectorySwappedForALink()
{
    if (const QString reason = unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY(setMode(m_root->path(), 0755));
    const QString home = abs(QStringLiteral("home"));
    const QString elsewhere = abs(QStringLiteral("elsewhere"));
    QVERIFY(writeFile(abs(QStringLiteral("payload/conf/shadow")), "new shadow"));
    QVERIFY(writeFile(abs(QStringLiteral("payload/conf/passwd")), "new passwd"));
    QVERIFY(writeFile(home + "/conf/passwd", "old passwd"));
    QVERIFY(setOwner(home, unprivilegedUid, unprivilegedUid));
    QVERIFY(setOwner(home + "/conf", unprivilegedUid, unprivilegedUid));
    QVERIFY(writeFile(elsewhere + "/shadow", "elsewhere's shadow"));
    QVERIFY(writeFile(elsewhere + "/passwd", "elsewhere's passwd"));
    const TreeSnapshot elsewhereBefore = TreeSnapshot::take(elsewhere);

    PluginHarness host(copyFiles);
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    useTempDir();
    QCOMPARE(
        host.doWork("", {sourceParameter(abs(QStringLiteral("payload/*"))), home.toStdString(), "recursive"}),
        0);

    QCOMPARE(zeltest::runAsUnprivilegedUser(
                 QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("cd %1 && mv conf conf.away && ln -s %2 conf").arg(home, elsewhere)}),
             QString());

    host.clearRecords();
    QCOMPARE(host.undoWork("", {}), 0);
    QCOMPARE(
        failedUndoLines(host.logLines),
        (QStringList{QStringLiteral("copy_file: Datei '%1/conf/passwd' nicht wiederhergestellt").arg(home),
                     QStringLiteral("copy_file: Datei '%1/conf/shadow' nicht entfernt").arg(home)}));
    ZEL_COMPARE_TREES(TreeSnapshot::take(elsewhere), elsewhereBefore, zeltest::everythingKept);
    // The old passwd stays in its backup, the only place that holds it now.
    const QStringList backups = zeltest::backupFiles(abs(QStringLiteral("tmp")));
    QCOMPARE(backups.size(), 1);
    QCOMPARE(readFile(backups.first()), QByteArray("old passwd"));

    host.cleanUp();
    ZEL_COMPARE_TREES(TreeSnapshot::take(elsewhere), elsewhereBefore, zeltest::everythingKept);
}

// A symbolic link at the shortcut path with a relative text, of another owner: the roll-back of
// the shortcut that replaced it makes it again with exactly that text and owner.
void tst_RollBack::shortcutOverALinkComesBackWithItsText()
{
    if (const QString reason = skipUnlessRoot(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString desktop = abs(QStringLiteral("desktop"));
    QVERIFY(writeFile(abs(QStringLiteral("program")), "program"));
    QVERIFY(writeFile(desktop + "/app.lnk.old", "old"));
    QVERIFY(::symlink("app.lnk.old", QFile::encodeName(desktop + "/app.lnk").constData()) == 0);
    QVERIFY(setOwner(desktop + "/app.lnk", 1234, 5678));
    const TreeSnapshot before = TreeSnapshot::take(desktop, abs(QStringLiteral("tmp")));

    PluginHarness host(shortcut);
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    useTempDir();
    QCOMPARE(
        host.doWork("", {abs(QStringLiteral("program")).toStdString(), (desktop + "/app").toStdString()}), 0);
    QCOMPARE(QFileInfo(desktop + "/app.lnk").symLinkTarget(), abs(QStringLiteral("program")));
    QCOMPARE(host.undoWork("", {}), 0);
    ZEL_COMPARE_TREES(TreeSnapshot::take(desktop, abs(QStringLiteral("tmp"))), before,
                      zeltest::everythingKept);
}

// A pass that runs out of room in the middle: the target's file system fills up or has no
// inode left, or the temporary directory has no room for the journal's next record. The step
// fails at that file or directory, and its own roll-back leaves the target as it was, with no
// backup and no half-written file anywhere.
void tst_RollBack::runningOutOfRoomPartWay_data()
{
    QTest::addColumn<QString>("full");       // where the small tmpfs is mounted: "target" or "tmp"
    QTest::addColumn<QString>("options");    // its mount options
    QTest::addColumn<QList<int>>("results"); // the failing entry is a file or a directory
    QTest::newRow("target runs out of space")
        << QStringLiteral("target") << QStringLiteral("size=512k") << QList<int>{-11211};
    QTest::newRow("target runs out of inodes")
        << QStringLiteral("target") << QStringLiteral("nr_inodes=30") << QList<int>{-11210, -11211};
    QTest::newRow("no room for the journal's next record")
        << QStringLiteral("tmp") << QStringLiteral("size=8k") << QList<int>{-11210, -11211};
}

void tst_RollBack::runningOutOfRoomPartWay()
{
    QFETCH(QString, full);
    QFETCH(QString, options);
    QFETCH(QList<int>, results);
    if (const QString reason = mountTmpfsWith(full, options); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString payload = abs(QStringLiteral("payload"));
    const QString target = abs(QStringLiteral("target"));
    // The target holds old versions of part of the payload, of another owner, with old times.
    QStringList replaced;
    for (int i = 0; i < 10; ++i)
        replaced.append(QStringLiteral("old%1").arg(i));
    for (int i = 0; i < 5; ++i)
        replaced.append(QStringLiteral("sub/old%1").arg(i));
    for (const QString &name : std::as_const(replaced)) {
        QVERIFY(writeFile(target + QLatin1Char('/') + name, QByteArray(16 * 1024, 'o')));
        QVERIFY(setOwner(target + QLatin1Char('/') + name, 1234, 5678));
        QVERIFY(setMode(target + QLatin1Char('/') + name, 0640));
        QVERIFY(setOldTime(target + QLatin1Char('/') + name));
        QVERIFY(writeFile(payload + QLatin1Char('/') + name, QByteArray(48 * 1024, 'n')));
    }
    for (int i = 0; i < 10; ++i)
        QVERIFY(writeFile(payload + QStringLiteral("/new%1/file").arg(i), QByteArray(8 * 1024, 'f')));
    const TreeSnapshot before = TreeSnapshot::take(target, abs(QStringLiteral("tmp")));

    PluginHarness host(copyFiles);
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    useTempDir();
    const int result = host.doWork("", {sourceParameter(payload + "/*"), target.toStdString(), "recursive"});
    QVERIFY2(results.contains(result), qPrintable(QString::number(result)));
    QStringList failed = failedUndoLines(host.logLines);
    QCOMPARE(failed.size(), 2);
    const bool directory = result == -11210;
    // The line names where the journal is: its directory in the temporary directory.
    const QRegularExpression journalLine(
        QStringLiteral(
            "^copy_file: Das Journal kann nicht geschrieben werden: '%1/zelsetup-journal-\\w{10}': No "
            "space left on device$")
            .arg(QRegularExpression::escape(abs(QStringLiteral("tmp")))));
    if (full == QLatin1String("tmp"))
        QVERIFY2(journalLine.match(failed.first()).hasMatch(), qPrintable(failed.first()));
    else
        QVERIFY2(failed.first().startsWith(directory ? QStringLiteral("copy_file: Verzeichnis '")
                                                     : QStringLiteral("copy_file: Datei '")) &&
                     failed.first().endsWith(directory ? QStringLiteral("' anlegen fehlgeschlagen")
                                                       : QStringLiteral("' schreiben fehlgeschlagen") +
                                                             systemReason(ENOSPC) + QLatin1Char(' ')),
                 qPrintable(failed.first()));
    QCOMPARE(failed.last(), QStringLiteral("copy_file: Kopieren wird abgebrochen"));
    ZEL_COMPARE_TREES(TreeSnapshot::take(target, abs(QStringLiteral("tmp"))), before,
                      zeltest::everythingKept);
    host.undoWork("", {});
    host.cleanUp();
    ZEL_COMPARE_TREES(TreeSnapshot::take(target, abs(QStringLiteral("tmp"))), before,
                      zeltest::everythingKept);
}

// Run as user nobody into a target of nobody's with a subdirectory that only root may write:
// the second step fails there, and the roll-back brings back what the first one replaced.
void tst_RollBack::aDirectoryTheUserMayNotWrite()
{
    if (const QString reason = unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY(setMode(m_root->path(), 0755));
    const QString programDir = unprivilegedProgramDir();
    QVERIFY(!programDir.isEmpty());
    const QString target = abs(QStringLiteral("target"));
    const QString first = abs(QStringLiteral("first"));
    const QString second = abs(QStringLiteral("second"));
    for (const QString &name : {QStringLiteral("app.conf"), QStringLiteral("readme")}) {
        QVERIFY(writeFile(first + QLatin1Char('/') + name, "new " + name.toUtf8()));
        QVERIFY(writeFile(target + QLatin1Char('/') + name, "old " + name.toUtf8()));
        QVERIFY(setOwner(target + QLatin1Char('/') + name, unprivilegedUid, unprivilegedUid));
        QVERIFY(setOldTime(target + QLatin1Char('/') + name));
    }
    QVERIFY(writeFile(second + "/top", "top"));
    QVERIFY(writeFile(second + "/locked/inside", "inside"));
    QVERIFY(writeFile(second + "/locked/deeper/more", "more"));
    QVERIFY(QDir().mkpath(target + "/locked"));
    QVERIFY(setOwner(target, unprivilegedUid, unprivilegedUid));
    QVERIFY(setMode(target + "/locked", 0755));
    QVERIFY(setMode(abs(QStringLiteral("tmp")), 01777));
    QVERIFY(QDir().mkpath(abs(QStringLiteral("runtime"))));
    QVERIFY(setOwner(abs(QStringLiteral("runtime")), unprivilegedUid, unprivilegedUid));
    QVERIFY(setMode(abs(QStringLiteral("runtime")), 0700));
    const TreeSnapshot before = TreeSnapshot::take(target, abs(QStringLiteral("tmp")));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), abs(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("ZELSETUP_STATE_DIR"), abs(QStringLiteral("tmp")));
    // Else the child's Qt makes its runtime folder in the temporary directory.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), abs(QStringLiteral("runtime")));
    const auto relative = [&programDir](const QString &path) {
        return QDir(programDir).relativeFilePath(path).toStdString();
    };
    const ChildRun run = runStepsAsUnprivilegedUser(
        copyFiles, "", target.toStdString(), "", {},
        {ChildStep{ChildStep::Do, {relative(first) + "/*", target.toStdString()}},
         ChildStep{ChildStep::Do, {relative(second) + "/*", target.toStdString(), "recursive"}}},
        environment);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results, (QList<int>{0, -11210}));
    // The deepest directory comes first.
    QCOMPARE(
        failedUndoLines(run.logLines),
        (QStringList{
            QStringLiteral("copy_file: Verzeichnis '%1/locked/deeper' anlegen fehlgeschlagen").arg(target),
            QStringLiteral("copy_file: Kopieren wird abgebrochen")}));
    ZEL_COMPARE_TREES(TreeSnapshot::take(target, abs(QStringLiteral("tmp"))), before,
                      zeltest::everythingKept);
}

// While the overwrite question is open, another program changes the disk: a source file still
// to come is removed or replaced by a directory or a FIFO, or another user swaps a target
// directory for a link to a directory of root's. The step goes on or fails without blocking,
// nothing lands outside the target, and its roll-back leaves the target as it was.
void tst_RollBack::diskChangedWhileAsked_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason"); // what the failure line ends with; %1 the target
    QTest::newRow("a source file removed") << QStringLiteral("remove") << systemReason(ENOENT);
    QTest::newRow("a source file replaced by a directory")
        << QStringLiteral("directory") << QStringLiteral("not a regular file");
    QTest::newRow("a source file replaced by a FIFO")
        << QStringLiteral("fifo") << QStringLiteral("not a regular file");
    // The link is nobody's, in a directory of nobody's: nobody could have pointed it anywhere.
    QTest::newRow("a target directory swapped for a link")
        << QStringLiteral("swap") << QStringLiteral("untrusted symbolic link '%1/conf' (owner nobody)");
}

void tst_RollBack::diskChangedWhileAsked()
{
    QFETCH(QString, change);
    QFETCH(QString, reason);
    const bool swap = change == QLatin1String("swap");
    if (const QString reason = unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY(setMode(m_root->path(), 0755));
    const QString payload = abs(QStringLiteral("payload"));
    const QString target = abs(QStringLiteral("target"));
    const QString elsewhere = abs(QStringLiteral("elsewhere"));
    // "sub/asked" is the one file that exists in the target, so the question comes with it; a
    // directory's subdirectories come before its own files, so the others come after the answer.
    const QStringList names{QStringLiteral("sub/asked"), QStringLiteral("later1"), QStringLiteral("later2"),
                            QStringLiteral("later3")};
    for (const QString &name : names) {
        QVERIFY(writeFile(payload + "/conf/" + name, "new " + name.toUtf8()));
        QVERIFY(writeFile(elsewhere + QLatin1Char('/') + name, "root's " + name.toUtf8()));
    }
    QVERIFY(writeFile(target + "/conf/sub/asked", "old asked"));
    QVERIFY(setOldTime(target + "/conf/sub/asked"));
    for (const QString &dir : {target, target + "/conf", target + "/conf/sub"})
        QVERIFY(setOwner(dir, unprivilegedUid, unprivilegedUid));
    const TreeSnapshot before = TreeSnapshot::take(target, abs(QStringLiteral("tmp")));
    const TreeSnapshot elsewhereBefore = TreeSnapshot::take(elsewhere);

    PluginHarness host(copyFiles);
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    useTempDir();
    QString changeError;
    host.whileAsked = [&]() {
        // Once, while the question is open; a critical message after it changes nothing more.
        if (host.messageBoxes.size() != 1)
            return;
        for (const QString &name : names.mid(1)) {
            const QString path = payload + "/conf/" + name;
            if (change == QLatin1String("remove") && !QFile::remove(path))
                changeError = path + QStringLiteral(": not removed");
            if (change == QLatin1String("directory") && !(QFile::remove(path) && QDir().mkdir(path)))
                changeError = path + QStringLiteral(": not made a directory");
            if (change == QLatin1String("fifo") &&
                !(QFile::remove(path) && ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0))
                changeError = path + QStringLiteral(": not made a FIFO");
        }
        if (swap) {
            changeError = zeltest::runAsUnprivilegedUser(
                QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("cd %1 && mv conf conf.away && ln -s %2 conf").arg(target, elsewhere)});
        }
    };
    host.answers = {0x4000}; // Yes
    QElapsedTimer timer;
    timer.start();
    const int code =
        host.doWork("", {sourceParameter(payload + "/*"), target.toStdString(), "recursive&ask"});
    QVERIFY2(changeError.isEmpty(), qPrintable(changeError));
    QCOMPARE(code, -11211);
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(host.messageBoxes.size(), 2);
    QCOMPARE(host.messageBoxes.first().icon, 4);
    QCOMPARE(host.messageBoxes.last().title, criticalTitle);
    // The first of the later files fails, whichever the listing gives first, and the step rolls
    // itself back.
    QStringList failed = failedUndoLines(host.logLines);
    QVERIFY2(failed.size() >= 2, qPrintable(failed.join('\n')));
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^copy_file: Datei '%1/conf/later[123]' schreiben "
                                "fehlgeschlagen%2 $")
                     .arg(QRegularExpression::escape(target),
                          QRegularExpression::escape(QString(reason).replace(QLatin1String("%1"), target))))
                 .match(failed.takeFirst())
                 .hasMatch(),
             qPrintable(formatted(host.logLines).join('\n')));
    QCOMPARE(failed.takeFirst(), QStringLiteral("copy_file: Kopieren wird abgebrochen"));
    ZEL_COMPARE_TREES(TreeSnapshot::take(elsewhere), elsewhereBefore, zeltest::everythingKept);
    if (!swap) {
        QCOMPARE(failed, QStringList());
        ZEL_COMPARE_TREES(TreeSnapshot::take(target, abs(QStringLiteral("tmp"))), before,
                          zeltest::everythingKept);
    } else {
        // The roll-back does not follow the link that took the directory's place: the new file
        // stays in the directory under its new name, the old one in its backup.
        QCOMPARE(
            failed,
            QStringList{
                QStringLiteral("copy_file: Datei '%1/conf/sub/asked' nicht wiederhergestellt").arg(target)});
        QCOMPARE(readFile(target + "/conf.away/sub/asked"), QByteArray("new sub/asked"));
    }

    host.clearRecords();
    QCOMPARE(host.undoWork("", {}), 0);
    QCOMPARE(failedUndoLines(host.logLines), QStringList());
    host.cleanUp();
    ZEL_COMPARE_TREES(TreeSnapshot::take(elsewhere), elsewhereBefore, zeltest::everythingKept);
    if (!swap) {
        ZEL_COMPARE_TREES(TreeSnapshot::take(target, abs(QStringLiteral("tmp"))), before,
                          zeltest::everythingKept);
        return;
    }
    const QStringList backups = zeltest::backupFiles(abs(QStringLiteral("tmp")));
    QCOMPARE(backups.size(), 1);
    QCOMPARE(readFile(backups.first()), QByteArray("old asked"));
}

// A GUI application, as zelsetup is, so that the copy pass sets its wait cursor as it does in
// an installation.
QTEST_MAIN(tst_RollBack)
#include "tst_rollback.moc"
