// The copy-files plug-in through the test host: the copy pass line for line, its options and
// overwrite decisions, every failure with the roll-back that follows it, undoWork, and faults
// produced for real (a file in the way, a full tmpfs, a disk that fills in the middle of a write,
// an unprivileged user, a file that cannot be replaced, another process taking a name), and the
// order of its system calls where a crash depends on it.

#include "files.h"
#include "namerace.h"
#include "pluginharness.h"
#include "programs.h"
#include "statefiles.h"
#include "systemcalls.h"
#include "tmpfsmount.h"
#include "treesnapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <cstring>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using zeltest::readFile;
using zeltest::runProgram;
using zeltest::systemReason;
using zeltest::TreeSnapshot;
using zeltest::unprivilegedUid;
using zeltest::writeFile;

const QString deliverable = QStringLiteral("ZelSetupCopyFiles");
const QString abortLine = QStringLiteral("0|0|copy_file: Kopieren wird abgebrochen|-1");
// nobody, as chown takes it.
const QString nobodyOwner =
    QString::number(unprivilegedUid) + QLatin1Char(':') + QString::number(unprivilegedUid);

QByteArray contentOf(const QString &item)
{
    // "#N" stands for N bytes, enough to fill a small tmpfs.
    if (item.startsWith(QLatin1Char('#')))
        return QByteArray(item.mid(1).toInt(), 'x');
    return item.toUtf8();
}

// Gives the folders mode 0755, so that nobody may enter and list them.
bool readableForEveryone(const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther))
            return false;
    }
    return true;
}

// The tree that stands after entries written as "rel=content" and "rel/" were made.
TreeSnapshot treeFromEntries(const QStringList &items)
{
    TreeSnapshot tree;
    for (const QString &item : items) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString rel = eq < 0 ? item : item.left(eq);
        const QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < parts.size(); ++i)
            tree.insert(parts.mid(0, i).join(QLatin1Char('/')), zeltest::dirEntry());
        if (eq < 0)
            tree.insert(parts.join(QLatin1Char('/')), zeltest::dirEntry());
        else
            tree.insert(rel, zeltest::fileEntry(contentOf(item.mid(eq + 1))));
    }
    return tree;
}

// A path written with "\\xNN" for bytes that are no text, as the file system holds it.
QByteArray nativePath(const QString &path)
{
    QByteArray bytes;
    qsizetype done = 0;
    for (qsizetype at = path.indexOf(QStringLiteral("\\x")); at >= 0;
         at = path.indexOf(QStringLiteral("\\x"), done)) {
        bytes += QFile::encodeName(path.mid(done, at - done));
        bytes += char(path.mid(at + 2, 2).toUInt(nullptr, 16));
        done = at + 4;
    }
    return bytes + QFile::encodeName(path.mid(done));
}

// Makes a file (contents) or directory (no contents) at a path that need not be text, with
// the folders above it; Qt reaches no such name.
bool makeNativeEntry(const QByteArray &path, const std::optional<QByteArray> &contents)
{
    for (qsizetype slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1)) {
        if (::mkdir(path.left(slash).constData(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    if (!contents)
        return ::mkdir(path.constData(), 0755) == 0;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, contents->constData(), size_t(contents->size())) == contents->size();
    return ::close(fd) == 0 && written;
}

// Removes a tree that may hold names Qt cannot reach, which QTemporaryDir would leave.
void removeNativeTree(const QString &root)
{
    const auto remove = [](const char *path, const struct stat *, int, struct FTW *) {
        return ::remove(path);
    };
    ::nftw(QFile::encodeName(root).constData(), remove, 16, FTW_DEPTH | FTW_PHYS);
}

// What watched directories saw change, in the order it happened: "created", "moved in",
// "removed" and "moved out" with the directory and the name; generated names are written as
// <backup> and <beside> (new contents given a name beside their place just before they take it).
class ChangeRecorder
{
public:
    ChangeRecorder() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~ChangeRecorder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ChangeRecorder(const ChangeRecorder &) = delete;
    ChangeRecorder &operator=(const ChangeRecorder &) = delete;

    bool watch(const QString &directory, const QString &label)
    {
        const int wd = inotify_add_watch(m_fd, QFile::encodeName(directory).constData(),
                                         IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
        if (wd < 0)
            return false;
        m_labels.insert(wd, label);
        return true;
    }

    QStringList changes()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return seen;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                QString name = event->len ? QFile::decodeName(event->name) : QString();
                if (zeltest::isBackupFile(name))
                    name = QStringLiteral("<backup>");
                else if (name.startsWith(QLatin1String("zelsetup-journal-")))
                    name = QStringLiteral("<journal>");
                else if (name.startsWith(QLatin1String(".zel-backup-")))
                    name = QStringLiteral("<backups>");
                else if (name.startsWith(QLatin1String(".zel-")))
                    name = QStringLiteral("<beside>");
                const char *what = (event->mask & IN_CREATE)     ? "created"
                                   : (event->mask & IN_MOVED_TO) ? "moved in"
                                   : (event->mask & IN_DELETE)   ? "removed"
                                                                 : "moved out";
                seen.append(
                    QStringLiteral("%1 %2/%3").arg(QLatin1String(what), m_labels.value(event->wd), name));
            }
        }
    }

private:
    int m_fd;
    QMap<int, QString> m_labels;
};

// Everything a copy step showed and changed, and what its roll-back did.
struct ObservedRun
{
    int result = 0;
    QStringList lines;
    QStringList boxes;
    QStringList changes;
    TreeSnapshot after;
    QStringList undoLines;
    TreeSnapshot afterUndo;
};

} // namespace

class tst_CopyFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void workedExample();
    void sourceIsBelowTheHostsSetupFolder_data();
    void sourceIsBelowTheHostsSetupFolder();
    void installedFilesKeepTheSourcesModeAndTime_data();
    void installedFilesKeepTheSourcesModeAndTime();
    void options_data();
    void options();
    void answerForAllLastsUntilUndo_data();
    void answerForAllLastsUntilUndo();
    void failures_data();
    void failures();
    void unwritableForTheUser_data();
    void unwritableForTheUser();
    void unreadableSourceForTheUser_data();
    void unreadableSourceForTheUser();
    void undoOfEmptyJournalLogsNothing();
    void undoPositionsCountDownAndSecondUndoIsEmpty();
    void undoReportsWhatCannotBeReverted();
    void undoAfterCleanUpCannotRestore();
    void replacedFileOnAnotherFileSystemKeepsItsNames_data();
    void replacedFileOnAnotherFileSystemKeepsItsNames();
    void copiesOfThePluginKeepJournalsOfTheirOwn();
    void backupsInASharedTemporaryDirectoryArePrivate();
    void preExistingEmptyParentSurvivesRollBack();
    void hiddenEntriesAreLeftOut();
    void specialFilesInTheSourceAreNotListed_data();
    void specialFilesInTheSourceAreNotListed();
    void copyOntoItselfFails_data();
    void copyOntoItselfFails();
    void linksBelowTheTarget_data();
    void linksBelowTheTarget();
    void linkOfTheInstallingOwnerIsFollowed();
    void undoThroughAFollowedLinkChecksIdentities();
    void linkLoopEnds();
    void deepTreeCopiesAndUndoes();
    void deepTreeCostsTheSameAtEveryLevel();
    void undoLeavesWhatIsNoLongerItsOwn_data();
    void undoLeavesWhatIsNoLongerItsOwn();
    void markersInNamesStayAsTheyAre();
    void emptyTargetIsTheCurrentDirectory();
    void englishTexts();
    void preparedAheadMatchesOneByOne_data();
    void preparedAheadMatchesOneByOne();
    void whatAStepWroteIsFlushedOnce_data();
    void whatAStepWroteIsFlushedOnce();
    void backupsReachTheDiskBeforeTheirFilesAreReplaced_data();
    void backupsReachTheDiskBeforeTheirFilesAreReplaced();
    void aNameTakenInADirectoryJustMadeIsBackedUp();
    void replacedFileThroughASecondMountComesBack();
    void aBackupNameTakenByAnotherProcessIsLeftToIt();
    void aTargetThatCannotBeReplacedStaysAsItWas();
    void shortWritesOnAFillingDisk_data();
    void shortWritesOnAFillingDisk();
    void everyNameIsJournaledBeforeItAppears();

private:
    QString abs(const QString &rel) const { return m_root + QLatin1Char('/') + rel; }
    QString targetRoot() const { return abs(QStringLiteral("target")); }
    QString tempDir() const { return abs(QStringLiteral("tmp")); }
    // {R} becomes the fixture's absolute path, {r} the same path relative to the program's
    // folder, which is how the plug-in's source parameter is given.
    QString fill(QString text) const;
    QStringList fill(const QStringList &texts) const;
    // The critical message of a failed step with the text (filled), as formatted; none for no text.
    QStringList criticalMessages(const QString &text) const
    {
        if (text.isEmpty())
            return {};
        return {formatted(
            MessageBoxCall{MessageBox::Critical, criticalTitle, fill(text), MessageBox::Ok, MessageBox::Ok})};
    }
    Params params(const QStringList &texts) const;
    bool createEntries(const QStringList &items);
    QString mountTmpfs(const QString &rel, const QString &options);
    QString mountAgain(const QString &rel, const QString &atRel);
    // Makes the fixture's folders reachable for nobody, who may read but not write them.
    void openFixtureToNobody();
    // Makes a symbolic link below the fixture: as root, or planted by nobody itself.
    QString makeLink(const QString &rel, const QString &text, bool byNobody);
    ChildRun runChild(const QList<ChildStep> &steps, const QStringList &prefix = {},
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    bool traceStep(const QStringList &expressions, bool syncfsMissing, QList<QByteArray> &traced);
    // What the plug-in left in the temporary directory besides its journal file (with the
    // directory of its own that holds it), which stands there from the first change to the end of
    // the installation.
    QStringList tempEntries() const
    {
        QStringList entries = zeltest::stateEntries(tempDir());
        entries.removeIf([](const QString &name) {
            return !name.contains(QLatin1Char('/')) || name.endsWith(QLatin1String("/journal"));
        });
        return entries;
    }
    PluginHarness &host() { return *m_host; }
    // Runs the copy step "{r}/src/*" into the target with options as nobody, who may write the
    // temporary directory and a runtime folder of its own, which this makes.
    ChildRun runCopyAsNobody(const QString &options);
    // One doWork and undoWork with the given number of preparing threads, in a fresh harness.
    ObservedRun observeRun(const QByteArray &workers, const Params &parameters, const QList<int> &answers,
                           const QStringList &watched);

    QByteArray m_savedTmpDir;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PluginHarness> m_host;
    QString m_root;
    std::vector<std::unique_ptr<zeltest::TmpfsMount>> m_mounts; // unmounted the newest first
    std::vector<std::unique_ptr<zeltest::BindMount>> m_binds;   // before the tmpfs below them
};

QString tst_CopyFiles::fill(QString text) const
{
    const QString relative = QDir(QCoreApplication::applicationDirPath()).relativeFilePath(m_root);
    return text.replace(QStringLiteral("{R}"), m_root).replace(QStringLiteral("{r}"), relative);
}

QStringList tst_CopyFiles::fill(const QStringList &texts) const
{
    QStringList result;
    for (const QString &text : texts)
        result.append(fill(text));
    return result;
}

Params tst_CopyFiles::params(const QStringList &texts) const
{
    Params result;
    for (const QString &text : texts)
        result.push_back(fill(text).toStdString());
    return result;
}

// "rel=content" a file, "rel/" a directory, "rel->target" a symbolic link; below the fixture.
// A name may hold "\\xNN" for a byte that is no text.
bool tst_CopyFiles::createEntries(const QStringList &items)
{
    for (const QString &item : items) {
        if (const qsizetype arrow = item.indexOf(QStringLiteral("->")); arrow >= 0) {
            const QString link = abs(item.left(arrow));
            if (!QDir().mkpath(QFileInfo(link).absolutePath()) || !QFile::link(item.mid(arrow + 2), link))
                return false;
            continue;
        }
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (item.contains(QStringLiteral("\\x"))) {
            const std::optional<QByteArray> contents =
                eq < 0 ? std::nullopt : std::optional(contentOf(item.mid(eq + 1)));
            if (!makeNativeEntry(nativePath(abs(item.left(eq))), contents))
                return false;
            continue;
        }
        if (eq < 0) {
            if (!QDir().mkpath(abs(item)))
                return false;
            continue;
        }
        if (!writeFile(abs(item.left(eq)), contentOf(item.mid(eq + 1))))
            return false;
    }
    return true;
}

// Mounts a small tmpfs on the fixture folder rel; the reason when that cannot be done here.
QString tst_CopyFiles::mountTmpfs(const QString &rel, const QString &options)
{
    m_mounts.push_back(std::make_unique<zeltest::TmpfsMount>(abs(rel), options));
    return m_mounts.back()->failure();
}

// Mounts the fixture folder rel a second time at atRel; the reason when that cannot be done here.
QString tst_CopyFiles::mountAgain(const QString &rel, const QString &atRel)
{
    m_binds.push_back(std::make_unique<zeltest::BindMount>(abs(rel), abs(atRel)));
    return m_binds.back()->failure();
}

void tst_CopyFiles::openFixtureToNobody()
{
    for (const QString &dir : {m_root, abs("src"), targetRoot()})
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
}

QString tst_CopyFiles::makeLink(const QString &rel, const QString &text, bool byNobody)
{
    const QString path = abs(rel);
    if (!byNobody)
        return QFile::link(text, path) ? QString() : path + QStringLiteral(": link not made");
    return zeltest::runAsUnprivilegedUser(QStringLiteral("ln"), {QStringLiteral("-s"), text, path});
}

void tst_CopyFiles::initTestCase()
{
    m_savedTmpDir = qgetenv("TMPDIR");
    QVERIFY2(QFileInfo::exists(pluginFile(deliverable)), qPrintable(pluginFile(deliverable)));
}

