// The action journal: cleanUp deleting the backups of replaced files, and the undo walk that
// the journaling plug-ins share, checked on real files.

#include "actionjournal.h"
#include "files.h"
#include "journalfile.h"
#include "pluginstate.h"
#include "safereplace.h"
#include "statefiles.h"
#include "translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using zeltest::readFile;
using zeltest::writeFile;

// The test stands in for a plug-in, whose one state holds the journal.
PluginState testPlugin(QStringLiteral("ZelActionJournalTest"));

// Lines the undo walk sent to the host, as "total|position|text|status".
QStringList loggedLines;

void recordLine(int total, int position, std::string text, int status)
{
    loggedLines.append(
        QStringLiteral("%1|%2|%3|%4")
            .arg(QString::number(total), QString::number(position), fromHost(text), QString::number(status)));
}

// A line per entry naming its kind, path and outcome.
QString lineFor(const JournalEntry &entry, bool reverted)
{
    return QStringLiteral("%1 %2 %3")
        .arg(entry.kind, QFileInfo(entry.path).fileName(),
             reverted ? QStringLiteral("ok") : QStringLiteral("failed"));
}

QStringList kindsOf(const ActionJournal &journal)
{
    QStringList kinds;
    for (const JournalEntry &entry : journal)
        kinds.append(entry.kind + QLatin1Char(' ') + QFileInfo(entry.path).fileName());
    return kinds;
}
} // namespace

class tst_ActionJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cleanUpOnEmptyJournal();
    void cleanUpDeletesBackupsOnly();
    void cleanUpTwice();
    void cleanUpLeavesARemovedFileRemoved();
    void undoRevertsNewestFirst_data();
    void undoRevertsNewestFirst();
    void undoGoesOnAfterFailures();
    void undoAfterCleanUp();
    void undoOnEmptyJournal();
    void mkpathRemovesOneDirectory();
    void unknownKindIsNotReverted();
    void journalFileHoldsWhatIsLeftToUndo_data();
    void journalFileHoldsWhatIsLeftToUndo();

private:
    QString path(const QString &name) const { return m_work + QLatin1Char('/') + name; }
    // The backups, without the journal file beside them.
    QStringList backups() const
    {
        return QDir(m_temp).entryList({QStringLiteral("*.Tmp")}, QDir::Files | QDir::Hidden);
    }
    QStringList journalFiles() const { return zeltest::journalFiles(m_temp); }
    // Replaces a file through the safe copy, keeps the backup and journals it as "moved".
    void replaceJournaled(const QString &name, const QByteArray &before, const QByteArray &after);
    void createJournaled(const QString &kind, const QString &name, const QByteArray &bytes);

    QByteArray m_systemTmpDir;
    QString m_systemTemp;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_temp;
    QString m_work;
};

void tst_ActionJournal::initTestCase()
{
    m_systemTmpDir = qgetenv("TMPDIR");
    m_systemTemp = QDir::tempPath();
}

void tst_ActionJournal::init()
{
    m_root = std::make_unique<QTemporaryDir>(m_systemTemp + QStringLiteral("/tst_actionjournal-XXXXXX"));
    QVERIFY(m_root->isValid());
    const QString root = QFileInfo(m_root->path()).canonicalFilePath();
    m_temp = root + QStringLiteral("/tmp");
    m_work = root + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(m_temp));
    QVERIFY(QDir().mkpath(m_work));
    qputenv("TMPDIR", QFile::encodeName(m_temp));
    QCOMPARE(QDir::tempPath(), m_temp);
    actionJournal().clear();
    loggedLines.clear();
}

void tst_ActionJournal::cleanup()
{
    // Ends the module's journal with its file, as the end of an installation does.
    testPlugin.cleanUp();
    actionJournal().clear();
    if (m_systemTmpDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_systemTmpDir);
    m_root.reset();
}

