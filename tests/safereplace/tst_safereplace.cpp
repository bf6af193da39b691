// Safe file replacement: backups in the temporary directory, the old file put back when a
// copy fails, and what stays on disk after each kind of failure, produced for real.

#include "files.h"
#include "programs.h"
#include "safereplace.h"
#include "tmpfsmount.h"
#include "translation.h"
#include "zelqtfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using zeltest::runProgram;
using zeltest::writeFile;

// What stands in the way of the operation.
enum class Fault {
    None,
    SourceMissing,
    SamePath,           // source and target name one file
    SameFileElsewhere,  // source and target are one file by two names (a hard link)
    TempNotWritable,    // as nobody: the temporary directory is root's, 0755
    TempFull,           // the temporary directory is a full tmpfs
    TempMissing,        // TMPDIR names no directory, so QDir::tempPath() is empty
    TargetUnreadable,   // as nobody: the target is root's, 0600
    TargetNotRemovable, // as nobody: the target's directory is root's, 0755
    SourceUnreadable,   // as nobody: the source is root's, 0600
    TargetDiskFull,     // the target's directory is a 64 KiB tmpfs the new file does not fit on
    // As TargetDiskFull, with the old file still open elsewhere and the disk partly filled, so
    // that removing it frees nothing and it does not fit back either.
    TargetDiskFullAndHeld,
    TargetDirNotWritable, // as nobody: the target's directory is root's, 0755
};

enum class BackupPathAfter { Untouched, Cleared, TheBackup };

// Operations whose outcome a row checks; the copy operations are run as the fault needs.
enum class Operation {
    BackupToTemp,
    CopyOverWithBackupKeep,
    CopyOverWithBackupNoKeep,
    MoveOver,
    MoveOverKeepBackup,
    MoveOverWithBackupKeep,
    MoveOverWithBackupNoKeep,
};

struct Outcome
{
    bool result = false;
    QString backupPath;
    QString error; // why the operation could not be run at all
};

const QString untouched = QStringLiteral("untouched");

bool runsAsNobody(Fault fault)
{
    switch (fault) {
    case Fault::TempNotWritable:
    case Fault::TargetUnreadable:
    case Fault::TargetNotRemovable:
    case Fault::SourceUnreadable:
    case Fault::TargetDirNotWritable:
        return true;
    default:
        return false;
    }
}

// Contents that a byte-for-byte comparison cannot mistake for one another.
QByteArray pattern(char first, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(first + i % 53);
    return bytes;
}

const int page = 4096;
const QByteArray oldBytes = pattern('!', 6 * page);  // fits the 64 KiB tmpfs
const QByteArray newBytes = pattern('A', 24 * page); // larger than the whole tmpfs