void tst_CopyFiles::init()
{
    // The harness and the fixture folder are made while TMPDIR is still the system's, so
    // that the per-test temporary directory holds nothing but the plug-in's backups.
    m_host = std::make_unique<PluginHarness>(deliverable);
    QVERIFY2(m_host->isLoaded(), qPrintable(m_host->errorString()));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = QFileInfo(m_dir->path()).canonicalFilePath();
    QVERIFY(QDir().mkpath(tempDir()));
    QVERIFY(QDir().mkpath(targetRoot()));
    QVERIFY(QDir().mkpath(abs(QStringLiteral("src"))));
    qputenv("TMPDIR", QFile::encodeName(tempDir()));
    host().translationDir = "/nonexistent";
    host().targetDir = targetRoot().toStdString();
}

void tst_CopyFiles::cleanup()
{
    m_host.reset();
    if (m_savedTmpDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_savedTmpDir);
    while (!m_binds.empty())
        m_binds.pop_back();
    while (!m_mounts.empty())
        m_mounts.pop_back();
    if (m_dir)
        removeNativeTree(m_dir->path());
    m_dir.reset();
}

// Options "recursive", pattern "*", a target T that does not exist, a source holding f1 and a
// subdirectory D with f2. Every directory the pass creates is journaled, outermost first, so
// the roll-back removes T/D and T and leaves the target root that stood before.
void tst_CopyFiles::workedExample()
{
    QVERIFY(createEntries({"src/f1=one", "src/D/f2=two"}));
    const TreeSnapshot before = TreeSnapshot::take(targetRoot());

    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%/T", "recursive"})), 0);
    QCOMPARE(formatted(host().logLines), fill({
                                             "3|1|copy_file: Verzeichnis '{R}/target/T/D' erstellt|0",
                                             "3|2|copy_file: Datei '{R}/target/T/D/f2' geschrieben |0",
                                             "3|3|copy_file: Verzeichnis '{R}/target/T' vorhanden|0",
                                             "3|4|copy_file: Datei '{R}/target/T/f1' geschrieben |0",
                                         }));
    QVERIFY(host().messageBoxes.isEmpty());
    QCOMPARE(host().valueIdsAsked, QList<int>({int(ValueId::TranslationDir), int(ValueId::TargetDir)}));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries({"T/f1=one", "T/D/f2=two"}),
                      zeltest::contentsOnly);
    QVERIFY(tempEntries().isEmpty());

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    QCOMPARE(formatted(host().logLines),
             fill({
                 "4|3|copy_file: Datei '{R}/target/T/f1' erfolgreich entfernt|0",
                 "4|2|copy_file: Datei '{R}/target/T/D/f2' erfolgreich entfernt|0",
                 "4|1|copy_file: Verzeichnis '{R}/target/T/D' erfolgreich entfernt|0",
                 "4|0|copy_file: Verzeichnis '{R}/target/T' erfolgreich entfernt|0",
             }));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
    QVERIFY(QFileInfo(targetRoot()).isDir());
}

// A host that names the setup folder has the sources found below it; without one that is there
// (another host names none) they are below the host's program directory.
void tst_CopyFiles::sourceIsBelowTheHostsSetupFolder_data()
{
    QTest::addColumn<QString>("setupDir"); // the folder the host names; {R} the fixture
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("copied");

    QTest::newRow("the setup folder") << "{R}"
                                      << "src/\x2a" << true;
    QTest::newRow("the setup folder, with a separator at its end") << "{R}/"
                                                                   << "src/\x2a" << true;
    QTest::newRow("none named: the program directory") << ""
                                                       << "{r}/src/\x2a" << true;
    QTest::newRow("a relative one: the program directory") << "relative"
                                                           << "{r}/src/\x2a" << true;
    QTest::newRow("a folder that is not there: the program directory") << "{R}/missing"
                                                                       << "{r}/src/\x2a" << true;
    QTest::newRow("not below the program directory") << ""
                                                     << "src/\x2a" << false;
}

void tst_CopyFiles::sourceIsBelowTheHostsSetupFolder()
{
    QFETCH(QString, setupDir);
    QFETCH(QString, source);
    QFETCH(bool, copied);

    QVERIFY(createEntries({"src/f1=one"}));
    host().setupDir = fill(setupDir).toStdString();
    const int result = host().doWork("de", params({source, "%TargetDir%/T"}));

    QCOMPARE(result, copied ? 0 : ResultCode::SourceDirectoryMissing);
    QCOMPARE(QFileInfo::exists(targetRoot() + QStringLiteral("/T/f1")), copied);
}

void tst_CopyFiles::installedFilesKeepTheSourcesModeAndTime_data()
{
    QTest::addColumn<QByteArray>("workers"); // preparing threads; 0: each file when the pass gets to it
    QTest::newRow("prepared ahead") << QByteArray("4");
    QTest::newRow("one by one") << QByteArray("0");
}

// As the native copy of Windows does, an installed file has its source's modification time, to
// the nanosecond, and its permission bits; a replaced file takes them over from the new one.
void tst_CopyFiles::installedFilesKeepTheSourcesModeAndTime()
{
    QFETCH(QByteArray, workers);
    struct Source
    {
        const char *name;
        mode_t mode;
        timespec modified;
    };
    const Source sources[] = {
        {"new", 0750, {981173106, 123456789}},
        {"sub/replaced", 0444, {915148800, 1}},
        {"sub/empty", 0600, {1700000000, 999999999}},
    };
    QVERIFY(createEntries(
        {"src/new=one", "src/sub/replaced=two", "src/sub/empty=", "target/T/sub/replaced=old"}));
    for (const Source &source : sources) {
        const QByteArray path = QFile::encodeName(abs(QStringLiteral("src/") + QLatin1String(source.name)));
        const timespec times[2] = {{0, UTIME_OMIT}, source.modified};
        QCOMPARE(::chmod(path.constData(), source.mode), 0);
        QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }

    qputenv("ZEL_COPY_WORKERS", workers);
    const int result = host().doWork("de", params({"{r}/src/*", "%TargetDir%/T", "recursive"}));
    qunsetenv("ZEL_COPY_WORKERS");
    QCOMPARE(result, 0);

    for (const Source &source : sources) {
        struct stat installed = {};
        const QByteArray path =
            QFile::encodeName(abs(QStringLiteral("target/T/") + QLatin1String(source.name)));
        QCOMPARE(::lstat(path.constData(), &installed), 0);
        QCOMPARE(installed.st_mode & 07777, source.mode);
        QCOMPARE(qint64(installed.st_mtim.tv_sec), qint64(source.modified.tv_sec));
        QCOMPARE(qint64(installed.st_mtim.tv_nsec), qint64(source.modified.tv_nsec));
    }
}

// The source holds a and sub/b, the target an older a. The options text decides what is
// copied and whether the user is asked; the answer what becomes of a.
void tst_CopyFiles::options_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QStringList>("after");

    const QString present = QStringLiteral("1|1|copy_file: Verzeichnis '{R}/target' vorhanden|0");
    const QStringList replaced{present, "1|2|copy_file: Datei '{R}/target/a' geschrieben |0"};
    const QStringList skipped{present, "1|1|copy_file: Datei '{R}/target/a' übersprungen |0"};
    const QStringList recursiveReplaced{"3|1|copy_file: Verzeichnis '{R}/target/sub' erstellt|0",
                                        "3|2|copy_file: Datei '{R}/target/sub/b' geschrieben |0",
                                        "3|3|copy_file: Verzeichnis '{R}/target' vorhanden|0",
                                        "3|4|copy_file: Datei '{R}/target/a' geschrieben |0"};
    const QStringList newA{"a=new"};
    const QStringList oldA{"a=old"};
    const QStringList withSub{"a=new", "sub/b=b"};

    QTest::newRow("no options: replaced silently, no subdirectories")
        << "" << QList<int>{} << replaced << 0 << newA;
    QTest::newRow("recursive&ask gives bits 1 and 4")
        << "recursive&ask" << QList<int>{MessageBox::Yes} << recursiveReplaced << 1 << withSub;
    QTest::newRow("ask, answered Yes") << "ask" << QList<int>{MessageBox::Yes} << replaced << 1 << newA;
    QTest::newRow("ask, answered YesToAll")
        << "ask" << QList<int>{MessageBox::YesToAll} << replaced << 1 << newA;
    QTest::newRow("ask, answered No") << "ask" << QList<int>{MessageBox::No} << skipped << 1 << oldA;
    QTest::newRow("ask, answered NoToAll")
        << "ask" << QList<int>{MessageBox::NoToAll} << skipped << 1 << oldA;
    QTest::newRow("ask, box closed without a button") << "ask" << QList<int>{0} << skipped << 1 << oldA;
    QTest::newRow("leave") << "leave" << QList<int>{} << skipped << 0 << oldA;
    QTest::newRow("leave wins over ask") << "ask&leave" << QList<int>{} << skipped << 0 << oldA;
    QTest::newRow("empty parts set nothing")
        << "&&ask&" << QList<int>{MessageBox::No} << skipped << 1 << oldA;
    QTest::newRow("a leading blank sets nothing")
        << " recursive& ask" << QList<int>{} << replaced << 0 << newA;
    QTest::newRow("other capitals set nothing")
        << "Recursive&ASK&Leave" << QList<int>{} << replaced << 0 << newA;
    QTest::newRow("unknown keywords set nothing") << "all&overwrite" << QList<int>{} << replaced << 0 << newA;
}

void tst_CopyFiles::options()
{
    QFETCH(QString, options);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, lines);
    QFETCH(int, questions);
    QFETCH(QStringList, after);

    QVERIFY(createEntries({"src/a=new", "src/sub/b=b", "target/a=old"}));
    host().answers = answers;

    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%", options})), 0);
    QCOMPARE(formatted(host().logLines), fill(lines));
    const MessageBoxCall question{MessageBox::Question, fill("Datei '{R}/target/a' schon vorhanden."),
                                  fill("Soll Datei '{R}/target/a' überschrieben werden?"), 0x3C000,
                                  MessageBox::YesToAll};
    QCOMPARE(formatted(host().messageBoxes), QStringList(questions, formatted(question)));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries(after), zeltest::contentsOnly);
}

// An answer for all files governs every later copy step of the loaded plug-in, without a
// question, until undoWork; a single answer holds for its file only.
void tst_CopyFiles::answerForAllLastsUntilUndo_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("laterQuestions");
    QTest::addColumn<QString>("laterB");

    QTest::newRow("YesToAll") << int(MessageBox::YesToAll) << 0 << "new";
    QTest::newRow("NoToAll") << int(MessageBox::NoToAll) << 0 << "old";
    QTest::newRow("Yes") << int(MessageBox::Yes) << 1 << "old";
    QTest::newRow("No") << int(MessageBox::No) << 1 << "old";
}

void tst_CopyFiles::answerForAllLastsUntilUndo()
{
    QFETCH(int, answer);
    QFETCH(int, laterQuestions);
    QFETCH(QString, laterB);

    QVERIFY(createEntries({"src/a=new", "src2/b=new", "target/a=old", "target/b=old"}));
    // The first answer comes from the script, every later question is answered No.
    host().answers = {answer, MessageBox::No, MessageBox::No};

    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%", "ask"})), 0);
    QCOMPARE(host().messageBoxes.size(), 1);

    host().clearRecords();
    QCOMPARE(host().doWork("de", params({"{r}/src2/*", "%TargetDir%", "ask"})), 0);
    QCOMPARE(host().messageBoxes.size(), laterQuestions);
    QCOMPARE(QString::fromUtf8(readFile(abs("target/b"))), laterB);

    QCOMPARE(host().undoWork("de", {}), 0);
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries({"a=old", "b=old"}),
                      zeltest::contentsOnly);
    host().clearRecords();
    host().answers = {MessageBox::No};
    QCOMPARE(host().doWork("de", params({"{r}/src2/*", "%TargetDir%", "ask"})), 0);
    QCOMPARE(host().messageBoxes.size(), 1);
}