void tst_ActionJournal::replaceJournaled(const QString &name, const QByteArray &before,
                                         const QByteArray &after)
{
    const QString source = path(name + QStringLiteral(".new"));
    QVERIFY(writeFile(path(name), before));
    QVERIFY(writeFile(source, after));
    QString backupPath;
    QVERIFY(copyOverKeepBackup(backupPath, source, path(name)));
    QVERIFY(!backupPath.isEmpty());
    QVERIFY(QFile::remove(source));
    appendJournalEntry(JournalKind::Moved, path(name), backupPath);
}

void tst_ActionJournal::createJournaled(const QString &kind, const QString &name, const QByteArray &bytes)
{
    QVERIFY(writeFile(path(name), bytes));
    appendJournalEntry(kind, path(name));
}

void tst_ActionJournal::cleanUpOnEmptyJournal()
{
    QVERIFY(writeFile(m_temp + QStringLiteral("/stray.Tmp"), "stray"));
    testPlugin.cleanUp();
    QVERIFY(actionJournal().isEmpty());
    QCOMPARE(backups(), QStringList{QStringLiteral("stray.Tmp")});
}

// "copied", "moved", "mkpath", "moved": both backups go, every file and the entries stay.
void tst_ActionJournal::cleanUpDeletesBackupsOnly()
{
    createJournaled(JournalKind::Copied, QStringLiteral("copied.txt"), "copied");
    replaceJournaled(QStringLiteral("first.txt"), "first old", "first new");
    QVERIFY(QDir().mkdir(path(QStringLiteral("made"))));
    appendJournalEntry(JournalKind::Mkpath, path(QStringLiteral("made")));
    replaceJournaled(QStringLiteral("second.txt"), "second old", "second new");
    QCOMPARE(backups().size(), 2);
    const ActionJournal before = actionJournal();

    testPlugin.cleanUp();

    QCOMPARE(backups(), QStringList());
    QCOMPARE(readFile(path(QStringLiteral("copied.txt"))), QByteArray("copied"));
    QCOMPARE(readFile(path(QStringLiteral("first.txt"))), QByteArray("first new"));
    QCOMPARE(readFile(path(QStringLiteral("second.txt"))), QByteArray("second new"));
    QVERIFY(QFileInfo(path(QStringLiteral("made"))).isDir());
    QCOMPARE(actionJournal().size(), 4);
    for (qsizetype i = 0; i < before.size(); ++i) {
        QCOMPARE(actionJournal().at(i).kind, before.at(i).kind);
        QCOMPARE(actionJournal().at(i).path, before.at(i).path);
        QCOMPARE(actionJournal().at(i).backupPath, before.at(i).backupPath);
    }
}

void tst_ActionJournal::cleanUpTwice()
{
    replaceJournaled(QStringLiteral("file.txt"), "old", "new");
    testPlugin.cleanUp();
    QCOMPARE(backups(), QStringList());
    // The second walk finds the backup gone and changes nothing.
    testPlugin.cleanUp();
    QCOMPARE(backups(), QStringList());
    QCOMPARE(readFile(path(QStringLiteral("file.txt"))), QByteArray("new"));
    QCOMPARE(kindsOf(actionJournal()), QStringList{QStringLiteral("moved file.txt")});
}

// A replaced file that a later step removed on purpose (a started program) stays removed after
// a successful installation: clean-up deletes its backup and puts nothing back.
void tst_ActionJournal::cleanUpLeavesARemovedFileRemoved()
{
    replaceJournaled(QStringLiteral("file.txt"), "old", "new");
    QVERIFY(QFile::remove(path(QStringLiteral("file.txt"))));

    testPlugin.cleanUp();

    QCOMPARE(readFile(path(QStringLiteral("file.txt"))), QByteArray("<absent>"));
    QCOMPARE(backups(), QStringList());
}

void tst_ActionJournal::undoRevertsNewestFirst_data()
{
    QTest::addColumn<int>("failureStatus");
    QTest::newRow("copy-files status") << 1;
    QTest::newRow("shortcut status") << -1;
}

