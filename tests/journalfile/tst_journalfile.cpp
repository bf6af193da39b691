// The journal file as a recovery reads it: what it holds after each kind of record, a record
// cut short by a kill or by a full disk, and damage that must stop a recovery instead of
// misleading it.

#include "files.h"
#include "journalfile.h"
#include "privatefiles.h"
#include "safereplace.h"
#include "tmpfsmount.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

Platform::ProcessIdentity process()
{
    return Platform::ProcessIdentity{4242, 987654321, "2f1e-boot"};
}

JournalEntry entry(std::uint64_t number, const QString &kind, const QString &path, const QString &backup = {})
{
    JournalEntry e{kind, path, backup};
    e.sequence = number;
    e.guard.directoryId = {1, 2};
    e.guard.madeId = {1, 3};
    if (!backup.isEmpty())
        e.guard.replacedId = {1, 4};
    return e;
}

// A journal of a copy step: a directory, a new file, a replaced one, then a second doWork. The
// same bytes every time: the header holds the moment it was written.
QByteArray sampleJournal()
{
    static const QByteArray journal =
        JournalFile::headerRecord(process(), QStringLiteral("ZelSetupCopyFiles")) +
        JournalFile::stepRecord(10) +
        JournalFile::entryRecord(entry(11, QString(JournalKind::Mkpath), QStringLiteral("/t/dir"))) +
        JournalFile::entryRecord(
            entry(12, QString(JournalKind::Copied), QStringLiteral("/t/dir/a b\t%.txt"))) +
        JournalFile::entryRecord(entry(13, QString(JournalKind::Moved), QStringLiteral("/t/ü\nneu"),
                                       QStringLiteral("/tmp/AbCdEfGhIj.Tmp"))) +
        JournalFile::stepRecord(20);
    return journal;
}

QStringList pendingPaths(const JournalFile::Contents &contents)
{
    QStringList paths;
    for (const JournalEntry &e : contents.pending)
        paths.append(e.path);
    return paths;
}

} // namespace

class tst_JournalFile : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatWasWritten();
    void laterRecords_data();
    void laterRecords();
    void damage_data();
    void damage();
    void largeJournal();
    void restoreRecords();
    void runRecord();
    void whyAnEntryStayedAndStepsWithoutJournal();
    void hugeFilesAreRefusedUnread_data();
    void hugeFilesAreRefusedUnread();
    void recordsAddedAfterACutRecordAreRead();
    void recordCutShortByAFullDiskIsNoRecord();
};

// Every field comes back as written, names with tabs, newlines, "%" and letters outside ASCII
// included, with the identities a revert checks.
void tst_JournalFile::readsWhatWasWritten()
{
    JournalFile::Contents contents;
    QString error;
    QVERIFY2(JournalFile::parse(sampleJournal(), contents, error), qPrintable(error));
    QCOMPARE(contents.process, process());
    QCOMPARE(contents.plugin, QStringLiteral("ZelSetupCopyFiles"));
    QCOMPARE(contents.lastStep, std::uint64_t(20));
    QVERIFY(!contents.committed);
    QCOMPARE(pendingPaths(contents),
             QStringList({"/t/dir", "/t/dir/a b\t%.txt", QString::fromUtf8("/t/ü\nneu")}));
    const JournalEntry &moved = contents.pending.at(2);
    QCOMPARE(moved.kind, QString(JournalKind::Moved));
    QCOMPARE(moved.backupPath, QStringLiteral("/tmp/AbCdEfGhIj.Tmp"));
    QCOMPARE(moved.sequence, std::uint64_t(13));
    QVERIFY(moved.guard.directoryId == (Platform::FileId{1, 2}));
    QVERIFY(moved.guard.madeId == (Platform::FileId{1, 3}));
    QVERIFY(moved.guard.replacedId == (Platform::FileId{1, 4}));
    QVERIFY(!moved.guard.backupId.isValid());
}