// Every failure of a copy step: its log lines (the roll-back's included), its critical
// message, its result, and the target tree afterwards, which is the tree before the first
// step of the run unless the step succeeded; no backup is left in the temporary directory.
void tst_CopyFiles::failures_data()
{
    QTest::addColumn<QStringList>("entries");   // created below the fixture before the run
    QTest::addColumn<QString>("mount");         // "folder:tmpfs options", mounted first
    QTest::addColumn<QStringList>("firstStep"); // a step that succeeds before, if any
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("message");   // the critical message's text; none when empty
    QTest::addColumn<QStringList>("after"); // the target tree when the step succeeds

    const QStringList none;
    // What the failure lines and messages end with.
    const QString noSpace = systemReason(ENOSPC);
    const QString notText = QStringLiteral("the name is not valid UTF-8");

    QTest::newRow("no parameters") << none << "" << none << QStringList{} << -11213 << QStringList{abortLine}
                                   << "copy_file: Zu wenig Parameter. " << none;
    QTest::newRow("one parameter") << QStringList{"src/a=1"} << "" << none << QStringList{"{r}/src/*"}
                                   << -11213 << QStringList{abortLine} << "copy_file: Zu wenig Parameter. "
                                   << none;
    QTest::newRow("source directory missing")
        << none << "" << none << QStringList{"{r}/missing/*", "%TargetDir%"} << -11209
        << QStringList{"0|0|copy_file: Quellverzeichnis '{R}/missing' nicht vorhanden|-1", abortLine}
        << "Quellverzeichnis \n'{R}/missing'\n konnte nicht gefunden werden. " << none;
    QTest::newRow("a file where the target directory is needed")
        << QStringList{"src/a=1", "target/blocker=x"} << "" << none
        << QStringList{"{r}/src/*", "%TargetDir%/blocker/sub"} << -11210
        << QStringList{"1|1|copy_file: Verzeichnis '{R}/target/blocker/sub' anlegen fehlgeschlagen|-1",
                       abortLine}
        << "copy_file: Verzeichnis '{R}/target/blocker/sub' anlegen fehlgeschlagen " << none;
    QTest::newRow("directory creation stops part way (no inodes left)")
        << QStringList{"src/a=1"} << "target:size=64k,nr_inodes=3" << none
        << QStringList{"{r}/src/*", "%TargetDir%/A/B/C"} << -11210
        << QStringList{"1|1|copy_file: Verzeichnis '{R}/target/A/B/C' anlegen fehlgeschlagen|-1", abortLine,
                       "2|1|copy_file: Verzeichnis '{R}/target/A/B' erfolgreich entfernt|0",
                       "2|0|copy_file: Verzeichnis '{R}/target/A' erfolgreich entfernt|0"}
        << "copy_file: Verzeichnis '{R}/target/A/B/C' anlegen fehlgeschlagen " << none;
    QTest::newRow("pattern matches nothing")
        << QStringList{"src/a.txt=1"} << "" << none << QStringList{"{r}/src/*.dat", "%TargetDir%/T"} << -11207
        << QStringList{"0|1|copy_file: Verzeichnis '{R}/target/T' erstellt|0", abortLine,
                       "1|0|copy_file: Verzeichnis '{R}/target/T' erfolgreich entfernt|0"}
        << "Quelldatei \n'{R}/src/*.dat'\n konnte nicht gefunden werden. " << none;
    QTest::newRow("pattern matches nothing, noemptydir, target missing: skipped")
        << QStringList{"src/a.txt=1"} << "" << none
        << QStringList{"{r}/src/*.dat", "%TargetDir%/T", "noemptydir"} << 0
        << QStringList{"0|1|copy_file: Verzeichnis '{R}/target/T' anlegen übersprungen, keine Dateien|0"}
        << "" << none;
    QTest::newRow("pattern matches nothing, noemptydir, target present")
        << QStringList{"src/a.txt=1"} << "" << none
        << QStringList{"{r}/src/*.dat", "%TargetDir%", "noemptydir"} << -11207
        << QStringList{"0|1|copy_file: Verzeichnis '{R}/target' vorhanden|0", abortLine}
        << "Quelldatei \n'{R}/src/*.dat'\n konnte nicht gefunden werden. " << none;
    QTest::newRow("a bare directory name is taken as the pattern")
        << QStringList{"src/a=1"} << "" << none << QStringList{"{r}/src", "%TargetDir%/T"} << -11207
        << QStringList{"0|1|copy_file: Verzeichnis '{R}/target/T' erstellt|0", abortLine,
                       "1|0|copy_file: Verzeichnis '{R}/target/T' erfolgreich entfernt|0"}
        << "Quelldatei \n'{R}/src'\n konnte nicht gefunden werden. " << none;
    QTest::newRow("failure inside a subdirectory")
        << QStringList{"src/a.txt=1", "src/D/b.dat=2"} << "" << none
        << QStringList{"{r}/src/*.txt", "%TargetDir%/T", "recursive"} << -11207
        << QStringList{"2|1|copy_file: Verzeichnis '{R}/target/T/D' erstellt|0", abortLine,
                       "2|1|copy_file: Verzeichnis '{R}/target/T/D' erfolgreich entfernt|0",
                       "2|0|copy_file: Verzeichnis '{R}/target/T' erfolgreich entfernt|0"}
        << "Quelldatei \n'{R}/src/D/*.txt'\n konnte nicht gefunden werden. " << none;
    QTest::newRow("full target: file not written")
        << QStringList{"src/D/ok=1", "src/big=#200000"} << "target:size=64k" << none
        << QStringList{"{r}/src/*", "%TargetDir%/T", "recursive"} << -11211
        << QStringList{"3|1|copy_file: Verzeichnis '{R}/target/T/D' erstellt|0",
                       "3|2|copy_file: Datei '{R}/target/T/D/ok' geschrieben |0",
                       "3|3|copy_file: Verzeichnis '{R}/target/T' vorhanden|0",
                       "3|4|copy_file: Datei '{R}/target/T/big' schreiben fehlgeschlagen" + noSpace + " |-1",
                       abortLine,
                       "3|2|copy_file: Datei '{R}/target/T/D/ok' erfolgreich entfernt|0",
                       "3|1|copy_file: Verzeichnis '{R}/target/T/D' erfolgreich entfernt|0",
                       "3|0|copy_file: Verzeichnis '{R}/target/T' erfolgreich entfernt|0"}
        << "Zieldatei \n'{R}/target/T/big'\n konnte nicht geschrieben werden. " + noSpace << none;
    QTest::newRow("full target, ignoreerr: logged, the pass goes on")
        << QStringList{"src/D/ok=1", "src/big=#200000"} << "target:size=64k" << none
        << QStringList{"{r}/src/*", "%TargetDir%/T", "recursive&ignoreerr"} << 0
        << QStringList{"3|1|copy_file: Verzeichnis '{R}/target/T/D' erstellt|0",
                       "3|2|copy_file: Datei '{R}/target/T/D/ok' geschrieben |0",
                       "3|3|copy_file: Verzeichnis '{R}/target/T' vorhanden|0",
                       "3|4|copy_file: Datei '{R}/target/T/big' schreiben fehlgeschlagen" + noSpace + " |-1"}
        << "" << QStringList{"T/D/ok=1"};
    QTest::newRow("full target, replacing: the old file stays")
        << QStringList{"src/big=#200000", "target/big=old"} << "target:size=64k" << none
        << QStringList{"{r}/src/*", "%TargetDir%"} << -11211
        << QStringList{"1|1|copy_file: Verzeichnis '{R}/target' vorhanden|0",
                       "1|2|copy_file: Datei '{R}/target/big' schreiben fehlgeschlagen" + noSpace + " |-1",
                       abortLine}
        << "Zieldatei \n'{R}/target/big'\n konnte nicht geschrieben werden. " + noSpace << none;
    QTest::newRow("a directory where a file goes")
        << QStringList{"src/a=1", "target/a/x=kept"} << "" << none << QStringList{"{r}/src/*", "%TargetDir%"}
        << -11211
        << QStringList{"1|1|copy_file: Verzeichnis '{R}/target' vorhanden|0",
                       "1|2|copy_file: Datei '{R}/target/a' schreiben fehlgeschlagennot a regular file |-1",
                       abortLine}
        << "Zieldatei \n'{R}/target/a'\n konnte nicht geschrieben werden. not a regular file" << none;
    QTest::newRow("an earlier step's replaced file is restored")
        << QStringList{"target/keep=old", "target/blocker=x", "src/keep=new", "src2/a=1"} << ""
        << QStringList{"{r}/src/*", "%TargetDir%"} << QStringList{"{r}/src2/*", "%TargetDir%/blocker/sub"}
        << -11210
        << QStringList{"1|1|copy_file: Verzeichnis '{R}/target/blocker/sub' anlegen fehlgeschlagen|-1",
                       abortLine, "1|0|copy_file: Datei '{R}/target/keep' erfolgreich wiederhergestellt|0"}
        << "copy_file: Verzeichnis '{R}/target/blocker/sub' anlegen fehlgeschlagen " << none;
    // A name that is not UTF-8 has no path: it fails as a file that cannot be written, or a
    // directory that cannot be created, found by the pre-scan before anything is written.
    const QStringList badFile{"src/D/ok=1", "src/bad\\xff\\xfe.txt=2"};
    QTest::newRow("file name not UTF-8")
        << badFile << "" << none << QStringList{"{r}/src/*", "%TargetDir%/T", "recursive"} << -11211
        << QStringList{"3|0|copy_file: Datei '{R}/target/T/bad\\xff\\xfe.txt' schreiben fehlgeschlagen" +
                           notText + " |-1",
                       abortLine}
        << "Zieldatei \n'{R}/target/T/bad\\xff\\xfe.txt'\n konnte nicht geschrieben werden. " + notText
        << none;
    QTest::newRow("file name not UTF-8, ignoreerr: logged, the pass goes on")
        << badFile << "" << none << QStringList{"{r}/src/*", "%TargetDir%/T", "recursive&ignoreerr"} << 0
        << QStringList{"3|1|copy_file: Verzeichnis '{R}/target/T/D' erstellt|0",
                       "3|2|copy_file: Datei '{R}/target/T/D/ok' geschrieben |0",
                       "3|3|copy_file: Verzeichnis '{R}/target/T' vorhanden|0",
                       "3|4|copy_file: Datei '{R}/target/T/bad\\xff\\xfe.txt' schreiben fehlgeschlagen" +
                           notText + " |-1"}
        << "" << QStringList{"T/D/ok=1"};
    const QStringList badDirectory{"src/D/ok=1", "src/caf\\xe9/x=2"};
    for (const char *options : {"recursive", "recursive&ignoreerr"}) {
        QTest::addRow("directory name not UTF-8, %s", options)
            << badDirectory << "" << none << QStringList{"{r}/src/*", "%TargetDir%/T", options} << -11210
            << QStringList{"3|0|copy_file: Verzeichnis '{R}/target/T/caf\\xe9' anlegen fehlgeschlagen|-1",
                           abortLine}
            << "copy_file: Verzeichnis '{R}/target/T/caf\\xe9' anlegen fehlgeschlagen " << none;
    }
    // The journal cannot even take its header: the change is not made, and the line says where the
    // journal was to be instead of blaming the target.
    QTest::newRow("full temporary directory: the journal cannot be written")
        << QStringList{"tmp/filler=#65536", "target/a=old a", "src/a=new a"} << "tmp:size=64k" << none
        << QStringList{"{r}/src/*", "%TargetDir%"} << -11211
        << QStringList{"1|1|copy_file: Verzeichnis '{R}/target' vorhanden|0",
                       "1|2|copy_file: Das Journal kann nicht geschrieben werden: '{R}/tmp': No space left "
                       "on "
                       "device|-1",
                       abortLine}
        << "copy_file: Das Journal kann nicht geschrieben werden: '{R}/tmp': No space left on device "
        << none;
}

void tst_CopyFiles::failures()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, mount);
    QFETCH(QStringList, firstStep);
    QFETCH(QStringList, parameters);
    QFETCH(int, result);
    QFETCH(QStringList, lines);
    QFETCH(QString, message);
    QFETCH(QStringList, after);

    if (!mount.isEmpty()) {
        const qsizetype colon = mount.indexOf(QLatin1Char(':'));
        if (const QString reason = mountTmpfs(mount.left(colon), mount.mid(colon + 1)); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }
    QVERIFY(createEntries(entries));
    const TreeSnapshot before = TreeSnapshot::take(targetRoot());

    if (!firstStep.isEmpty()) {
        QCOMPARE(host().doWork("de", params(firstStep)), 0);
        host().clearRecords();
    }
    QCOMPARE(host().doWork("de", params(parameters)), result);

    QCOMPARE(formatted(host().logLines), fill(lines));
    QCOMPARE(formatted(host().messageBoxes), criticalMessages(message));
    if (result == 0)
        ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries(after), zeltest::contentsOnly);
    else
        ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
    QCOMPARE(tempEntries(), QStringList());
}

// A file that the process may not replace: the target folder belongs to root, the step runs
// as nobody. A subfolder that nobody may write gets its file first (the walk is post-order),
// so the roll-back has something to revert.
void tst_CopyFiles::unwritableForTheUser_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("after");

    const QString denied = systemReason(EACCES);
    const QStringList pass{"3|1|copy_file: Verzeichnis '{R}/target/w' vorhanden|0",
                           "3|2|copy_file: Datei '{R}/target/w/ok' geschrieben |0",
                           "3|3|copy_file: Verzeichnis '{R}/target' vorhanden|0",
                           "3|4|copy_file: Datei '{R}/target/a' schreiben fehlgeschlagen" + denied + " |-1"};
    QTest::newRow("stops and rolls back")
        << "recursive" << -11211
        << (pass + QStringList{abortLine, "1|0|copy_file: Datei '{R}/target/w/ok' erfolgreich entfernt|0"})
        << QStringList{formatted(
               MessageBoxCall{MessageBox::Critical, criticalTitle,
                              "Zieldatei \n'{R}/target/a'\n konnte nicht geschrieben werden. " + denied,
                              MessageBox::Ok, MessageBox::Ok})}
        << QStringList{"a=old", "w/"};
    QTest::newRow("ignoreerr goes on")
        << "recursive&ignoreerr" << 0 << pass << QStringList{} << QStringList{"a=old", "w/ok=ok"};
}

void tst_CopyFiles::unwritableForTheUser()
{
    QFETCH(QString, options);
    QFETCH(int, result);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, after);

    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));

    QVERIFY(createEntries({"src/a=new", "src/w/ok=ok", "target/a=old", "target/w/"}));
    // nobody may read everything and write the temporary directory and target/w only.
    QVERIFY(readableForEveryone({m_root, abs("src"), abs("src/w"), targetRoot()}));
    const QString failure = runProgram(QStringLiteral("chown"), {nobodyOwner, abs("target/w")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const TreeSnapshot before = TreeSnapshot::take(targetRoot());

    const ChildRun run = runCopyAsNobody(options);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results, QList<int>{result});
    QCOMPARE(formatted(run.logLines), fill(lines));
    QCOMPARE(formatted(run.messageBoxes), fill(messages));
    if (result == 0)
        ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries(after), zeltest::contentsOnly);
    else
        ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
    QCOMPARE(tempEntries(), QStringList());
}

// A source directory that the step may not read fails the step with the system's reason, where it
// would otherwise copy nothing of it and pass. Run as nobody, as root may read everything.
void tst_CopyFiles::unreadableSourceForTheUser_data()
{
    QTest::addColumn<QString>("unreadable"); // the folder nobody may not read
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");

    QTest::newRow("a subdirectory")
        << "src/D"
        << "recursive"
        << "2|0|copy_file: Quellverzeichnis '{R}/src/D' nicht lesbar: Permission denied|-1"
        << "Quellverzeichnis \n'{R}/src/D'\n konnte nicht gelesen werden: "
           "Permission denied ";
    QTest::newRow("the source directory") << "src"
                                          << ""
                                          << "0|0|copy_file: Quellverzeichnis '{R}/src' nicht lesbar: "
                                             "Permission denied|-1"
                                          << "Quellverzeichnis \n'{R}/src'\n konnte nicht gelesen werden: "
                                             "Permission denied ";
}