// One entry of every kind, all revertible: each line carries the total and the position
// counting down, the disk is as before the changes, and the journal is empty.
void tst_ActionJournal::undoRevertsNewestFirst()
{
    QFETCH(int, failureStatus);

    QVERIFY(QDir().mkdir(path(QStringLiteral("dir"))));
    appendJournalEntry(JournalKind::Mkpath, path(QStringLiteral("dir")));
    createJournaled(JournalKind::Copied, QStringLiteral("dir/copied.txt"), "copied");
    replaceJournaled(QStringLiteral("replaced.txt"), "old contents", "new contents");
    createJournaled(JournalKind::Created, QStringLiteral("shortcut.lnk"), "link");

    undoJournal(recordLine, failureStatus, lineFor);

    QCOMPARE(loggedLines, (QStringList{
                              QStringLiteral("4|3|created shortcut.lnk ok|0"),
                              QStringLiteral("4|2|moved replaced.txt ok|0"),
                              QStringLiteral("4|1|copied copied.txt ok|0"),
                              QStringLiteral("4|0|mkpath dir ok|0"),
                          }));
    QVERIFY(actionJournal().isEmpty());
    QCOMPARE(QDir(m_work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("replaced.txt")});
    QCOMPARE(readFile(path(QStringLiteral("replaced.txt"))), QByteArray("old contents"));
    QCOMPARE(backups(), QStringList());
}

// Failed reverts get the failure status and do not stop the walk.
void tst_ActionJournal::undoGoesOnAfterFailures()
{
    QVERIFY(QDir().mkdir(path(QStringLiteral("kept"))));
    appendJournalEntry(JournalKind::Mkpath, path(QStringLiteral("kept")));
    QVERIFY(writeFile(path(QStringLiteral("kept/user.txt")), "the user's")); // not journaled
    createJournaled(JournalKind::Copied, QStringLiteral("gone.txt"), "copied");
    QVERIFY(QFile::remove(path(QStringLiteral("gone.txt")))); // the user deleted it already
    createJournaled(JournalKind::Copied, QStringLiteral("copied.txt"), "copied");

    undoJournal(recordLine, 1, lineFor);

    QCOMPARE(loggedLines, (QStringList{
                              QStringLiteral("3|2|copied copied.txt ok|0"),
                              QStringLiteral("3|1|copied gone.txt failed|1"),
                              QStringLiteral("3|0|mkpath kept failed|1"),
                          }));
    QVERIFY(actionJournal().isEmpty());
    QVERIFY(!QFile::exists(path(QStringLiteral("copied.txt"))));
    QCOMPARE(readFile(path(QStringLiteral("kept/user.txt"))), QByteArray("the user's"));
}

// After cleanUp the replaced files cannot come back; the other kinds still revert.
void tst_ActionJournal::undoAfterCleanUp()
{
    createJournaled(JournalKind::Copied, QStringLiteral("copied.txt"), "copied");
    replaceJournaled(QStringLiteral("replaced.txt"), "old", "new");
    testPlugin.cleanUp();

    undoJournal(recordLine, -1, lineFor);

    QCOMPARE(loggedLines, (QStringList{
                              QStringLiteral("2|1|moved replaced.txt failed|-1"),
                              QStringLiteral("2|0|copied copied.txt ok|0"),
                          }));
    QCOMPARE(readFile(path(QStringLiteral("replaced.txt"))), QByteArray("new"));
    QVERIFY(!QFile::exists(path(QStringLiteral("copied.txt"))));
    QVERIFY(actionJournal().isEmpty());
}

void tst_ActionJournal::undoOnEmptyJournal()
{
    int calls = 0;
    undoJournal(recordLine, 1, [&calls](const JournalEntry &, bool) {
        ++calls;
        return QString();
    });
    QCOMPARE(loggedLines, QStringList());
    QCOMPARE(calls, 0);
    QVERIFY(actionJournal().isEmpty());
}