// What records after the entries change: done, a completing second record, commit, and a last
// record that a kill cut short.
void tst_JournalFile::laterRecords_data()
{
    QTest::addColumn<QByteArray>("appended");
    QTest::addColumn<QStringList>("pending");
    QTest::addColumn<bool>("committed");

    const QStringList all{"/t/dir", "/t/dir/a b\t%.txt", QString::fromUtf8("/t/ü\nneu")};
    QTest::newRow("nothing more") << QByteArray() << all << false;
    QTest::newRow("done takes an entry out")
        << JournalFile::doneRecord(12) << QStringList{all[0], all[2]} << false;
    QTest::newRow("done of an unknown number changes nothing") << JournalFile::doneRecord(99) << all << false;
    QTest::newRow("a second record completes the entry in its place")
        << JournalFile::entryRecord(entry(12, QString(JournalKind::Copied), QStringLiteral("/t/dir/b")))
        << QStringList{all[0], QStringLiteral("/t/dir/b"), all[2]} << false;
    QTest::newRow("an entry written again after its done comes last")
        << JournalFile::doneRecord(11) +
               JournalFile::entryRecord(entry(11, QString(JournalKind::Mkpath), QStringLiteral("/t/dir")))
        << QStringList{all[1], all[2], all[0]} << false;
    QTest::newRow("commit") << JournalFile::commitRecord() << all << true;
    const QByteArray cut = JournalFile::doneRecord(11);
    QTest::newRow("a record cut short is ignored") << cut.left(cut.size() - 3) << all << false;
    QTest::newRow("a record without its newline is ignored") << cut.chopped(1) << all << false;
}

void tst_JournalFile::laterRecords()
{
    QFETCH(QByteArray, appended);
    QFETCH(QStringList, pending);
    QFETCH(bool, committed);

    JournalFile::Contents contents;
    QString error;
    QVERIFY2(JournalFile::parse(sampleJournal() + appended, contents, error), qPrintable(error));
    QCOMPARE(pendingPaths(contents), pending);
    QCOMPARE(contents.committed, committed);
}

// A damaged journal is refused as a whole, with the line named: a recovery from half a journal
// could put old files back over a later state, or miss a backup.
void tst_JournalFile::damage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QByteArray good = sampleJournal();
    const qsizetype thirdLine = good.indexOf('\n', good.indexOf('\n') + 1) + 1;
    QByteArray flipped = good;
    flipped[thirdLine + 8] = char(flipped[thirdLine + 8] ^ 0x01);
    QTest::newRow("a byte changed in an entry") << flipped << QStringLiteral("line 3 is damaged");
    QByteArray dropped = good;
    dropped.remove(thirdLine + 5, 3);
    QTest::newRow("bytes lost inside an entry") << dropped << QStringLiteral("line 3 is damaged");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("no header");
    QTest::newRow("not a journal") << QByteArray("hello\nworld\n")
                                   << QStringLiteral("line 1 is no journal header");
    QByteArray otherVersion = good;
    otherVersion.replace("zelsetup-journal\t2\t", "zelsetup-journal\t3\t");
    QTest::newRow("another version") << otherVersion << QStringLiteral("line 1 is no journal header");
    QTest::newRow("a record longer than any a journal writes")
        << good + QByteArray(JournalFile::maxRecordSize + 10, 'x') + '\n'
        << QStringLiteral("a record is longer than %1 bytes").arg(JournalFile::maxRecordSize);
    QTest::newRow("a restore record without its hidden name")
        << good + JournalFile::restoreRecord(13, QString(), Platform::FileId{1, 5, 6})
        << QStringLiteral("line 7 is damaged");
    QTest::newRow("a record of no known kind")
        << good + QByteArray("undo\t12\t") + QByteArray::number(0, 16).rightJustified(8, '0') + '\n'
        << QStringLiteral("line 7 is damaged");
}

void tst_JournalFile::damage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    JournalFile::Contents contents;
    QString error;
    QVERIFY(!JournalFile::parse(bytes, contents, error));
    QCOMPARE(error, reason);
}

// A copy of 100,000 files leaves a journal of as many entries, each completed and most marked
// done; a recovery, and every run that looks for one, reads it whole, record by record. Read in
// one pass it takes about a second in a debug build; searched once per record, as it once was,
// it took more than five minutes, beyond the test's limit.
void tst_JournalFile::largeJournal()
{
    constexpr int count = 100'000;
    QByteArray bytes = JournalFile::headerRecord(process(), QStringLiteral("ZelSetupCopyFiles"));
    for (int i = 1; i <= count; ++i) {
        const QString path = QStringLiteral("/t/d%1/f%2").arg(i / 100).arg(i);
        bytes +=
            JournalFile::entryRecord(entry(i, QString(JournalKind::Moved), path, QStringLiteral("/tmp/b")));
        bytes +=
            JournalFile::entryRecord(entry(i, QString(JournalKind::Moved), path, QStringLiteral("/tmp/c")));
    }
    for (int i = 1; i <= count; ++i)
        if (i % 1000 != 0)
            bytes += JournalFile::doneRecord(i);

    JournalFile::Contents contents;
    QString error;
    QVERIFY2(JournalFile::parse(bytes, contents, error), qPrintable(error));
    QCOMPARE(contents.pending.size(), count / 1000);
    QCOMPARE(contents.pending.first().path, QStringLiteral("/t/d10/f1000"));
    QCOMPARE(contents.pending.first().backupPath, QStringLiteral("/tmp/c"));
    QCOMPARE(contents.pending.last().path, QStringLiteral("/t/d1000/f100000"));
}