void tst_CopyFiles::unreadableSourceForTheUser()
{
    QFETCH(QString, unreadable);
    QFETCH(QString, options);
    QFETCH(QString, line);
    QFETCH(QString, message);

    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY(createEntries({"src/a=1", "src/D/b=2", "target/"}));
    QVERIFY(readableForEveryone({m_root, abs("src"), abs("src/D")}));
    const QString failure = runProgram(QStringLiteral("chown"), {nobodyOwner, targetRoot()});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Still there for a look at it, as its folder may be searched; but it cannot be opened.
    QVERIFY(QFile::setPermissions(abs(unreadable), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                       QFileDevice::ExeOther));

    const ChildRun run = runCopyAsNobody(options);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results, QList<int>{-11209});
    QCOMPARE(formatted(run.logLines), fill(QStringList{line, abortLine}));
    QCOMPARE(formatted(run.messageBoxes),
             QStringList{formatted(MessageBoxCall{MessageBox::Critical, criticalTitle, fill(message),
                                                  MessageBox::Ok, MessageBox::Ok})});
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), TreeSnapshot(), zeltest::contentsOnly);
    QCOMPARE(tempEntries(), QStringList());
}

ChildRun tst_CopyFiles::runCopyAsNobody(const QString &options)
{
    if (!createEntries({"runtime/"}))
        return ChildRun{QStringLiteral("the runtime folder not made"), {}, {}, {}};
    for (const QString &dir : {tempDir(), abs("runtime")}) {
        if (const QString failure = runProgram(QStringLiteral("chown"), {nobodyOwner, dir});
            !failure.isEmpty())
            return ChildRun{failure, {}, {}, {}};
    }
    QFile::setPermissions(abs("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempDir());
    // Else the child's Qt makes its runtime folder in the temporary directory.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), abs("runtime"));
    // The child's program directory, which the source is relative to, is not this program's.
    Params childParams = params({"{r}/src/*", "%TargetDir%", options});
    childParams[0] =
        QDir(unprivilegedProgramDir()).relativeFilePath(m_root + QStringLiteral("/src/*")).toStdString();
    return runStepsAsUnprivilegedUser(deliverable, "de", targetRoot().toStdString(), "/nonexistent", {},
                                      {{ChildStep::Do, childParams}}, environment);
}

void tst_CopyFiles::undoOfEmptyJournalLogsNothing()
{
    QCOMPARE(host().undoWork("de", {}), 0);
    QVERIFY(host().logLines.isEmpty());
    QVERIFY(host().messageBoxes.isEmpty());
    QVERIFY(host().valueIdsAsked.isEmpty());
}

// Three copied files: the undo lines carry 3 as total and 2, 1, 0 as positions, newest
// first, that is in the reverse order of the copy lines; a second undoWork has nothing left.
void tst_CopyFiles::undoPositionsCountDownAndSecondUndoIsEmpty()
{
    QVERIFY(createEntries({"src/a=1", "src/b=2", "src/c=3"}));
    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%"})), 0);
    QCOMPARE(host().logLines.size(), 4);
    QStringList copied;
    for (qsizetype i = 1; i < host().logLines.size(); ++i)
        copied.prepend(host().logLines[i].text.section(QLatin1Char('\''), 1, 1));

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    QStringList expected;
    for (int i = 0; i < 3; ++i)
        expected.append(QStringLiteral("3|%1|copy_file: Datei '%2' erfolgreich entfernt|0")
                            .arg(QString::number(2 - i), copied[i]));
    QCOMPARE(formatted(host().logLines), expected);
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), TreeSnapshot(), zeltest::contentsOnly);

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    QVERIFY(host().logLines.isEmpty());
}

// A copied file the user already deleted and a created directory that is no longer empty:
// "nicht" with status 1 for each, the walk goes on, the result stays 0.
void tst_CopyFiles::undoReportsWhatCannotBeReverted()
{
    QVERIFY(createEntries({"src/a=1", "src/D/b=2"}));
    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%/T", "recursive"})), 0);
    QVERIFY(QFile::remove(abs("target/T/D/b")));
    QVERIFY(createEntries({"target/T/mine=kept"}));

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    QCOMPARE(formatted(host().logLines),
             fill({
                 "4|3|copy_file: Datei '{R}/target/T/a' erfolgreich entfernt|0",
                 "4|2|copy_file: Datei '{R}/target/T/D/b' nicht entfernt|1",
                 "4|1|copy_file: Verzeichnis '{R}/target/T/D' erfolgreich entfernt|0",
                 "4|0|copy_file: Verzeichnis '{R}/target/T' nicht entfernt|1",
             }));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries({"T/mine=kept"}),
                      zeltest::contentsOnly);
}

// cleanUp deletes the backups; an undoWork after it cannot restore the replaced file.
// The temporary directory on a small file system of its own, and a replaced file with a second
// name: its backup is a second name of the file itself, in a directory of the plug-in's own beside
// it, so the replacement needs no room there and the roll-back brings back the very file, with
// both its names. The directory goes with its backups, by undoWork or by cleanUp.
void tst_CopyFiles::replacedFileOnAnotherFileSystemKeepsItsNames_data()
{
    QTest::addColumn<bool>("succeeded");
    QTest::newRow("rolled back") << false;
    QTest::newRow("cleaned up") << true;
}

void tst_CopyFiles::replacedFileOnAnotherFileSystemKeepsItsNames()
{
    QFETCH(bool, succeeded);
    if (const QString reason = mountTmpfs(QStringLiteral("tmp"), QStringLiteral("size=64k"));
        !reason.isEmpty())
        QSKIP(qPrintable(reason));
    // A copy of the file would not fit there.
    QVERIFY(createEntries({"target/D/a=#100000", "src/a=new a"}));
    QCOMPARE(::link(QFile::encodeName(abs("target/D/a")).constData(),
                    QFile::encodeName(abs("target/D/b")).constData()),
             0);
    QVERIFY(QFile::setPermissions(abs("target/D/a"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    QCOMPARE(::chown(QFile::encodeName(abs("target/D/a")).constData(), 65534, 65534), 0);
    const TreeSnapshot before = TreeSnapshot::take(targetRoot());

    QCOMPARE(host().doWork("de", params({"{r}/src/a", "%TargetDir%/D"})), 0);
    QCOMPARE(readFile(abs("target/D/a")), QByteArray("new a"));
    QCOMPARE(readFile(abs("target/D/b")).size(), 100000);
    const QStringList beside =
        QDir(abs("target/D")).entryList({QStringLiteral(".zel-backup-*")}, QDir::Dirs | QDir::Hidden);
    QCOMPARE(beside.size(), 1);
    const QFileInfo backups(abs("target/D/") + beside.first());
    QCOMPARE(backups.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                        QFileDevice::ReadUser | QFileDevice::WriteUser |
                                        QFileDevice::ExeUser);
    QCOMPARE(QDir(backups.filePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    if (succeeded) {
        host().cleanUp();
        QCOMPARE(readFile(abs("target/D/a")), QByteArray("new a"));
        QVERIFY(!QFileInfo::exists(backups.filePath()));
    } else {
        QCOMPARE(host().undoWork("de", {}), 0);
        ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
    }
    QCOMPARE(tempEntries(), QStringList());
}

// Two copies of the plug-in loaded at once, as two hosts in one process or one plug-in loaded
// again without cleanUp, each keep a journal of their own and undo just their own changes.
void tst_CopyFiles::copiesOfThePluginKeepJournalsOfTheirOwn()
{
    QVERIFY(createEntries({"src/a=new a", "target/A/a=old a", "target/B/a=old b"}));
    QCOMPARE(host().doWork("de", params({"{r}/src/a", "%TargetDir%/A"})), 0);
    {
        // An earlier copy, loaded again and let go without cleanUp: its journal stays.
        PluginHarness earlier(deliverable);
        QVERIFY2(earlier.isLoaded(), qPrintable(earlier.errorString()));
        earlier.targetDir = host().targetDir;
        QCOMPARE(earlier.doWork("de", params({"{r}/src/a", "%TargetDir%/A"})), 0);
    }
    PluginHarness second(deliverable);
    QVERIFY2(second.isLoaded(), qPrintable(second.errorString()));
    second.targetDir = host().targetDir;
    QCOMPARE(second.doWork("de", params({"{r}/src/a", "%TargetDir%/B"})), 0);
    QCOMPARE(zeltest::journalFiles(tempDir()).size(), 3);

    QCOMPARE(second.undoWork("de", {}), 0);
    QCOMPARE(readFile(abs("target/B/a")), QByteArray("old b"));
    QCOMPARE(readFile(abs("target/A/a")), QByteArray("new a"));
    QCOMPARE(zeltest::journalFiles(tempDir()).size(), 2);
}

// The temporary directory of another host is shared (mode 1777): what the plug-in keeps there,
// the backup of a file that others may read inside a target only root may enter among it, stands
// in a directory of its own that nobody else may enter.
void tst_CopyFiles::backupsInASharedTemporaryDirectoryArePrivate()
{
    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY(createEntries({"src/a=new a", "target/T/a=a secret"}));
    QCOMPARE(::chmod(QFile::encodeName(abs("target/T")).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(tempDir()).constData(), 01777), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_root).constData(), 0755), 0);
    QCOMPARE(host().doWork("de", params({"{r}/src/a", "%TargetDir%/T"})), 0);

    const QStringList backups = zeltest::backupFiles(tempDir());
    QCOMPARE(backups.size(), 1);
    QCOMPARE(readFile(backups.first()), QByteArray("a secret"));
    const QString own = QFileInfo(backups.first()).path();
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(own).constData(), &st), 0);
    QCOMPARE(unsigned(st.st_mode & 07777), 0700u);
    QCOMPARE(st.st_uid, ::geteuid());
    QVERIFY(!zeltest::runAsUnprivilegedUser(QStringLiteral("/bin/cat"), {backups.first()}).isEmpty());
    QVERIFY(!zeltest::runAsUnprivilegedUser(QStringLiteral("/bin/ls"), {own}).isEmpty());
    host().cleanUp();
    QCOMPARE(zeltest::stateEntries(tempDir()), QStringList());
}

void tst_CopyFiles::undoAfterCleanUpCannotRestore()
{
    QVERIFY(createEntries({"src/a=new", "src/b=2", "target/a=old"}));
    QCOMPARE(host().doWork("de", params({"{r}/src/a", "%TargetDir%"})), 0);
    QCOMPARE(tempEntries().size(), 1);
    QCOMPARE(zeltest::backupFiles(tempDir()).size(), 1);
    QCOMPARE(host().doWork("de", params({"{r}/src/b", "%TargetDir%"})), 0);
    host().cleanUp();
    QCOMPARE(tempEntries(), QStringList());

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    QCOMPARE(formatted(host().logLines), fill({
                                             "2|1|copy_file: Datei '{R}/target/b' erfolgreich entfernt|0",
                                             "2|0|copy_file: Datei '{R}/target/a' nicht wiederhergestellt|1",
                                         }));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries({"a=new"}), zeltest::contentsOnly);
}

// The pass creates A and A/B below an empty P that stood before; the roll-back removes the
// two and leaves P.
void tst_CopyFiles::preExistingEmptyParentSurvivesRollBack()
{
    QVERIFY(createEntries({"src/a=1", "target/P/"}));
    const TreeSnapshot before = TreeSnapshot::take(targetRoot());
    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%/P/A/B"})), 0);
    QCOMPARE(formatted(host().logLines), fill({
                                             "1|1|copy_file: Verzeichnis '{R}/target/P/A/B' erstellt|0",
                                             "1|2|copy_file: Datei '{R}/target/P/A/B/a' geschrieben |0",
                                         }));

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    QCOMPARE(formatted(host().logLines),
             fill({
                 "3|2|copy_file: Datei '{R}/target/P/A/B/a' erfolgreich entfernt|0",
                 "3|1|copy_file: Verzeichnis '{R}/target/P/A/B' erfolgreich entfernt|0",
                 "3|0|copy_file: Verzeichnis '{R}/target/P/A' erfolgreich entfernt|0",
             }));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
    QVERIFY(QFileInfo(abs("target/P")).isDir());
}

void tst_CopyFiles::hiddenEntriesAreLeftOut()
{
    QVERIFY(createEntries({"src/visible=1", "src/.hidden=2", "src/.hdir/x=3", "src/D/v2=4", "src/D/.h2=5"}));
    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%/T", "recursive"})), 0);
    QCOMPARE(formatted(host().logLines), fill({
                                             "3|1|copy_file: Verzeichnis '{R}/target/T/D' erstellt|0",
                                             "3|2|copy_file: Datei '{R}/target/T/D/v2' geschrieben |0",
                                             "3|3|copy_file: Verzeichnis '{R}/target/T' vorhanden|0",
                                             "3|4|copy_file: Datei '{R}/target/T/visible' geschrieben |0",
                                         }));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries({"T/visible=1", "T/D/v2=4"}),
                      zeltest::contentsOnly);
}

// A FIFO, a socket or a device node that stands in a source directory is no file of Qt's listing:
// neither counted nor copied, and the step succeeds without it. (A link to one, or one where a
// file goes, fails that file: the roll-back test shows it.)
void tst_CopyFiles::specialFilesInTheSourceAreNotListed_data()
{
    QTest::addColumn<QString>("kind"); // "fifo", "socket" or "device"
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("message"); // the critical message's text; none when empty

    const QStringList copied{"3|1|copy_file: Verzeichnis '{R}/target/T/D' erstellt|0",
                             "3|2|copy_file: Datei '{R}/target/T/D/pipe.b' geschrieben |0",
                             "3|3|copy_file: Verzeichnis '{R}/target/T' vorhanden|0",
                             "3|4|copy_file: Datei '{R}/target/T/pipe.a' geschrieben |0"};
    for (const char *kind : {"fifo", "socket", "device"})
        QTest::addRow("a %s beside the files", kind) << kind << "*" << 0 << copied << "";
    // Matched by nothing but the FIFO, the name matches no file.
    QTest::newRow("a name that only a FIFO has")
        << "fifo"
        << "D/pipe" << -11207
        << QStringList{"0|1|copy_file: Verzeichnis '{R}/target/T' erstellt|0", abortLine,
                       "1|0|copy_file: Verzeichnis '{R}/target/T' erfolgreich entfernt|0"}
        << "Quelldatei \n'{R}/src/D/pipe'\n konnte nicht gefunden werden. ";
}