// What a path holds, named so that QCOMPARE shows it readably.
QString contentOf(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return QStringLiteral("absent");
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    const QByteArray bytes = file.readAll();
    if (bytes == oldBytes)
        return QStringLiteral("old");
    if (bytes == newBytes)
        return QStringLiteral("new");
    return QStringLiteral("other (%1 bytes)").arg(bytes.size());
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Runs the operation in the helper as nobody, with this process's TMPDIR.
Outcome runAsNobody(const QStringList &operation)
{
    Outcome outcome;
    QByteArray output;
    outcome.error = zeltest::runAsUnprivilegedUser(QStringLiteral(SAFEREPLACE_HELPER), operation, &output);
    if (!outcome.error.isEmpty())
        return outcome;
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    if (lines.size() < 2 || !lines[0].startsWith(QLatin1String("result=")) ||
        !lines[1].startsWith(QLatin1String("backupPath="))) {
        outcome.error = QStringLiteral("unexpected helper output: ") + QString::fromLocal8Bit(output);
        return outcome;
    }
    outcome.result = lines[0] == QLatin1String("result=1");
    outcome.backupPath = lines[1].mid(int(qstrlen("backupPath=")));
    return outcome;
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(BackupPathAfter)
Q_DECLARE_METATYPE(Operation)

// Sets up the row's fault; fails or skips the test function when it cannot.
#define ARRANGE(fault, targetBefore)                                                                         \
    do {                                                                                                     \
        arrange(fault, targetBefore);                                                                        \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
        if (!m_skip.isEmpty())                                                                               \
            QSKIP(qPrintable(m_skip));                                                                       \
    } while (false)

class tst_SafeReplace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void backupToTemp_data();
    void backupToTemp();
    void copyOverWithBackup_data();
    void copyOverWithBackup();
    void restoreNeedsNoRoomInTheTemporaryDirectory();
    void moveVariants_data();
    void moveVariants();
    void moveOverRestoresBackup();
    void zelQtFileCopiesLikeCopyOver_data();
    void zelQtFileCopiesLikeCopyOver();
    void zelQtFileIsAPlainQFile();
    void linkAtTargetComesBackAsLink_data();
    void linkAtTargetComesBackAsLink();
    void linkAsSourceIsCopiedByContents();

private:
    void arrange(Fault fault, bool targetBefore);
    void arrangeFiles(Fault fault, bool targetBefore);
    void mountTmpfs(const QString &dir);
    Outcome run(Operation operation, Fault fault);
    QStringList backups() const;
    void checkBackups(bool backupLeft, BackupPathAfter backupPathAfter, const Outcome &outcome);

    QByteArray m_systemTmpDir; // TMPDIR as the test found it
    QString m_systemTemp;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_temp; // where QDir::tempPath() points during the test
    QString m_files;
    QString m_source;
    QString m_target;
    QString m_skip;
    std::vector<std::unique_ptr<zeltest::TmpfsMount>> m_mounts; // unmounted the newest first
    QStringList m_rootBackupsBefore; // backups in the file-system root, which must not grow
    std::unique_ptr<QFile> m_holder;
};

void tst_SafeReplace::initTestCase()
{
    m_systemTmpDir = qgetenv("TMPDIR");
    m_systemTemp = QDir::tempPath();
}

void tst_SafeReplace::init()
{
    m_root = std::make_unique<QTemporaryDir>(m_systemTemp + QStringLiteral("/tst_safereplace-XXXXXX"));
    QVERIFY(m_root->isValid());
    // nobody has to reach the files of a row.
    QVERIFY(setMode(m_root->path(), 0755));
    const QString root = QFileInfo(m_root->path()).canonicalFilePath();
    m_temp = root + QStringLiteral("/tmp");
    m_files = root + QStringLiteral("/files");
    QVERIFY(QDir().mkpath(m_temp));
    QVERIFY(QDir().mkpath(m_files));
    QVERIFY(setMode(m_temp, 0777));
    QVERIFY(setMode(m_files, 0777));
    qputenv("TMPDIR", QFile::encodeName(m_temp));
    QCOMPARE(QDir::tempPath(), m_temp);
    m_source = m_files + QStringLiteral("/source.bin");
    m_target = m_files + QStringLiteral("/target.bin");
    m_skip.clear();
    m_rootBackupsBefore =
        QDir(QStringLiteral("/")).entryList({QStringLiteral("*.Tmp")}, QDir::Files | QDir::Hidden);
}

void tst_SafeReplace::cleanup()
{
    m_holder.reset();
    while (!m_mounts.empty())
        m_mounts.pop_back();
    if (m_systemTmpDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_systemTmpDir);
    m_root.reset();
}

void tst_SafeReplace::mountTmpfs(const QString &dir)
{
    QVERIFY(QDir().mkpath(dir));
    m_mounts.push_back(std::make_unique<zeltest::TmpfsMount>(dir, QStringLiteral("size=64k")));
    m_skip = m_mounts.back()->failure();
}

// The source with the new contents and, if targetBefore, the target with the old ones.
void tst_SafeReplace::arrangeFiles(Fault fault, bool targetBefore)
{
    QFile::remove(m_target);
    if (targetBefore)
        QVERIFY(writeFile(m_target, oldBytes));
    if (fault == Fault::SamePath) {
        m_source = m_target;
        return;
    }
    if (fault == Fault::SameFileElsewhere) {
        m_source = m_files + QStringLiteral("/another name.bin");
        QFile::remove(m_source);
        QCOMPARE(::link(QFile::encodeName(m_target).constData(), QFile::encodeName(m_source).constData()), 0);
        return;
    }
    QFile::remove(m_source);
    if (fault != Fault::SourceMissing)
        QVERIFY(writeFile(m_source, newBytes));
}

void tst_SafeReplace::arrange(Fault fault, bool targetBefore)
{
    if (runsAsNobody(fault)) {
        m_skip = zeltest::unprivilegedUserUnavailable();
        if (!m_skip.isEmpty())
            return;
    }
    if (fault == Fault::TempFull) {
        mountTmpfs(m_temp);
        if (!m_skip.isEmpty() || QTest::currentTestFailed())
            return;
        QVERIFY(QDir().mkpath(m_temp + QStringLiteral("/filler")));
        QVERIFY(zeltest::writeFiller(m_temp + QStringLiteral("/filler/fill.bin"), -1));
    }
    if (fault == Fault::TargetDiskFull || fault == Fault::TargetDiskFullAndHeld) {
        const QString disk = QFileInfo(m_root->path()).canonicalFilePath() + QStringLiteral("/disk");
        mountTmpfs(disk);
        if (!m_skip.isEmpty() || QTest::currentTestFailed())
            return;
        m_target = disk + QStringLiteral("/target.bin");
    }

    arrangeFiles(fault, targetBefore);
    if (QTest::currentTestFailed())
        return;

    switch (fault) {
    case Fault::TempNotWritable:
        QVERIFY(setMode(m_temp, 0755));
        break;
    case Fault::TempMissing:
        qputenv("TMPDIR", QFile::encodeName(m_files + QStringLiteral("/no-such-directory")));
        QVERIFY(QDir::tempPath().isEmpty());
        break;
    case Fault::TargetUnreadable:
        QVERIFY(setMode(m_target, 0600));
        break;
    case Fault::SourceUnreadable:
        QVERIFY(setMode(m_source, 0600));
        break;
    case Fault::TargetNotRemovable:
    case Fault::TargetDirNotWritable:
        QVERIFY(setMode(m_files, 0755));
        break;
    case Fault::TargetDiskFullAndHeld: {
        // 6 pages of the old file stay taken while it is open, 6 of filler leave 4 free.
        const QString disk = QFileInfo(m_target).path();
        QVERIFY(QDir().mkpath(disk + QStringLiteral("/filler")));
        QVERIFY(zeltest::writeFiller(disk + QStringLiteral("/filler/fill.bin"), 6 * page));
        m_holder = std::make_unique<QFile>(m_target);
        QVERIFY(m_holder->open(QIODevice::ReadOnly));
        break;
    }
    default:
        break;
    }
}

Outcome tst_SafeReplace::run(Operation operation, Fault fault)
{
    const bool keep = operation == Operation::CopyOverWithBackupKeep;
    if (runsAsNobody(fault)) {
        if (operation == Operation::BackupToTemp)
            return runAsNobody({QStringLiteral("backupToTemp"), untouched, m_target});
        Q_ASSERT(operation == Operation::CopyOverWithBackupKeep ||
                 operation == Operation::CopyOverWithBackupNoKeep);
        return runAsNobody({QStringLiteral("copyOverWithBackup"),
                            keep ? QStringLiteral("1") : QStringLiteral("0"), untouched, m_source, m_target});
    }

    Outcome outcome{false, untouched, QString()};
    switch (operation) {
    case Operation::BackupToTemp:
        outcome.result = ::backupToTemp(outcome.backupPath, m_target);
        break;
    case Operation::CopyOverWithBackupKeep:
    case Operation::CopyOverWithBackupNoKeep:
        outcome.result = ::copyOverWithBackup(keep, outcome.backupPath, m_source, m_target);
        break;
    case Operation::MoveOver:
        outcome.result = ::moveOver(m_source, m_target);
        break;
    case Operation::MoveOverKeepBackup:
        outcome.result = ::moveOverKeepBackup(outcome.backupPath, m_source, m_target);
        break;
    case Operation::MoveOverWithBackupKeep:
        outcome.result = ::moveOverWithBackup(true, outcome.backupPath, m_source, m_target);
        break;
    case Operation::MoveOverWithBackupNoKeep:
        outcome.result = ::moveOverWithBackup(false, outcome.backupPath, m_source, m_target);
        break;
    }
    return outcome;
}

// Files in the temporary directory; fillers of a full disk live in a folder of their own.
QStringList tst_SafeReplace::backups() const
{
    return QDir(m_temp).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Either exactly one backup holding the old contents, named by the template, or none; and
// backupPath as the row expects. The file-system root never receives a backup.
void tst_SafeReplace::checkBackups(bool backupLeft, BackupPathAfter backupPathAfter, const Outcome &outcome)
{
    const QStringList left = backups();
    QCOMPARE(left.size(), backupLeft ? 1 : 0);
    if (backupLeft) {
        static const QRegularExpression generatedName(QStringLiteral("^[A-Za-z0-9]{10}\\.Tmp$"));
        QVERIFY2(generatedName.match(left.first()).hasMatch(), qPrintable(left.first()));
        QCOMPARE(contentOf(m_temp + QLatin1Char('/') + left.first()), QStringLiteral("old"));
    }
    switch (backupPathAfter) {
    case BackupPathAfter::Untouched:
        QCOMPARE(outcome.backupPath, untouched);
        break;
    case BackupPathAfter::Cleared:
        QCOMPARE(outcome.backupPath, QString());
        break;
    case BackupPathAfter::TheBackup:
        QVERIFY(!left.isEmpty());
        QCOMPARE(outcome.backupPath, m_temp + QLatin1Char('/') + left.first());
        break;
    }
    QCOMPARE(QDir(QStringLiteral("/")).entryList({QStringLiteral("*.Tmp")}, QDir::Files | QDir::Hidden),
             m_rootBackupsBefore);
}

void tst_SafeReplace::backupToTemp_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("fileBefore");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("backupLeft");
    QTest::addColumn<BackupPathAfter>("backupPathAfter");

    QTest::newRow("file present") << Fault::None << true << true << true << BackupPathAfter::TheBackup;
    QTest::newRow("file missing") << Fault::None << false << false << false << BackupPathAfter::Untouched;
    QTest::newRow("file unreadable") << Fault::TargetUnreadable << true << false << false
                                     << BackupPathAfter::Untouched;
    QTest::newRow("temporary directory not writable")
        << Fault::TempNotWritable << true << false << false << BackupPathAfter::Untouched;
    QTest::newRow("temporary directory full")
        << Fault::TempFull << true << false << false << BackupPathAfter::Untouched;
    QTest::newRow("no temporary directory")
        << Fault::TempMissing << true << false << false << BackupPathAfter::Untouched;
}

void tst_SafeReplace::backupToTemp()
{
    QFETCH(Fault, fault);
    QFETCH(bool, fileBefore);
    QFETCH(bool, result);
    QFETCH(bool, backupLeft);
    QFETCH(BackupPathAfter, backupPathAfter);

    ARRANGE(fault, fileBefore);
    const Outcome outcome = run(Operation::BackupToTemp, fault);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));

    QCOMPARE(outcome.result, result);
    QCOMPARE(contentOf(m_target), fileBefore ? QStringLiteral("old") : QStringLiteral("absent"));
    checkBackups(backupLeft, backupPathAfter, outcome);
}