// A backup put back by a copy names the copy's hidden name before the name is made and its id
// once the copy exists; the latest record counts, and done ends it with its entry.
void tst_JournalFile::restoreRecords()
{
    JournalFile::Contents contents;
    QString error;
    const QByteArray restoring = JournalFile::restoreRecord(13, QStringLiteral(".zel-Ab.part"), {}) +
                                 JournalFile::restoreRecord(13, QStringLiteral(".zel-Ab.part"), {1, 9, 77});
    QVERIFY2(JournalFile::parse(sampleJournal() + restoring, contents, error), qPrintable(error));
    QCOMPARE(contents.restoring.size(), std::size_t(1));
    QCOMPARE(contents.restoring.at(13).stagingName, QStringLiteral(".zel-Ab.part"));
    QVERIFY(contents.restoring.at(13).copy == (Platform::FileId{1, 9, 77}));
    QVERIFY2(JournalFile::parse(sampleJournal() + restoring + JournalFile::doneRecord(13), contents, error),
             qPrintable(error));
    QVERIFY(contents.restoring.empty());
}

// The record of a run: who runs, on which target, and whether every step succeeded.
void tst_JournalFile::runRecord()
{
    QByteArray bytes = JournalFile::runHeaderRecord(process(), QString::fromUtf8("/opt/ä\tpp"));
    for (const bool succeeded : {false, true}) {
        if (succeeded)
            bytes += JournalFile::succeededRecord();
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        JournalFile::RunContents contents;
        QString error;
        QVERIFY2(JournalFile::read(buffer, contents, error), qPrintable(error));
        QCOMPARE(contents.process, process());
        QCOMPARE(contents.target, QString::fromUtf8("/opt/ä\tpp"));
        QCOMPARE(contents.succeeded, succeeded);
    }
}

// Why an undo walk left an entry is kept beside it until the entry is done; a run record names
// each plug-in without a journal once, in the order they ran.
void tst_JournalFile::whyAnEntryStayedAndStepsWithoutJournal()
{
    JournalFile::Contents contents;
    QString error;
    QVERIFY2(JournalFile::parse(
                 sampleJournal() + JournalFile::failedRecord(12, QStringLiteral("Permission denied")) +
                     JournalFile::failedRecord(13, QString::fromUtf8("a directory stands\tthere ü")) +
                     JournalFile::doneRecord(13),
                 contents, error),
             qPrintable(error));
    QCOMPARE(contents.failures.size(), std::size_t(1));
    QCOMPARE(contents.failures.at(12), QStringLiteral("Permission denied"));
    QCOMPARE(pendingPaths(contents), QStringList({"/t/dir", "/t/dir/a b\t%.txt"}));

    QByteArray bytes = JournalFile::runHeaderRecord(process(), QStringLiteral("/opt/app")) +
                       JournalFile::unjournaledRecord(QStringLiteral("MyRegistry")) +
                       JournalFile::unjournaledRecord(QString::fromUtf8("Zwei Wörter")) +
                       JournalFile::unjournaledRecord(QStringLiteral("MyRegistry")) +
                       JournalFile::succeededRecord();
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    JournalFile::RunContents run;
    QVERIFY2(JournalFile::read(buffer, run, error), qPrintable(error));
    QCOMPARE(run.unjournaled, QStringList({"MyRegistry", QString::fromUtf8("Zwei Wörter")}));
    QVERIFY(run.succeeded);
}

// A file named like a journal that is larger than any installation writes, or whose first record
// never ends, is refused without being read whole: a sparse file of gigabytes costs nothing.
void tst_JournalFile::hugeFilesAreRefusedUnread_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("reason");
    QTest::newRow("larger than any journal")
        << JournalFile::maxSize + 1 << QStringLiteral("it is larger than %1 bytes").arg(JournalFile::maxSize);
    QTest::newRow("a first record that never ends")
        << JournalFile::maxSize - 1
        << QStringLiteral("a record is longer than %1 bytes").arg(JournalFile::maxRecordSize);
}

void tst_JournalFile::hugeFilesAreRefusedUnread()
{
    QFETCH(qint64, size);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("journal")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (!file.resize(size))
        QSKIP("the temporary directory's file system holds no sparse file this large");
    JournalFile::Contents contents;
    QString error;
    QVERIFY(!JournalFile::read(file, contents, error));
    QCOMPARE(error, reason);
    QVERIFY2(file.pos() <= 2 * JournalFile::maxRecordSize, qPrintable(QString::number(file.pos())));
}