void tst_CopyFiles::specialFilesInTheSourceAreNotListed()
{
    QFETCH(QString, kind);
    QFETCH(QString, pattern);
    QFETCH(int, result);
    QFETCH(QStringList, lines);
    QFETCH(QString, message);
    if (kind == QLatin1String("device") && ::geteuid() != 0)
        QSKIP("needs root to make a device node");

    QVERIFY(createEntries({"src/pipe.a=a", "src/D/pipe.b=b"}));
    // One in the source directory and one in its subdirectory, each matched by the pattern.
    int socketFds[2] = {-1, -1};
    const QStringList specials{abs("src/pipe"), abs("src/D/pipe")};
    for (int i = 0; i < 2; ++i) {
        const QByteArray path = QFile::encodeName(specials[i]);
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(path.constData(), 0644), 0);
        } else if (kind == QLatin1String("device")) {
            // The null device's numbers: reading or writing it harms nothing, should the step touch it.
            QCOMPARE(::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        } else {
            socketFds[i] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            QVERIFY(socketFds[i] >= 0 && std::size_t(path.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
            QCOMPARE(::bind(socketFds[i], reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        }
    }
    const TreeSnapshot sourceBefore = TreeSnapshot::take(abs("src"));

    const int code = host().doWork("de", params({"{r}/src/" + pattern, "%TargetDir%/T", "recursive"}));
    for (const int fd : socketFds) {
        if (fd >= 0)
            ::close(fd);
    }
    QCOMPARE(code, result);
    QCOMPARE(formatted(host().logLines), fill(lines));
    QCOMPARE(formatted(host().messageBoxes), criticalMessages(message));
    ZEL_COMPARE_TREES(TreeSnapshot::take(abs("src")), sourceBefore, zeltest::everythingKept);
    if (result == 0) {
        ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries({"T/pipe.a=a", "T/D/pipe.b=b"}),
                          zeltest::contentsOnly);
        QCOMPARE(host().undoWork("de", {}), 0);
    }
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), TreeSnapshot(), zeltest::contentsOnly);
    QCOMPARE(tempEntries(), QStringList());
}

// A target that is the source directory, by its own path, through a link to it, or below a link
// into the source, is the same-path case of a safe copy: the first file fails before anything is
// written, the step reports it and rolls back what the earlier step did, and the source keeps
// every file and link as it was. Under "ignoreerr" every file fails the same way.
void tst_CopyFiles::copyOntoItselfFails_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("target"); // the step's target; the files fail in targetFiles
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("targetFiles");
    QTest::addColumn<int>("result");

    const QStringList source{"src/a.txt=a", "src/a.link->a.txt", "src/D/b=b"};
    QTest::newRow("the same path") << source << "{R}/src"
                                   << ""
                                   << "{R}/src" << -11211;
    QTest::newRow("through a link to the source") << (source + QStringList{"alias->src"}) << "{R}/alias"
                                                  << ""
                                                  << "{R}/alias" << -11211;
    QTest::newRow("the same path written otherwise") << source << "{R}/src/D/../."
                                                     << ""
                                                     << "{R}/src/D/../." << -11211;
    QTest::newRow("a subdirectory of the target linked to the source's")
        << (source + QStringList{"target/T/D->../../src/D"}) << "%TargetDir%/T"
        << "recursive"
        << "{R}/target/T/D" << -11211;
    QTest::newRow("ignoreerr: every file fails, nothing is written") << source << "{R}/src"
                                                                     << "ignoreerr"
                                                                     << "{R}/src" << 0;
}

void tst_CopyFiles::copyOntoItselfFails()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, target);
    QFETCH(QString, options);
    QFETCH(QString, targetFiles);
    QFETCH(int, result);

    QVERIFY(createEntries(entries + QStringList{"earlier/e=e"}));
    const TreeSnapshot sourceBefore = TreeSnapshot::take(abs("src"));
    const TreeSnapshot targetBefore = TreeSnapshot::take(targetRoot());
    // A step before it, whose file the roll-back takes away again.
    QCOMPARE(host().doWork("de", params({"{r}/earlier/*", "%TargetDir%"})), 0);
    host().clearRecords();

    const bool recursive = options == QLatin1String("recursive");
    const QString level = recursive ? QStringLiteral("src/D") : QStringLiteral("src");
    const QStringList names = QDir(abs(level)).entryList(QDir::Files, QDir::Unsorted);
    QCOMPARE(host().doWork("de", params({"{r}/src/*", target, options})), result);

    const QString reason = QStringLiteral("source and target are the same file");
    const QString total = recursive ? QStringLiteral("4|") : QStringLiteral("2|");
    QStringList lines;
    lines << total + "1|copy_file: Verzeichnis '" +
                 QDir(fill(recursive ? targetFiles : target)).absolutePath() + "' vorhanden|0";
    for (qsizetype i = 0; i < (result == 0 ? names.size() : 1); ++i)
        lines << total + QString::number(i + 2) + "|copy_file: Datei '" + fill(targetFiles) + "/" + names[i] +
                     "' schreiben fehlgeschlagen" + reason + " |-1";
    if (result != 0)
        lines << abortLine << "1|0|copy_file: Datei '{R}/target/e' erfolgreich entfernt|0";
    QCOMPARE(formatted(host().logLines), fill(lines));
    QCOMPARE(formatted(host().messageBoxes),
             criticalMessages(result == 0 ? QString()
                                          : "Zieldatei \n'" + targetFiles + "/" + names[0] +
                                                "'\n konnte nicht geschrieben werden. " + reason));

    ZEL_COMPARE_TREES(TreeSnapshot::take(abs("src")), sourceBefore, zeltest::everythingKept);
    if (result != 0)
        ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), targetBefore, zeltest::everythingKept);
    QCOMPARE(tempEntries(), QStringList());
}

// Links below the target of a root installation. A link that nobody but root can have put there
// or can swap is followed: the files land where it leads and the roll-back takes exactly them
// away again. Any other is refused: the file lines name the link and its owner, and nothing
// outside the target is touched. The kernel itself follows every one of these links (its
// fs.protected_symlinks looks at sticky world-writable directories only, and only when set), so
// each refusal is the plug-in's own.
void tst_CopyFiles::linksBelowTheTarget_data()
{
    QTest::addColumn<QString>("holder");      // the directory below target/T that holds the link
    QTest::addColumn<QString>("holderOwner"); // user:group
    QTest::addColumn<int>("holderMode");
    QTest::addColumn<QString>("linkOwner");    // "root", "nobody" (nobody makes it), "given to nobody"
    QTest::addColumn<QString>("linkText");     // {R}: the fixture
    QTest::addColumn<QString>("refusedLink");  // the link a refusal names; none when followed
    QTest::addColumn<QString>("refusedOwner"); // the owner it names

    qInfo("fs.protected_symlinks is %s here",
          readFile(QStringLiteral("/proc/sys/fs/protected_symlinks")).trimmed().constData());
    // One row: without a refused link, one whose link is followed; its text {R}/outside/real
    // unless given.
    const auto row = [](const char *name, const QString &holder, const QString &holderOwner, int holderMode,
                        const QString &linkOwner, const QString &refusedLink = QString(),
                        const QString &refusedOwner = QString(), const QString &text = "{R}/outside/real") {
        QTest::newRow(name) << holder << holderOwner << holderMode << linkOwner << text << refusedLink
                            << refusedOwner;
    };
    const QString root = QStringLiteral("root:root");
    const QString nobody = QStringLiteral("nobody:nogroup");
    const QString inH = QStringLiteral("{R}/target/T/h/data");
    row("root's link in the target: followed", "", root, 0755, "root");
    row("root's link with a relative text, in a directory of root's: followed", "h", root, 0755, "root",
        QString(), QString(), "../../../outside/real");
    row("root's link in a directory of nobody's: refused", "h", nobody, 0755, "root", inH, "root");
    row("nobody's link in a directory of nobody's: refused", "h", nobody, 0755, "nobody", inH, "nobody");
    row("nobody's link in a directory nobody's group may write: refused", "h", "root:nogroup", 0775, "nobody",
        inH, "nobody");
    row("nobody's link in a world-writable directory: refused", "h", root, 0777, "nobody", inH, "nobody");
    row("nobody's link in a sticky world-writable directory: refused", "h", root, 01777, "nobody", inH,
        "nobody");
    row("root's link in a world-writable directory: refused", "h", root, 0777, "root", inH, "root");
    row("a link given to nobody in root's target: refused", "", root, 0755, "given to nobody",
        "{R}/target/T/data", "nobody");
    // The text of a link of root's leads through nobody's link in a world-writable directory.
    row("root's link whose text leads through nobody's: refused", "", root, 0755, "root",
        "{R}/outside/hop/real", "nobody", "{R}/outside/hop/real");
}

void tst_CopyFiles::linksBelowTheTarget()
{
    QFETCH(QString, holder);
    QFETCH(QString, holderOwner);
    QFETCH(int, holderMode);
    QFETCH(QString, linkOwner);
    QFETCH(QString, linkText);
    QFETCH(QString, refusedLink);
    QFETCH(QString, refusedOwner);
    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));

    const QString below = holder.isEmpty() ? QString() : holder + QLatin1Char('/');
    QVERIFY(createEntries({"src/" + below + "data/f1=new", "src/top=top", "target/T/" + below,
                           "outside/real/f1=old", "outside/real/mine=kept", "outside/hop/"}));
    openFixtureToNobody();
    const QString holderPath = abs("target/T/" + holder);
    QVERIFY(::chmod(QFile::encodeName(abs("outside/hop")).constData(), 0777) == 0);
    QCOMPARE(runProgram(QStringLiteral("chown"), {holderOwner, holderPath}), QString());
    QVERIFY(::chmod(QFile::encodeName(holderPath).constData(), mode_t(holderMode)) == 0);
    QCOMPARE(makeLink("outside/hop/real", QStringLiteral("../real"), true), QString());
    const QString link = "target/T/" + below + "data";
    QCOMPARE(makeLink(link, fill(linkText), linkOwner == QLatin1String("nobody")), QString());
    if (linkOwner == QLatin1String("given to nobody"))
        QCOMPARE(::lchown(QFile::encodeName(abs(link)).constData(), unprivilegedUid, unprivilegedUid), 0);
    // Where fs.protected_symlinks is set, the kernel refuses nobody's link in a sticky
    // world-writable directory itself; every other link here it follows for root.
    const bool kernelRefuses = readFile(QStringLiteral("/proc/sys/fs/protected_symlinks")).trimmed() != "0" &&
                               (holderMode & 01002) == 01002 && linkOwner != QLatin1String("root");
    if (!kernelRefuses)
        QVERIFY2(QFileInfo(abs(link + "/mine")).isFile(), "the kernel does not follow the link for root");
    const TreeSnapshot outsideBefore = TreeSnapshot::take(abs("outside"));
    const TreeSnapshot targetBefore = TreeSnapshot::take(targetRoot());

    const int result = host().doWork("de", params({"{r}/src/*", "%TargetDir%/T", "recursive"}));
    const QString file = fill("{R}/" + link + "/f1");
    const QString total = holder.isEmpty() ? QStringLiteral("3|") : QStringLiteral("4|");
    if (refusedLink.isEmpty()) {
        QCOMPARE(result, 0);
        QVERIFY2(host().logLines.contains(
                     LogLine{total.chopped(1).toInt(), 2, "copy_file: Datei '" + file + "' geschrieben ", 0}),
                 qPrintable(formatted(host().logLines).join('\n')));
        QCOMPARE(readFile(abs("outside/real/f1")), QByteArray("new"));
        QCOMPARE(readFile(abs("target/T/top")), QByteArray("top"));
        host().clearRecords();
        QCOMPARE(host().undoWork("de", {}), 0);
        QCOMPARE(host().logLines.size(), 2);
        for (const LogLine &line : std::as_const(host().logLines))
            QVERIFY2(line.status == 0, qPrintable(formatted(line)));
    } else {
        const QString reason =
            "untrusted symbolic link '" + fill(refusedLink) + "' (owner " + refusedOwner + ")";
        QCOMPARE(result, -11211);
        QVERIFY2(formatted(host().logLines)
                     .contains(total + "2|copy_file: Datei '" + file + "' schreiben fehlgeschlagen" + reason +
                               " |-1"),
                 qPrintable(formatted(host().logLines).join('\n')));
        QCOMPARE(host().messageBoxes.size(), 1);
        QCOMPARE(host().messageBoxes[0].text,
                 "Zieldatei \n'" + file + "'\n konnte nicht geschrieben werden. " + reason);
    }
    ZEL_COMPARE_TREES(TreeSnapshot::take(abs("outside")), outsideBefore, zeltest::everythingKept);
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), targetBefore, zeltest::everythingKept);
    QCOMPARE(tempEntries(), QStringList());
}