void tst_SafeReplace::copyOverWithBackup_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("targetBefore");
    QTest::addColumn<bool>("keepBackup");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("targetAfter");
    QTest::addColumn<bool>("backupLeft");
    QTest::addColumn<BackupPathAfter>("backupPathAfter");

    const QString oldFile = QStringLiteral("old");
    const QString newFile = QStringLiteral("new");
    const QString absent = QStringLiteral("absent");
    using BP = BackupPathAfter;

    QTest::newRow("source missing") << Fault::SourceMissing << true << true << false << oldFile << false
                                    << BP::Untouched;
    QTest::newRow("backup fails: temporary directory not writable")
        << Fault::TempNotWritable << true << true << false << oldFile << false << BP::Untouched;
    QTest::newRow("backup fails: temporary directory full")
        << Fault::TempFull << true << true << false << oldFile << false << BP::Untouched;
    QTest::newRow("backup fails: no temporary directory")
        << Fault::TempMissing << true << true << false << oldFile << false << BP::Untouched;
    QTest::newRow("backup fails: target unreadable")
        << Fault::TargetUnreadable << true << true << false << oldFile << false << BP::Untouched;
    QTest::newRow("target cannot be removed")
        << Fault::TargetNotRemovable << true << true << false << oldFile << false << BP::Untouched;
    QTest::newRow("copy fails after removal: disk full")
        << Fault::TargetDiskFull << true << true << false << oldFile << false << BP::Untouched;
    QTest::newRow("copy fails after removal: source unreadable")
        << Fault::SourceUnreadable << true << true << false << oldFile << false << BP::Untouched;
    QTest::newRow("copy fails after removal: source is the target")
        << Fault::SamePath << true << true << false << oldFile << false << BP::Untouched;
    // Told apart by what the file is, not by its path.
    QTest::newRow("copy fails: source is the target by another name")
        << Fault::SameFileElsewhere << true << true << false << oldFile << false << BP::Untouched;
    // The old file is replaced only by complete new contents: a disk too full for them, even
    // with the old file held open elsewhere, leaves it whole where it is.
    QTest::newRow("copy fails, old file held open, keeping")
        << Fault::TargetDiskFullAndHeld << true << true << false << oldFile << false << BP::Untouched;
    QTest::newRow("copy fails, old file held open, not keeping")
        << Fault::TargetDiskFullAndHeld << true << false << false << oldFile << false << BP::Untouched;
    QTest::newRow("copy fails, no target before: disk full")
        << Fault::TargetDiskFull << false << true << false << absent << false << BP::Untouched;
    QTest::newRow("copy fails, no target before: directory not writable")
        << Fault::TargetDirNotWritable << false << true << false << absent << false << BP::Untouched;
    QTest::newRow("copy succeeds, not keeping")
        << Fault::None << true << false << true << newFile << false << BP::Untouched;
    QTest::newRow("copy succeeds, keeping")
        << Fault::None << true << true << true << newFile << true << BP::TheBackup;
    QTest::newRow("copy succeeds, no target before, keeping")
        << Fault::None << false << true << true << newFile << false << BP::Cleared;
    QTest::newRow("copy succeeds, no target before, not keeping")
        << Fault::None << false << false << true << newFile << false << BP::Untouched;
}