// A recovery that cannot finish adds its "done" records to the journal of a killed run, whose last
// record the kill may have cut short: they start lines of their own, and the next recovery reads
// them instead of finding the journal damaged.
void tst_JournalFile::recordsAddedAfterACutRecordAreRead()
{
    QTemporaryDir dir;
    Platform::Directory temp;
    Platform::Directory privateDir;
    Platform::FileError error;
    QVERIFY(temp.open(toNative(dir.path()), error));
    QVERIFY(Platform::makePrivateDirectory(temp, toNative(QStringLiteral("journal-dir")), privateDir, error));
    const QString path = dir.filePath(QStringLiteral("journal-dir/journal"));
    const QByteArray cut = JournalFile::doneRecord(11);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(sampleJournal() + cut.left(cut.size() - 3));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    const int fd = Platform::openPrivateFile(privateDir, toNative(JournalFile::fileName), error);
    QVERIFY2(fd >= 0, Platform::describeFileError(error).c_str());
    qint64 wholeSize = 0;
    {
        QFile reading;
        QVERIFY(reading.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle));
        JournalFile::Contents contents;
        QString reason;
        QVERIFY2(JournalFile::read(reading, contents, reason, &wholeSize), qPrintable(reason));
    }
    QCOMPARE(wholeSize, sampleJournal().size());
    JournalFile::Writer writer;
    QVERIFY(writer.adopt(fd, privateDir, JournalFile::fileName, wholeSize));
    QVERIFY(writer.append(JournalFile::doneRecord(12)));
    writer.close();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes, sampleJournal() + JournalFile::doneRecord(12));
    JournalFile::Contents contents;
    QString reason;
    QVERIFY2(JournalFile::parse(bytes, contents, reason), qPrintable(reason));
    QCOMPARE(pendingPaths(contents), QStringList({"/t/dir", QString::fromUtf8("/t/ü\nneu")}));
}

// The disk fills up in the middle of a record: the part written is cut off again, so that once
// there is room the next record starts a line of its own and the journal reads whole, without the
// record that failed.
void tst_JournalFile::recordCutShortByAFullDiskIsNoRecord()
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    const zeltest::TmpfsMount mount(disk, QStringLiteral("size=64k"));
    if (!mount.failure().isEmpty())
        QSKIP(qPrintable(mount.failure()));
    Platform::Directory diskDir;
    Platform::Directory privateDir;
    Platform::FileError error;
    QVERIFY(diskDir.open(toNative(disk), error));
    QVERIFY(
        Platform::makePrivateDirectory(diskDir, toNative(QStringLiteral("journal-dir")), privateDir, error));
    const QString path = disk + QStringLiteral("/journal-dir/") + JournalFile::fileName;
    // The header holds the time it was made: made once, it is the one compared.
    const QByteArray header = JournalFile::headerRecord(process(), QStringLiteral("ZelSetupCopyFiles"));
    JournalFile::Writer writer;
    QString reason;
    QVERIFY2(writer.create(privateDir, JournalFile::fileName, header, reason), qPrintable(reason));
    QVERIFY(writer.append(JournalFile::stepRecord(10)));
    // The rest of the journal's first page is all the room left; the record needs a second one.
    const QString filler = disk + QStringLiteral("/filler");
    QVERIFY(zeltest::writeFiller(filler));
    const QString longPath = QStringLiteral("/t/") + QString(6000, QLatin1Char('a'));
    QVERIFY(!writer.append(JournalFile::entryRecord(entry(11, QString(JournalKind::Copied), longPath))));
    const QByteArray before = header + JournalFile::stepRecord(10);
    QCOMPARE(zeltest::readFile(path), before);

    QVERIFY(QFile::remove(filler));
    QVERIFY(writer.append(
        JournalFile::entryRecord(entry(12, QString(JournalKind::Copied), QStringLiteral("/t/b")))));
    writer.close();
    const QByteArray bytes = zeltest::readFile(path);
    QCOMPARE(bytes, before + JournalFile::entryRecord(
                                 entry(12, QString(JournalKind::Copied), QStringLiteral("/t/b"))));
    JournalFile::Contents contents;
    QVERIFY2(JournalFile::parse(bytes, contents, reason), qPrintable(reason));
    QCOMPARE(pendingPaths(contents), QStringList{QStringLiteral("/t/b")});
}

QTEST_GUILESS_MAIN(tst_JournalFile)
#include "tst_journalfile.moc"