// An installation that runs as the target's owner follows that user's own links in the target:
// the files land where the link leads, and the roll-back takes exactly them away again.
void tst_CopyFiles::linkOfTheInstallingOwnerIsFollowed()
{
    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY(createEntries({"src/data/f1=new", "src/top=top", "target/T/", "outside/f1=old", "runtime/"}));
    openFixtureToNobody();
    const QString owner = QStringLiteral("nobody:nogroup");
    for (const QString &dir : {abs("target/T"), abs("outside"), abs("outside/f1"), tempDir(), abs("runtime")})
        QCOMPARE(runProgram(QStringLiteral("chown"), {owner, dir}), QString());
    QVERIFY(::chmod(QFile::encodeName(abs("runtime")).constData(), 0700) == 0);
    QCOMPARE(makeLink("target/T/data", abs("outside"), true), QString());
    const TreeSnapshot before = TreeSnapshot::take(m_root + QStringLiteral("/target"));
    const TreeSnapshot outsideBefore = TreeSnapshot::take(abs("outside"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempDir());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), abs("runtime"));
    const Params step{QDir(unprivilegedProgramDir()).relativeFilePath(abs("src/*")).toStdString(),
                      "%TargetDir%/T", "recursive"};
    // Once rolled back, and once kept.
    for (const ChildStep::Kind end : {ChildStep::Undo, ChildStep::CleanUp}) {
        const ChildRun run =
            runStepsAsUnprivilegedUser(deliverable, "de", targetRoot().toStdString(), "/nonexistent", {},
                                       {{ChildStep::Do, step}, {end, {}}}, environment);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QCOMPARE(run.results.first(), 0);
        QCOMPARE(formatted(run.logLines.mid(0, 4)),
                 fill(QStringList{"3|1|copy_file: Verzeichnis '{R}/target/T/data' vorhanden|0",
                                  "3|2|copy_file: Datei '{R}/target/T/data/f1' geschrieben |0",
                                  "3|3|copy_file: Verzeichnis '{R}/target/T' vorhanden|0",
                                  "3|4|copy_file: Datei '{R}/target/T/top' geschrieben |0"}));
        if (end == ChildStep::Undo) {
            QCOMPARE(formatted(run.logLines.mid(4)),
                     fill(QStringList{
                         "2|1|copy_file: Datei '{R}/target/T/top' erfolgreich entfernt|0",
                         "2|0|copy_file: Datei '{R}/target/T/data/f1' erfolgreich wiederhergestellt|0"}));
            ZEL_COMPARE_TREES(TreeSnapshot::take(abs("outside")), outsideBefore, zeltest::everythingKept);
            ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
        }
    }
    QCOMPARE(readFile(abs("outside/f1")), QByteArray("new"));
    QCOMPARE(readFile(abs("target/T/top")), QByteArray("top"));
    QCOMPARE(tempEntries(), QStringList());
}

// The roll-back of files installed through a followed link goes through the link again, and only
// while it still leads to the directory the files were written in: pointed elsewhere meanwhile,
// the other directory keeps its own files of the same names.
void tst_CopyFiles::undoThroughAFollowedLinkChecksIdentities()
{
    QVERIFY(createEntries({"src/data/f1=new", "src/data/sub/f2=two", "outside/real/f1=old",
                           "outside/other/f1=other's", "outside/other/sub/f2=other's", "target/T/"}));
    QVERIFY(QFile::link(abs("outside/real"), abs("target/T/data")));
    const TreeSnapshot before = TreeSnapshot::take(m_root + QStringLiteral("/outside"));
    const Params step = params({"{r}/src/*", "%TargetDir%/T", "recursive"});

    // Through the link and back: a directory made there, a file copied, one replaced. Then the
    // same, with the link pointed to the other directory before the roll-back.
    for (const bool pointedElsewhere : {false, true}) {
        QCOMPARE(host().doWork("de", step), 0);
        QCOMPARE(readFile(abs("outside/real/sub/f2")), QByteArray("two"));
        if (pointedElsewhere)
            QVERIFY(QFile::remove(abs("target/T/data")) &&
                    QFile::link(abs("outside/other"), abs("target/T/data")));
        const TreeSnapshot other = TreeSnapshot::take(abs("outside/other"));
        host().clearRecords();
        QCOMPARE(host().undoWork("de", {}), 0);
        const QString outcome = pointedElsewhere ? QStringLiteral("nicht") : QStringLiteral("erfolgreich");
        const QString status = pointedElsewhere ? QStringLiteral("|1") : QStringLiteral("|0");
        QCOMPARE(
            formatted(host().logLines),
            fill({"3|2|copy_file: Datei '{R}/target/T/data/f1' " + outcome + " wiederhergestellt" + status,
                  "3|1|copy_file: Datei '{R}/target/T/data/sub/f2' " + outcome + " entfernt" + status,
                  "3|0|copy_file: Verzeichnis '{R}/target/T/data/sub' " + outcome + " entfernt" + status}));
        ZEL_COMPARE_TREES(TreeSnapshot::take(abs("outside/other")), other, zeltest::everythingKept);
        if (!pointedElsewhere)
            ZEL_COMPARE_TREES(TreeSnapshot::take(abs("outside")), before, zeltest::everythingKept);
    }
    QCOMPARE(readFile(abs("outside/real/f1")), QByteArray("new"));
}

// Links back up the tree (to the source directory, to the directory itself) are on the
// walk's path and are not entered again: counting and copying end.
void tst_CopyFiles::linkLoopEnds()
{
    QVERIFY(createEntries({"src/a=1", "src/D/b=2", "src/D/up->..", "src/D/self->."}));
    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%/T", "recursive"})), 0);
    QCOMPARE(formatted(host().logLines), fill({
                                             "3|1|copy_file: Verzeichnis '{R}/target/T/D' erstellt|0",
                                             "3|2|copy_file: Datei '{R}/target/T/D/b' geschrieben |0",
                                             "3|3|copy_file: Verzeichnis '{R}/target/T' vorhanden|0",
                                             "3|4|copy_file: Datei '{R}/target/T/a' geschrieben |0",
                                         }));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries({"T/a=1", "T/D/b=2"}),
                      zeltest::contentsOnly);
}

// A tree as deep as paths allow: every level is copied, logged and undone, the deepest first.
void tst_CopyFiles::deepTreeCopiesAndUndoes()
{
    constexpr int depth = 1500;
    QString relative;
    for (int i = 0; i < depth; ++i)
        relative += QStringLiteral("/d");
    QVERIFY(createEntries({"src" + relative + "/f=deep"}));
    const TreeSnapshot before = TreeSnapshot::take(targetRoot());

    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%/T", "recursive"})), 0);

    // The deepest level creates every target directory at once; the levels above find theirs.
    const QString total = QString::number(depth + 1) + QLatin1Char('|');
    const QString top = fill(QStringLiteral("{R}/target/T"));
    QStringList lines{total + "1|copy_file: Verzeichnis '" + top + relative + "' erstellt|0",
                      total + "2|copy_file: Datei '" + top + relative + "/f' geschrieben |0"};
    for (int level = depth - 1; level >= 0; --level)
        lines.append(total + QString::number(depth - level + 2) + "|copy_file: Verzeichnis '" + top +
                     relative.left(2 * level) + "' vorhanden|0");
    QCOMPARE(formatted(host().logLines), lines);
    QVERIFY(QFileInfo::exists(top + relative + QStringLiteral("/f")));

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    // Every directory the pass made is journaled, T too: the journal holds them and the file.
    const QString undoTotal = QString::number(depth + 2) + QLatin1Char('|');
    QStringList undoLines{undoTotal + QString::number(depth + 1) + "|copy_file: Datei '" + top + relative +
                          "/f' erfolgreich entfernt|0"};
    for (int level = depth; level >= 0; --level)
        undoLines.append(undoTotal + QString::number(level) + "|copy_file: Verzeichnis '" + top +
                         relative.left(2 * level) + "' erfolgreich entfernt|0");
    QCOMPARE(formatted(host().logLines), undoLines);
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
}

// What keeps a deep tree fast: the walk's path is a set of directory identities and every level
// is reached from the one open above it, so a level costs the same number of path lookups (calls
// that take a name) however deep it lies. Counted at three depths for a copy and its undo, the
// lookups grow by the same amount per level; a walk that looked at every level above it, once
// per level, would grow by more with each level. How long the deep tree takes is the
// benchmark's (bench/run.sh).
void tst_CopyFiles::deepTreeCostsTheSameAtEveryLevel()
{
    if (const QString reason = zeltest::straceUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const int depths[] = {100, 200, 300};
    QList<qint64> lookups;
    for (const int depth : depths) {
        QString relative = QStringLiteral("src/deep%1").arg(depth);
        for (int i = 0; i < depth; ++i)
            relative += QStringLiteral("/d");
        QVERIFY(createEntries({relative + "/f=deep"}));
        const QString trace = abs(QStringLiteral("trace"));
        const ChildRun run =
            runChild({{ChildStep::Do,
                       params({QStringLiteral("{r}/src/deep%1/*").arg(depth), "{R}/target/T", "recursive"})},
                      {ChildStep::Undo, {}}},
                     zeltest::straceCommand(trace, {QStringLiteral("trace=%file")}));
        const QList<QByteArray> calls = zeltest::allThreadCalls(trace);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QCOMPARE(run.results, (QList<int>{0, 0}));
        QCOMPARE(run.logLines.size(), 2 * (depth + 2));
        QVERIFY(!QFileInfo::exists(targetRoot() + QStringLiteral("/T")));
        lookups.append(qint64(std::count_if(calls.cbegin(), calls.cend(), [](const QByteArray &line) {
            return zeltest::parseSystemCall(line).has_value();
        })));
    }
    // Per hundred levels, in the lower and the upper half.
    const qint64 lower = lookups[1] - lookups[0];
    const qint64 upper = lookups[2] - lookups[1];
    QVERIFY2(lower > 0 && upper <= lower,
             qPrintable(QStringLiteral("path lookups at depths 100, 200, 300: %1, %2, %3")
                            .arg(lookups[0])
                            .arg(lookups[1])
                            .arg(lookups[2])));
}

// What stands at a path after the step is not always what the step made: the user put a file of
// their own where a copied file was, or a directory of their own where the step created one, or
// another program put a file of its own under the name of a backup. The undo removes only what
// the step made itself and puts back only its own backup; the rest stays, and its line says so.
void tst_CopyFiles::undoLeavesWhatIsNoLongerItsOwn_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("replaced"); // below the fixture; "backup" for the step's backup
    QTest::addColumn<QStringList>("undoLines");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("a copied file replaced by the user's own")
        << QStringList{"src/a=new"} << "target/T/a"
        << QStringList{"2|1|copy_file: Datei '{R}/target/T/a' nicht entfernt|1",
                       "2|0|copy_file: Verzeichnis '{R}/target/T' nicht entfernt|1"}
        << QStringList{"T/a=another's"};
    QTest::newRow("a created directory replaced by the user's own")
        << QStringList{"src/D/b=b"} << "target/T/D"
        << QStringList{"3|2|copy_file: Datei '{R}/target/T/D/b' nicht entfernt|1",
                       "3|1|copy_file: Verzeichnis '{R}/target/T/D' nicht entfernt|1",
                       "3|0|copy_file: Verzeichnis '{R}/target/T' nicht entfernt|1"}
        << QStringList{"T/D/"};
    QTest::newRow("a backup replaced by another program's file")
        << QStringList{"src/a=new", "target/T/a=old"} << "backup"
        << QStringList{"1|0|copy_file: Datei '{R}/target/T/a' nicht wiederhergestellt|1"}
        << QStringList{"T/a=new"};
}

void tst_CopyFiles::undoLeavesWhatIsNoLongerItsOwn()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, replaced);
    QFETCH(QStringList, undoLines);
    QFETCH(QStringList, after);
    QVERIFY(createEntries(entries));
    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%/T", "recursive"})), 0);

    const bool backup = replaced == QLatin1String("backup");
    const QStringList backups = zeltest::backupFiles(tempDir());
    QCOMPARE(backups.size(), backup ? 1 : 0);
    const QString path = backup ? backups.first() : abs(replaced);
    // Made beside it and put in its place, as an editor saves a file: made while the step's entry
    // still stands, it cannot be given the number of that one's inode again.
    const QString beside = path + QStringLiteral(".new");
    if (QFileInfo(path).isDir()) {
        QVERIFY(QDir().mkdir(beside));
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(QDir().rename(beside, path));
    } else {
        QVERIFY(writeFile(beside, "another's"));
        QVERIFY(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()) == 0);
    }

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    QCOMPARE(formatted(host().logLines), fill(undoLines));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries(after), zeltest::contentsOnly);
    // The other program's file stays where it put it.
    QCOMPARE(tempEntries().size(), backup ? 1 : 0);
    if (backup)
        QCOMPARE(readFile(path), QByteArray("another's"));
}

// A name holding place markers appears as it is, in the copy lines, the question and the
// undo lines.
void tst_CopyFiles::markersInNamesStayAsTheyAre()
{
    QVERIFY(createEntries({"src/f%2%1=new", "target/T%2/f%2%1=old"}));
    host().answers = {MessageBox::Yes};
    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%/T%2", "ask"})), 0);
    QCOMPARE(formatted(host().logLines), fill({
                                             "1|1|copy_file: Verzeichnis '{R}/target/T%2' vorhanden|0",
                                             "1|2|copy_file: Datei '{R}/target/T%2/f%2%1' geschrieben |0",
                                         }));
    QCOMPARE(host().messageBoxes.size(), 1);
    QCOMPARE(host().messageBoxes[0].title, fill("Datei '{R}/target/T%2/f%2%1' schon vorhanden."));

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    QCOMPARE(
        formatted(host().logLines),
        fill(QStringList{"1|0|copy_file: Datei '{R}/target/T%2/f%2%1' erfolgreich wiederhergestellt|0"}));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), treeFromEntries({"T%2/f%2%1=old"}),
                      zeltest::contentsOnly);
}

// A host that answers an empty target directory gets the files in the current directory,
// which is also the directory the log names, and none in the file-system root.
void tst_CopyFiles::emptyTargetIsTheCurrentDirectory()
{
    QVERIFY(createEntries({"src/zel_empty_target_probe=1", "work/"}));
    const QString savedCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(abs(QStringLiteral("work"))));
    host().targetDir = "";

    const int result = host().doWork("de", params({"{r}/src/*", "%TargetDir%"}));
    QDir::setCurrent(savedCurrent);
    const bool inRoot = QFile::remove(QStringLiteral("/zel_empty_target_probe"));

    QCOMPARE(result, 0);
    QCOMPARE(formatted(host().logLines), fill({
                                             "1|1|copy_file: Verzeichnis '{R}/work' vorhanden|0",
                                             "1|2|copy_file: Datei './zel_empty_target_probe' geschrieben |0",
                                         }));
    QVERIFY(!inRoot);
    ZEL_COMPARE_TREES(TreeSnapshot::take(abs(QStringLiteral("work"))),
                      treeFromEntries({"zel_empty_target_probe=1"}), zeltest::contentsOnly);
}