void tst_SafeReplace::copyOverWithBackup()
{
    QFETCH(Fault, fault);
    QFETCH(bool, targetBefore);
    QFETCH(bool, keepBackup);
    QFETCH(bool, result);
    QFETCH(QString, targetAfter);
    QFETCH(bool, backupLeft);
    QFETCH(BackupPathAfter, backupPathAfter);

    ARRANGE(fault, targetBefore);
    const Outcome outcome =
        run(keepBackup ? Operation::CopyOverWithBackupKeep : Operation::CopyOverWithBackupNoKeep, fault);
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));

    QCOMPARE(outcome.result, result);
    QCOMPARE(contentOf(m_target), targetAfter);
    if (fault == Fault::SourceMissing)
        QCOMPARE(contentOf(m_source), QStringLiteral("absent"));
    else if (fault == Fault::SameFileElsewhere)
        QCOMPARE(contentOf(m_source), QStringLiteral("old"));
    else if (fault != Fault::SamePath)
        QCOMPARE(contentOf(m_source), QStringLiteral("new"));
    checkBackups(backupLeft, backupPathAfter, outcome);
}

// Putting a backup back needs no room in the temporary directory: the file it replaces is the
// one the replacement installed, which needs no backup of its own. Here the temporary directory
// is a tmpfs, another file system than the target's, and full by the time of the restore.
void tst_SafeReplace::restoreNeedsNoRoomInTheTemporaryDirectory()
{
    mountTmpfs(m_temp);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    ARRANGE(Fault::None, true);
    QString backupPath;
    QVERIFY(copyOverKeepBackup(backupPath, m_source, m_target));
    QVERIFY(QDir().mkpath(m_temp + QStringLiteral("/filler")));
    QVERIFY(zeltest::writeFiller(m_temp + QStringLiteral("/filler/fill.bin"), -1));

    QVERIFY(moveOver(backupPath, m_target));
    QCOMPARE(contentOf(m_target), QStringLiteral("old"));
    QCOMPARE(backups(), QStringList());
}

