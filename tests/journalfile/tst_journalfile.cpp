// The journal file as a recovery reads it: what it holds after each kind of record, a record
// cut short by a kill or by a full disk, and damage that must stop a recovery instead of
// misleading it.

#include "files.h"
#include "journalfile.h"
#include "tmpfsmount.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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

// A journal of a copy step: a directory, a new file, a replaced one, then a second doWork.
QByteArray sampleJournal()
{
    return JournalFile::headerRecord(process(), QStringLiteral("ZelSetupCopyFiles")) +
           JournalFile::stepRecord(10) +
           JournalFile::entryRecord(entry(11, QString(JournalKind::Mkpath), QStringLiteral("/t/dir"))) +
           JournalFile::entryRecord(
               entry(12, QString(JournalKind::Copied), QStringLiteral("/t/dir/a b\t%.txt"))) +
           JournalFile::entryRecord(entry(13, QString(JournalKind::Moved), QStringLiteral("/t/ü\nneu"),
                                          QStringLiteral("/tmp/AbCdEfGhIj.Tmp"))) +
           JournalFile::stepRecord(20);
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
    otherVersion.replace("zelsetup-journal\t1\t", "zelsetup-journal\t2\t");
    QTest::newRow("another version") << otherVersion << QStringLiteral("line 1 is no journal header");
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

// A recovery that cannot finish adds its "done" records to the journal of a killed run, whose last
// record the kill may have cut short: they start lines of their own, and the next recovery reads
// them instead of finding the journal damaged.
void tst_JournalFile::recordsAddedAfterACutRecordAreRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zelsetup-4242-987654321-ZelSetupCopyFiles.journal"));
    const QByteArray cut = JournalFile::doneRecord(11);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(sampleJournal() + cut.left(cut.size() - 3));
    }

    JournalFile::Writer writer;
    QVERIFY(writer.openExisting(path));
    QVERIFY(writer.append(JournalFile::doneRecord(12)));
    writer.close();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes, sampleJournal() + JournalFile::doneRecord(12));
    JournalFile::Contents contents;
    QString error;
    QVERIFY2(JournalFile::parse(bytes, contents, error), qPrintable(error));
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
    const QString path = disk + QStringLiteral("/zelsetup-4242-987654321-ZelSetupCopyFiles.journal");
    JournalFile::Writer writer;
    QVERIFY(writer.create(path, JournalFile::headerRecord(process(), QStringLiteral("ZelSetupCopyFiles"))));
    QVERIFY(writer.append(JournalFile::stepRecord(10)));
    // The rest of the journal's first page is all the room left; the record needs a second one.
    const QString filler = disk + QStringLiteral("/filler");
    QVERIFY(zeltest::writeFiller(filler));
    const QString longPath = QStringLiteral("/t/") + QString(6000, QLatin1Char('a'));
    QVERIFY(!writer.append(JournalFile::entryRecord(entry(11, QString(JournalKind::Copied), longPath))));
    const QByteArray before = JournalFile::headerRecord(process(), QStringLiteral("ZelSetupCopyFiles")) +
                              JournalFile::stepRecord(10);
    QCOMPARE(zeltest::readFile(path), before);

    QVERIFY(QFile::remove(filler));
    QVERIFY(writer.append(
        JournalFile::entryRecord(entry(12, QString(JournalKind::Copied), QStringLiteral("/t/b")))));
    writer.close();
    const QByteArray bytes = zeltest::readFile(path);
    QCOMPARE(bytes, before + JournalFile::entryRecord(
                                 entry(12, QString(JournalKind::Copied), QStringLiteral("/t/b"))));
    JournalFile::Contents contents;
    QString error;
    QVERIFY2(JournalFile::parse(bytes, contents, error), qPrintable(error));
    QCOMPARE(pendingPaths(contents), QStringList{QStringLiteral("/t/b")});
}

QTEST_GUILESS_MAIN(tst_JournalFile)
#include "tst_journalfile.moc"