// With the host language en the plug-in's texts come from its English translation.
void tst_CopyFiles::englishTexts()
{
    host().translationDir = ZEL_TRANSLATION_DIR;
    QVERIFY(createEntries({"src/a=1", "src/D/b=2", "target/a=old", "target/blocker=x"}));
    host().answers = {MessageBox::No};
    QCOMPARE(host().doWork("en", params({"{r}/src/*", "%TargetDir%", "recursive&ask&noemptydir"})), 0);
    QCOMPARE(host().doWork("en", params({"{r}/src/D/*", "%TargetDir%/D"})), 0);
    QCOMPARE(formatted(host().logLines), fill({
                                             "3|1|copy_file: Directory '{R}/target/D' created|0",
                                             "3|2|copy_file: File '{R}/target/D/b' written |0",
                                             "3|3|copy_file: Directory '{R}/target' present|0",
                                             "3|3|copy_file: File '{R}/target/a' skipped |0",
                                             "1|1|copy_file: Directory '{R}/target/D' present|0",
                                             "1|2|copy_file: File '{R}/target/D/b' written |0",
                                         }));
    QCOMPARE(host().messageBoxes.size(), 1);
    QCOMPARE(host().messageBoxes[0].title, fill("File '{R}/target/a' already exists."));
    QCOMPARE(host().messageBoxes[0].text, fill("Should file '{R}/target/a' be overwritten?"));

    host().clearRecords();
    QCOMPARE(host().doWork("en", params({"{r}/src/*", "%TargetDir%/blocker/x"})), -11210);
    QCOMPARE(formatted(host().logLines),
             fill({
                 "1|1|copy_file: Creating directory '{R}/target/blocker/x' failed|-1",
                 "0|0|copy_file: Copying is aborted|-1",
                 "3|2|copy_file: File '{R}/target/D/b' successfully restored|0",
                 "3|1|copy_file: File '{R}/target/D/b' successfully removed|0",
                 "3|0|copy_file: Directory '{R}/target/D' successfully removed|0",
             }));
    QCOMPARE(host().messageBoxes.size(), 1);
    QCOMPARE(host().messageBoxes[0].title, QStringLiteral("A critical error has occurred."));

    host().clearRecords();
    QCOMPARE(host().doWork("en", params({"{r}/missing/*", "%TargetDir%"})), -11209);
    QCOMPARE(host().messageBoxes[0].text, fill("Source directory \n'{R}/missing'\n could not be found. "));
    QCOMPARE(host().doWork("en", {}), -11213);
    QCOMPARE(host().messageBoxes[1].text, QStringLiteral("copy_file: Too few parameters. "));
}

ObservedRun tst_CopyFiles::observeRun(const QByteArray &workers, const Params &parameters,
                                      const QList<int> &answers, const QStringList &watched)
{
    qputenv("ZEL_COPY_WORKERS", workers);
    // The harness's copy of the plug-in goes where the system's temporary files go, as in init().
    m_host.reset();
    if (m_savedTmpDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_savedTmpDir);
    m_host = std::make_unique<PluginHarness>(deliverable);
    qputenv("TMPDIR", QFile::encodeName(tempDir()));
    host().translationDir = "/nonexistent";
    host().targetDir = targetRoot().toStdString();
    host().answers = answers;
    ChangeRecorder recorder;
    recorder.watch(tempDir(), QStringLiteral("tmp"));
    for (const QString &directory : watched)
        recorder.watch(abs(directory), directory);

    ObservedRun run;
    run.result = host().doWork("de", parameters);
    run.lines = formatted(host().logLines);
    run.boxes = formatted(host().messageBoxes);
    run.after = TreeSnapshot::take(targetRoot());
    host().clearRecords();
    host().undoWork("de", {});
    run.changes = recorder.changes();
    run.undoLines = formatted(host().logLines);
    run.afterUndo = TreeSnapshot::take(targetRoot(), tempDir());
    qunsetenv("ZEL_COPY_WORKERS");
    return run;
}

// Levels of many files, more than are prepared ahead at once, over a target that holds some of
// them already. Prepared on worker threads, the files must come out exactly as one by one: the
// same lines, questions, changes in the same order, the same tree, the same roll-back.
void tst_CopyFiles::preparedAheadMatchesOneByOne_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("fifos"); // source links to a FIFO: files that cannot be copied
    QTest::addColumn<QString>("options");
    QTest::addColumn<QList<int>>("answers");

    QStringList entries{"src/top=top", "target/T/old=kept"};
    for (int i = 0; i < 150; ++i) {
        entries.append(QStringLiteral("src/a/f%1=new %1").arg(i));
        // Every third file of a is there already, with other contents.
        if (i % 3 == 0)
            entries.append(QStringLiteral("target/T/a/f%1=old %1").arg(i));
    }
    for (int i = 0; i < 20; ++i)
        entries.append(QStringLiteral("src/b/g%1=%1").arg(i));
    const QStringList noFifos;
    const QStringList fifos{"src/a/p1", "src/a/p2", "src/b/p3"};

    QTest::newRow("over a partial copy") << entries << noFifos << "recursive" << QList<int>{};
    QTest::newRow("ask: yes, no, yes to all")
        << entries << noFifos << "recursive&ask"
        << QList<int>{MessageBox::Yes, MessageBox::No, MessageBox::No, MessageBox::YesToAll};
    QTest::newRow("leave") << entries << noFifos << "recursive&leave" << QList<int>{};
    QTest::newRow("ignoreerr: files that fail, the pass goes on")
        << entries << fifos << "recursive&ignoreerr" << QList<int>{};
    QTest::newRow("a failure stops the pass, in the middle of a")
        << entries << QStringList{"src/a/p1"} << "recursive" << QList<int>{};
}

void tst_CopyFiles::preparedAheadMatchesOneByOne()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, fifos);
    QFETCH(QString, options);
    QFETCH(QList<int>, answers);
    QVERIFY(createEntries(entries));
    QCOMPARE(::mkfifo(QFile::encodeName(abs(QStringLiteral("fifo"))).constData(), 0644), 0);
    for (const QString &fifo : fifos)
        QVERIFY(QFile::link(abs(QStringLiteral("fifo")), abs(fifo)));
    const TreeSnapshot before = TreeSnapshot::take(targetRoot(), tempDir());
    const Params parameters = params({"{r}/src/*", "%TargetDir%/T", options});
    const QStringList watched{"target/T", "target/T/a"};

    const ObservedRun serial = observeRun("0", parameters, answers, watched);
    ZEL_COMPARE_TREES(serial.afterUndo, before, zeltest::everythingKept);
    const ObservedRun parallel = observeRun("4", parameters, answers, watched);

    QCOMPARE(parallel.result, serial.result);
    QCOMPARE(parallel.lines, serial.lines);
    QCOMPARE(parallel.boxes, serial.boxes);
    QCOMPARE(parallel.changes, serial.changes);
    ZEL_COMPARE_TREES(parallel.after, serial.after, zeltest::everythingKept);
    QCOMPARE(parallel.undoLines, serial.undoLines);
    ZEL_COMPARE_TREES(parallel.afterUndo, before, zeltest::everythingKept);
}

// The flushes of one copy step, seen by strace in a child host: one syncfs for each file system
// written to, nothing per file. Where syncfs is missing (the kernel refuses it, injected by
// strace), every file written gets an fdatasync instead, the journal file as well, and every
// directory that got names an fsync.
void tst_CopyFiles::whatAStepWroteIsFlushedOnce_data()
{
    QTest::addColumn<QString>("mount"); // tmpfs options for the target's folder, none when empty
    QTest::addColumn<bool>("syncfsMissing");
    QTest::addColumn<int>("fileSystemFlushes");
    QTest::addColumn<int>("fileFlushes");
    QTest::addColumn<int>("directoryFlushes");

    // Three files: f1, D/f2, D/f3; directories made: T, T/D.
    QTest::newRow("one file system") << "" << false << 1 << 0 << 0;
    QTest::newRow("the target on a file system of its own") << "size=1m" << false << 2 << 0 << 0;
    // fdatasync: the three files and the journal; fsync: the target root and T (each got a
    // directory), T/D and T (each got files), and the journal's directory.
    QTest::newRow("syncfs missing") << "" << true << 0 << 4 << 5;
}

void tst_CopyFiles::whatAStepWroteIsFlushedOnce()
{
    QFETCH(QString, mount);
    QFETCH(bool, syncfsMissing);
    QFETCH(int, fileSystemFlushes);
    QFETCH(int, fileFlushes);
    QFETCH(int, directoryFlushes);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace to see the flushes");
    if (!mount.isEmpty()) {
        const QString failure = mountTmpfs(QStringLiteral("target"), mount);
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));
    }
    QVERIFY(createEntries({"src/f1=1", "src/D/f2=2", "src/D/f3=3"}));

    QList<QByteArray> traced;
    QVERIFY(traceStep({QStringLiteral("trace=syncfs,fsync,fdatasync,sync")}, syncfsMissing, traced));
    int fileSystems = 0;
    int files = 0;
    int directories = 0;
    QStringList calls;
    // "syncfs(7</tmp/…>)   = 0"; the probe for syncfs asks with the descriptor -1, and fails.
    for (const QByteArray &line : std::as_const(traced)) {
        const std::optional<zeltest::SystemCall> call = zeltest::parseSystemCall(line);
        if (!call || call->result != "0" || call->name == "execve")
            continue;
        calls.append(QString::fromUtf8(line));
        const QByteArray &name = call->name;
        if (name == "syncfs")
            ++fileSystems;
        else if (name == "fdatasync")
            ++files;
        else if (name == "fsync")
            ++directories;
        else
            ++fileSystems; // sync(): every file system, which is no flush of one
    }
    QVERIFY2(fileSystems == fileSystemFlushes && files == fileFlushes && directories == directoryFlushes,
             qPrintable(calls.join(QLatin1Char('\n'))));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot() + QStringLiteral("/T")),
                      treeFromEntries({"f1=1", "D/f2=2", "D/f3=3"}), zeltest::contentsOnly);
}

// Runs steps in a child host of this user, with the fixture's temporary directory, behind prefix
// where one is given (straceCommand()).
ChildRun tst_CopyFiles::runChild(const QList<ChildStep> &steps, const QStringList &prefix,
                                 const QProcessEnvironment &environment)
{
    QProcessEnvironment child = environment;
    child.insert(QStringLiteral("TMPDIR"), tempDir());
    // Else the child's Qt may make its runtime folder in the temporary directory.
    const QString runtime = abs(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    child.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return runStepsInChild(deliverable, "de", targetRoot().toStdString(), "/nonexistent", {}, steps, child,
                           prefix);
}

// Runs a copy step of {r}/src/* into target/T ("recursive") in a child host under strace with the
// given -e expressions; traced gets what every thread called, thread by thread.
bool tst_CopyFiles::traceStep(const QStringList &expressions, bool syncfsMissing, QList<QByteArray> &traced)
{
    QStringList all = expressions;
    if (syncfsMissing)
        all << QStringLiteral("inject=syncfs:error=ENOSYS");
    const QString trace = abs(QStringLiteral("trace"));
    const ChildRun run = runChild({{ChildStep::Do, params({"{r}/src/*", "{R}/target/T", "recursive"})}},
                                  zeltest::straceCommand(trace, all));
    traced = zeltest::allThreadCalls(trace);
    return run.error.isEmpty() && run.results == QList<int>{0};
}

// Replacing many files: the backups of a batch and their journal records are on the disk before
// the first file of the batch is replaced, with one flush per batch, not one per file. Backups
// are second names of the old files: in the journal's directory where the temporary directory
// shares the targets' file system, else in a directory beside the files; either way only the
// journal (with the names beside it) and the directory that holds the backups' names need
// flushing.
void tst_CopyFiles::backupsReachTheDiskBeforeTheirFilesAreReplaced_data()
{
    QTest::addColumn<QString>("tempMount"); // tmpfs options for the temporary directory, none when empty

    QTest::newRow("backups beside the journal") << QString();
    QTest::newRow("the temporary directory on another file system: backups beside the files")
        << QStringLiteral("size=16m");
}

void tst_CopyFiles::backupsReachTheDiskBeforeTheirFilesAreReplaced()
{
    QFETCH(QString, tempMount);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace to see the flushes");
    if (!tempMount.isEmpty()) {
        const QString failure = mountTmpfs(QStringLiteral("tmp"), tempMount);
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure +
                             QStringLiteral("; the temporary directory needs a file system of its own")));
    }
    constexpr int count = 600;
    QStringList entries;
    for (int i = 0; i < count; ++i) {
        entries << QStringLiteral("src/f%1=new %1").arg(i) << QStringLiteral("target/T/f%1=old %1").arg(i);
    }
    QVERIFY(createEntries(entries));

    QList<QByteArray> traced;
    QVERIFY(
        traceStep({QStringLiteral("trace=linkat,openat,pwrite64,renameat,renameat2,fdatasync,fsync,syncfs")},
                  false, traced));

    // In the order the calling thread made them (the workers only prepare unnamed files). A
    // backup is on the disk once the journal was flushed after it and after a record naming it,
    // and the directory that holds its name was flushed after it.
    const bool beside = !tempMount.isEmpty();
    QStringList backups;
    QByteArray journal;
    int backupsOnDisk = 0;
    int namesOnDisk = 0;
    int replaced = 0;
    int recordFlushes = 0;
    for (const QByteArray &line : std::as_const(traced)) {
        const std::optional<zeltest::SystemCall> call = zeltest::parseSystemCall(line);
        if (!call)
            continue;
        const QByteArray &name = call->name;
        if (name == "linkat" && call->succeeded() && zeltest::isBackupFile(call->path(2, 3))) {
            QCOMPARE(call->path(2, 3).contains(QLatin1String("/.zel-backup-")), beside);
            backups << call->path(2, 3);
        } else if (name == "pwrite64" && zeltest::isJournalFile(call->descriptorPath(0))) {
            journal += call->text(1);
        } else if (name == "fdatasync" && call->result == "0" &&
                   zeltest::isJournalFile(call->descriptorPath(0))) {
            ++recordFlushes;
            const QStringList journaled = zeltest::journaledPaths(journal);
            backupsOnDisk = int(std::count_if(backups.cbegin(), backups.cend(), [&](const QString &backup) {
                return journaled.contains(backup);
            }));
        } else if (name == "fsync" && call->result == "0" &&
                   call->descriptorPath(0).contains(beside ? QLatin1String("/.zel-backup-")
                                                           : QLatin1String("/zelsetup-journal-"))) {
            namesOnDisk = int(backups.size());
        } else if (name.startsWith("renameat") && call->succeeded() && call->text(1).startsWith(".zel-")) {
            ++replaced;
            QVERIFY2(replaced <= std::min(backupsOnDisk, namesOnDisk),
                     qPrintable(
                         QStringLiteral("file %1 replaced before its backup was on the disk").arg(replaced)));
        }
    }
    QCOMPARE(backups.size(), count);
    QCOMPARE(replaced, count);
    QVERIFY2(recordFlushes >= 2 && recordFlushes <= count / 100,
             qPrintable(QStringLiteral("%1 flushes of the journal").arg(recordFlushes)));
    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected << QStringLiteral("f%1=new %1").arg(i);
    // The host that ran the step ended without cleanUp: backups beside the files are still there.
    ZEL_COMPARE_TREES(
        TreeSnapshot::take(targetRoot() + QStringLiteral("/T")).filtered([](const QString &path) {
            return !path.startsWith(QLatin1String(".zel-backup-"));
        }),
        treeFromEntries(expected), zeltest::contentsOnly);
}