void tst_SafeReplace::moveVariants_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("targetBefore");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("targetAfter");
    QTest::addColumn<QString>("sourceAfter");
    QTest::addColumn<bool>("backupLeft");
    QTest::addColumn<BackupPathAfter>("backupPathAfter");

    const QString oldFile = QStringLiteral("old");
    const QString newFile = QStringLiteral("new");
    const QString absent = QStringLiteral("absent");
    using BP = BackupPathAfter;

    QTest::newRow("moveOver replacing")
        << Operation::MoveOver << Fault::None << true << true << newFile << absent << false << BP::Untouched;
    QTest::newRow("moveOver creating")
        << Operation::MoveOver << Fault::None << false << true << newFile << absent << false << BP::Untouched;
    QTest::newRow("moveOver failing keeps the source")
        << Operation::MoveOver << Fault::TargetDiskFull << true << false << oldFile << newFile << false
        << BP::Untouched;
    QTest::newRow("moveOverKeepBackup replacing") << Operation::MoveOverKeepBackup << Fault::None << true
                                                  << true << newFile << absent << true << BP::TheBackup;
    QTest::newRow("moveOverKeepBackup creating") << Operation::MoveOverKeepBackup << Fault::None << false
                                                 << true << newFile << absent << false << BP::Cleared;
    QTest::newRow("moveOverKeepBackup failing keeps the source")
        << Operation::MoveOverKeepBackup << Fault::TargetDiskFull << true << false << oldFile << newFile
        << false << BP::Untouched;
    QTest::newRow("moveOverWithBackup keeping") << Operation::MoveOverWithBackupKeep << Fault::None << true
                                                << true << newFile << absent << true << BP::TheBackup;
    QTest::newRow("moveOverWithBackup not keeping")
        << Operation::MoveOverWithBackupNoKeep << Fault::None << true << true << newFile << absent << false
        << BP::Untouched;
}