// The copy pass journals each directory it creates, outermost first; an empty parent that
// stood before survives the undo.
void tst_ActionJournal::mkpathRemovesOneDirectory()
{
    QVERIFY(QDir().mkdir(path(QStringLiteral("existing"))));
    QVERIFY(QDir().mkdir(path(QStringLiteral("existing/a"))));
    appendJournalEntry(JournalKind::Mkpath, path(QStringLiteral("existing/a")));
    QVERIFY(QDir().mkdir(path(QStringLiteral("existing/a/b"))));
    appendJournalEntry(JournalKind::Mkpath, path(QStringLiteral("existing/a/b")));
    createJournaled(JournalKind::Copied, QStringLiteral("existing/a/b/file.txt"), "file");

    undoJournal(recordLine, 1, lineFor);

    QCOMPARE(loggedLines, (QStringList{
                              QStringLiteral("3|2|copied file.txt ok|0"),
                              QStringLiteral("3|1|mkpath b ok|0"),
                              QStringLiteral("3|0|mkpath a ok|0"),
                          }));
    QVERIFY(QFileInfo(path(QStringLiteral("existing"))).isDir());
    QCOMPARE(QDir(path(QStringLiteral("existing"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void tst_ActionJournal::unknownKindIsNotReverted()
{
    QVERIFY(writeFile(path(QStringLiteral("file.txt")), "data"));
    // Kinds compare whole and case-sensitively.
    QVERIFY(!revertJournalEntry(
        JournalEntry{QStringLiteral("Copied"), path(QStringLiteral("file.txt")), QString()}));
    QVERIFY(!revertJournalEntry(
        JournalEntry{QStringLiteral("copied "), path(QStringLiteral("file.txt")), QString()}));
    QCOMPARE(readFile(path(QStringLiteral("file.txt"))), QByteArray("data"));
}

// The journal file stands beside the backups from the first change on and names every change
// not yet reverted; it goes when the journal ends well, and keeps what an undo could not revert.
void tst_ActionJournal::journalFileHoldsWhatIsLeftToUndo_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QStringList>("left");

    QTest::newRow("undo reverts everything") << false << false << QStringList();
    QTest::newRow("undo cannot revert one") << true << false << QStringList{QStringLiteral("copied.txt")};
    QTest::newRow("cleanUp after success") << false << true << QStringList();
}

void tst_ActionJournal::journalFileHoldsWhatIsLeftToUndo()
{
    QFETCH(bool, blocked);
    QFETCH(bool, succeeded);
    QFETCH(QStringList, left);

    QVERIFY(journalFiles().isEmpty());
    createJournaled(JournalKind::Copied, QStringLiteral("copied.txt"), "copied");
    replaceJournaled(QStringLiteral("replaced.txt"), "old", "new");
    QCOMPARE(journalFiles().size(), 1);
    const QString file = journalFiles().first();
    QCOMPARE(zeltest::pluginOfJournal(file), QStringLiteral("ZelActionJournalTest"));
    // The journal's directory is the plug-in's alone, and so is the journal.
    QCOMPARE(QFileInfo(QFileInfo(file).path()).permissions(),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    QCOMPARE(QFileInfo(file).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadUser | QFileDevice::WriteUser);
    JournalFile::Contents contents;
    QString error;
    QVERIFY2(JournalFile::parse(readFile(file), contents, error), qPrintable(error));
    QCOMPARE(contents.pending.size(), 2);
    QCOMPARE(contents.pending.at(1).backupPath, m_temp + QLatin1Char('/') + backups().first());

    if (blocked) {
        // A directory where the copied file stood: no file to remove.
        QVERIFY(QFile::remove(path(QStringLiteral("copied.txt"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("copied.txt/theirs"))));
    }
    if (succeeded)
        testPlugin.cleanUp();
    else
        undoJournal(recordLine, 1, lineFor);

    if (left.isEmpty()) {
        QCOMPARE(journalFiles(), QStringList());
        return;
    }
    QCOMPARE(journalFiles().size(), 1);
    QVERIFY2(JournalFile::parse(readFile(file), contents, error), qPrintable(error));
    QStringList pending;
    for (const JournalEntry &entry : contents.pending)
        pending.append(QFileInfo(entry.path).fileName());
    QCOMPARE(pending, left);
}

QTEST_GUILESS_MAIN(tst_ActionJournal)
#include "tst_actionjournal.moc"