// The names of a directory the pass has just made are taken to be free, but someone may take one
// before the pass gets to it: here another writer puts a file at the last name of the level the
// moment the directory appears. That file is backed up and replaced as any file standing there,
// and the roll-back puts it back (and so leaves the directory).
void tst_CopyFiles::aNameTakenInADirectoryJustMadeIsBackedUp()
{
    QStringList entries{"target/T/"};
    for (int i = 0; i < 150; ++i)
        entries.append(QStringLiteral("src/b/g%1=%1").arg(i));
    QVERIFY(createEntries(entries));
    // The pass takes the names in the order the directory lists them.
    const QString last = QDir(abs(QStringLiteral("src/b"))).entryList(QDir::Files, QDir::Unsorted).last();
    const QString taken = abs(QStringLiteral("target/T/b/")) + last;

    const int watch = inotify_init1(IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(abs(QStringLiteral("target/T"))).constData(),
                              IN_CREATE) >= 0);
    bool written = false;
    std::thread intruder([&] {
        pollfd ready{watch, POLLIN, 0};
        alignas(inotify_event) char buffer[4096];
        if (::poll(&ready, 1, 10000) == 1 && ::read(watch, buffer, sizeof buffer) > 0) {
            QFile file(taken);
            written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write("intruder") == 8;
        }
    });
    const int result = host().doWork("de", params({"{r}/src/*", "%TargetDir%/T", "recursive"}));
    intruder.join();
    ::close(watch);
    QVERIFY(written);

    QCOMPARE(result, 0);
    QVERIFY(host().logLines.contains(LogLine{
        151, 151, fill("copy_file: Datei '{R}/target/T/b/") + last + QStringLiteral("' geschrieben "), 0}));
    QCOMPARE(readFile(taken), last.mid(1).toUtf8());

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    QCOMPARE(formatted(host().logLines.first()), fill("151|150|copy_file: Datei '{R}/target/T/b/") + last +
                                                     QStringLiteral("' erfolgreich wiederhergestellt|0"));
    QCOMPARE(formatted(host().logLines.last()),
             fill("151|0|copy_file: Verzeichnis '{R}/target/T/b' nicht entfernt|1"));
    ZEL_COMPARE_TREES(TreeSnapshot::take(abs(QStringLiteral("target/T"))),
                      treeFromEntries({"b/" + last + "=intruder"}), zeltest::contentsOnly);
    QVERIFY(tempEntries().isEmpty());
}

// The target reached through a second mount of the journal's file system (a bind mount): the
// devices are the same, but no name is renamed or linked across the mounts. The replaced file is
// backed up by a copy beside the journal, and the roll-back puts it back by a copy too, with its
// contents, mode, owner and times.
void tst_CopyFiles::replacedFileThroughASecondMountComesBack()
{
    QVERIFY(createEntries({"src/a=new a", "real/T/a=old a"}));
    QCOMPARE(::chown(QFile::encodeName(abs("real/T/a")).constData(), 65534, 65534), 0);
    QVERIFY(QFile::setPermissions(abs("real/T/a"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    if (const QString reason = mountAgain(QStringLiteral("real"), QStringLiteral("target"));
        !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const TreeSnapshot before = TreeSnapshot::take(targetRoot());

    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%/T"})), 0);
    QCOMPARE(readFile(abs("target/T/a")), QByteArray("new a"));
    const QStringList backups = zeltest::backupFiles(tempDir());
    QCOMPARE(backups.size(), 1);
    QCOMPARE(readFile(backups.first()), QByteArray("old a"));

    host().clearRecords();
    QCOMPARE(host().undoWork("de", {}), 0);
    QCOMPARE(formatted(host().logLines),
             fill(QStringList{"1|0|copy_file: Datei '{R}/target/T/a' erfolgreich wiederhergestellt|0"}));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
    QCOMPARE(tempEntries(), QStringList());
}

// Another process takes the name a backup is about to get, with a link to a file of its own, the
// moment before the backup is made. The backup goes elsewhere: the link and the file it leads to
// stay as they were, the file is replaced, and the roll-back puts the old one back. The target is
// reached through a second mount of its file system here, across which the backup cannot be a
// second name of the file: it is a copy, made under its name in the journal's directory.
void tst_CopyFiles::aBackupNameTakenByAnotherProcessIsLeftToIt()
{
    QVERIFY(createEntries({"src/a=new", "real/T/a=old", "victim=someone else's"}));
    if (const QString reason = mountAgain(QStringLiteral("real"), QStringLiteral("target"));
        !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const TreeSnapshot before = TreeSnapshot::take(targetRoot());
    const QString victim = abs(QStringLiteral("victim"));
    const zeltest::NameRace race{QStringLiteral("openat"), QStringLiteral("*.Tmp"),
                                 QStringLiteral("ln -s '%1' \"$ZEL_RACE_PATH\"").arg(victim)};

    const ChildRun run =
        runChild({{ChildStep::Do, params({"{r}/src/*", "{R}/target/T"})}, {ChildStep::Undo, {}}}, {},
                 zeltest::withNameRace(QProcessEnvironment::systemEnvironment(), race));

    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results, (QList<int>{0, 0}));
    QCOMPARE(formatted(run.logLines),
             fill({"1|1|copy_file: Verzeichnis '{R}/target/T' vorhanden|0",
                   "1|2|copy_file: Datei '{R}/target/T/a' geschrieben |0",
                   "1|0|copy_file: Datei '{R}/target/T/a' erfolgreich wiederhergestellt|0"}));
    QCOMPARE(readFile(victim), QByteArray("someone else's"));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
    // The other process's link is all that is left of the run, in the journal's directory.
    const QStringList left = tempEntries();
    QCOMPARE(left.size(), 1);
    QCOMPARE(QFileInfo(tempDir() + QLatin1Char('/') + left.first()).symLinkTarget(), victim);
}

// A file that nobody may replace (immutable, chattr +i): its new version fails like a file that
// cannot be written, the file stays as it was, and no backup of it is left behind.
void tst_CopyFiles::aTargetThatCannotBeReplacedStaysAsItWas()
{
    QVERIFY(createEntries({"src/D/ok=1", "src/a=new", "target/T/a=old"}));
    const QString locked = abs(QStringLiteral("target/T/a"));
    if (const QString failure = runProgram(QStringLiteral("chattr"), {QStringLiteral("+i"), locked});
        !failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the file system refuses an immutable file: ") + failure));
    const auto unlock = qScopeGuard([&] {
        runProgram(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
    });
    const TreeSnapshot before = TreeSnapshot::take(targetRoot());

    QCOMPARE(host().doWork("de", params({"{r}/src/*", "%TargetDir%/T", "recursive"})), -11211);

    const QString refused = systemReason(EPERM);
    QCOMPARE(formatted(host().logLines),
             fill({"3|1|copy_file: Verzeichnis '{R}/target/T/D' erstellt|0",
                   "3|2|copy_file: Datei '{R}/target/T/D/ok' geschrieben |0",
                   "3|3|copy_file: Verzeichnis '{R}/target/T' vorhanden|0",
                   "3|4|copy_file: Datei '{R}/target/T/a' schreiben fehlgeschlagen" + refused + " |-1",
                   abortLine, "2|1|copy_file: Datei '{R}/target/T/D/ok' erfolgreich entfernt|0",
                   "2|0|copy_file: Verzeichnis '{R}/target/T/D' erfolgreich entfernt|0"}));
    QCOMPARE(formatted(host().messageBoxes),
             criticalMessages("Zieldatei \n'{R}/target/T/a'\n konnte nicht geschrieben werden. " + refused));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
    QCOMPARE(tempEntries(), QStringList());
}

// The kernel's ways of copying refused (copy_file_range and sendfile fail, injected by strace), a
// file is copied through a buffer, onto a disk that fills up in the middle of a write: the write
// is short, and what it left out counts. A new file on a full target, and the copy that backs up a
// replaced file in the journal's directory on a full disk, fail like a file that cannot be written;
// the step rolls back, and no part of a file is left anywhere.
void tst_CopyFiles::shortWritesOnAFillingDisk_data()
{
    QTest::addColumn<QString>("full"); // where the small tmpfs of 64 KiB is mounted
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("targetFrom"); // what is mounted at the target again, if anything
    QTest::addColumn<int>("filler");         // bytes taken on the small tmpfs before the step

    // 16 KiB are left on the disk, not enough for the 40 KiB file.
    QTest::newRow("a new file, the target fills up")
        << "target" << QStringList{"src/big=#40960"} << QString() << 48 * 1024;
    // The target is on the temporary directory's tmpfs, reached through a second mount, across
    // which the backup cannot be a second name of the file: it is a copy beside the journal.
    QTest::newRow("the backup of a replaced file, the journal's disk fills up")
        << "tmp" << QStringList{"src/big=new", "tmp/real/big=#40960"} << "tmp/real" << 8 * 1024;
}

void tst_CopyFiles::shortWritesOnAFillingDisk()
{
    QFETCH(QString, full);
    QFETCH(QStringList, entries);
    QFETCH(QString, targetFrom);
    QFETCH(int, filler);
    if (const QString reason = zeltest::straceUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    if (const QString reason = mountTmpfs(full, QStringLiteral("size=64k")); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY(createEntries(entries));
    if (!targetFrom.isEmpty()) {
        if (const QString reason = mountAgain(targetFrom, QStringLiteral("target")); !reason.isEmpty())
            QSKIP(qPrintable(reason));
    }
    QVERIFY(zeltest::writeFiller(abs(full + QStringLiteral("/filler")), filler));
    const TreeSnapshot before = TreeSnapshot::take(targetRoot());

    const QString trace = abs(QStringLiteral("trace"));
    // A call is only changed where it is traced too.
    const ChildRun run =
        runChild({{ChildStep::Do, params({"{r}/src/*", "{R}/target"})}},
                 zeltest::straceCommand(trace, {QStringLiteral("trace=write,copy_file_range,sendfile"),
                                                QStringLiteral("inject=copy_file_range:error=EXDEV"),
                                                QStringLiteral("inject=sendfile:error=EINVAL")}));
    const QList<QByteArray> calls = zeltest::allThreadCalls(trace);

    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    // The fault happened: a write to the full disk wrote less than it was given.
    const QString disk = abs(full) + QLatin1Char('/');
    QVERIFY(std::any_of(calls.cbegin(), calls.cend(), [&](const QByteArray &line) {
        const std::optional<zeltest::SystemCall> call = zeltest::parseSystemCall(line);
        return call && call->name == "write" && call->descriptorPath(0).startsWith(disk) &&
               call->succeeded() && call->result.toLongLong() < call->arguments.value(2).toLongLong();
    }));
    QCOMPARE(run.results, QList<int>{-11211});
    QCOMPARE(formatted(run.logLines), fill({"1|1|copy_file: Verzeichnis '{R}/target' vorhanden|0",
                                            "1|2|copy_file: Datei '{R}/target/big' schreiben fehlgeschlagen" +
                                                systemReason(ENOSPC) + " |-1",
                                            abortLine}));
    ZEL_COMPARE_TREES(TreeSnapshot::take(targetRoot()), before, zeltest::everythingKept);
    QCOMPARE(tempEntries(), QStringList());
}

// A kill at any moment leaves a journal that names everything the step made so far: in the order
// of the calling thread's system calls, each new name in the target (a directory made, a file
// given its name, a file put in place of another) and each backup appears only after a journal
// record naming it has been written.
void tst_CopyFiles::everyNameIsJournaledBeforeItAppears()
{
    if (const QString reason = zeltest::straceUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY(createEntries(
        {"src/a=new a", "src/b=new b", "src/D/c=c", "src/D/E/d=d", "src/D/E/e=e", "target/T/a=old a"}));

    const QString trace = abs(QStringLiteral("trace"));
    const ChildRun run = runChild(
        {{ChildStep::Do, params({"{r}/src/*", "{R}/target/T", "recursive"})}},
        zeltest::straceCommand(
            trace,
            {QStringLiteral("trace=write,pwrite64,openat,mkdirat,linkat,symlinkat,renameat,renameat2")}));
    const QList<zeltest::MadeName> made =
        zeltest::namesMade(zeltest::mainThreadCalls(trace), {targetRoot(), tempDir()});

    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results, QList<int>{0});
    QStringList names;
    for (const zeltest::MadeName &name : made) {
        // New contents are made beside their place under a hidden name, known to the journal by
        // the file's identity; they take their name in one step.
        if (QFileInfo(name.path).fileName().startsWith(QLatin1String(".zel-")))
            continue;
        QVERIFY2(name.journaledBefore,
                 qPrintable(name.path + QStringLiteral(" appeared before a journal record named it")));
        names.append(zeltest::isBackupFile(name.path) ? QStringLiteral("<backup>")
                                                      : QDir(targetRoot()).relativeFilePath(name.path));
    }
    names.sort();
    QCOMPARE(names, QStringList({"<backup>", "T/D", "T/D/E", "T/D/E/d", "T/D/E/e", "T/D/c", "T/a", "T/b"}));
}

QTEST_MAIN(tst_CopyFiles)
#include "tst_copy_files.moc"