void tst_SafeReplace::moveVariants()
{
    QFETCH(Operation, operation);
    QFETCH(Fault, fault);
    QFETCH(bool, targetBefore);
    QFETCH(bool, result);
    QFETCH(QString, targetAfter);
    QFETCH(QString, sourceAfter);
    QFETCH(bool, backupLeft);
    QFETCH(BackupPathAfter, backupPathAfter);

    ARRANGE(fault, targetBefore);
    const Outcome outcome = run(operation, fault);

    QCOMPARE(outcome.result, result);
    QCOMPARE(contentOf(m_target), targetAfter);
    QCOMPARE(contentOf(m_source), sourceAfter);
    checkBackups(backupLeft, backupPathAfter, outcome);
}

// How an undo puts a replaced file back: the backup replaces the new file, and neither the
// backup nor the passing backup of the new file is left behind.
void tst_SafeReplace::moveOverRestoresBackup()
{
    ARRANGE(Fault::None, true);
    QString backupPath;
    QVERIFY(copyOverKeepBackup(backupPath, m_source, m_target));
    QCOMPARE(contentOf(m_target), QStringLiteral("new"));
    QCOMPARE(backups().size(), 1);

    QVERIFY(moveOver(backupPath, m_target));
    QCOMPARE(contentOf(m_target), QStringLiteral("old"));
    QVERIFY(!QFile::exists(backupPath));
    QCOMPARE(backups(), QStringList());
}

void tst_SafeReplace::zelQtFileCopiesLikeCopyOver_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("targetBefore");

    QTest::newRow("target present") << Fault::None << true;
    QTest::newRow("target absent") << Fault::None << false;
    QTest::newRow("source missing") << Fault::SourceMissing << true;
    QTest::newRow("source is the target") << Fault::SamePath << true;
}

// Runs copyOver, then on the same files set up afresh ZelQtFile's two copies, and compares
// result, both files and the temporary directory.
void tst_SafeReplace::zelQtFileCopiesLikeCopyOver()
{
    QFETCH(Fault, fault);
    QFETCH(bool, targetBefore);

    ARRANGE(fault, targetBefore);
    const auto outcome = [this](bool result) {
        return QStringList{result ? QStringLiteral("true") : QStringLiteral("false"), contentOf(m_source),
                           contentOf(m_target), QString::number(backups().size())};
    };

    const QStringList expected = outcome(copyOver(m_source, m_target));

    arrangeFiles(fault, targetBefore);
    QCOMPARE(outcome(ZelQtFile(m_source).copyTo(m_target)), expected);

    arrangeFiles(fault, targetBefore);
    ZelQtFile file(m_source);
    QCOMPARE(outcome(file.copyOverTo(m_target)), expected);
}

void tst_SafeReplace::zelQtFileIsAPlainQFile()
{
    QObject parent;
    const ZelQtFile named(m_target, &parent);
    QCOMPARE(named.fileName(), m_target);
    QCOMPARE(named.parent(), &parent);
    QCOMPARE(ZelQtFile(&parent).parent(), &parent);
    QCOMPARE(ZelQtFile().fileName(), QString());
    // No meta-object of its own: its class information is QFile's.
    QCOMPARE(named.metaObject(), &QFile::staticMetaObject);
}

// A symbolic link at the target, also one whose target is gone, stands there: it is backed up
// as the link it is and a restore of that backup makes the same link again, not a file with
// the contents it pointed to.
void tst_SafeReplace::linkAtTargetComesBackAsLink_data()
{
    QTest::addColumn<bool>("pointsToAFile");
    QTest::newRow("link to a file") << true;
    QTest::newRow("link whose target is gone") << false;
}

void tst_SafeReplace::linkAtTargetComesBackAsLink()
{
    QFETCH(bool, pointsToAFile);
    const QString linked = m_files + QStringLiteral("/linked.bin");
    if (pointsToAFile)
        QVERIFY(writeFile(linked, oldBytes));
    QVERIFY(writeFile(m_source, newBytes));
    QVERIFY(QFile::link(linked, m_target));

    QString backupPath;
    QVERIFY(copyOverKeepBackup(backupPath, m_source, m_target));
    QVERIFY(!QFileInfo(m_target).isSymbolicLink());
    QCOMPARE(contentOf(m_target), QStringLiteral("new"));
    QCOMPARE(backups().size(), 1);
    QVERIFY(QFileInfo(backupPath).isSymbolicLink());
    QCOMPARE(QFileInfo(backupPath).symLinkTarget(), linked);

    QVERIFY(moveOver(backupPath, m_target));
    QVERIFY(QFileInfo(m_target).isSymbolicLink());
    QCOMPARE(QFileInfo(m_target).symLinkTarget(), linked);
    QCOMPARE(contentOf(linked), pointsToAFile ? QStringLiteral("old") : QStringLiteral("absent"));
    QCOMPARE(backups(), QStringList());
}

// Copying from a link installs what it points to, as cp does.
void tst_SafeReplace::linkAsSourceIsCopiedByContents()
{
    const QString linked = m_files + QStringLiteral("/linked.bin");
    QVERIFY(writeFile(linked, newBytes));
    QVERIFY(QFile::link(linked, m_source));

    QVERIFY(copyOver(m_source, m_target));
    QVERIFY(!QFileInfo(m_target).isSymbolicLink());
    QCOMPARE(contentOf(m_target), QStringLiteral("new"));
    QCOMPARE(backups(), QStringList());
}

QTEST_GUILESS_MAIN(tst_SafeReplace)
#include "tst_safereplace.moc"
