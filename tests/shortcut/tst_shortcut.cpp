// The shortcut plug-in through the test host: the step's log lines, questions and critical
// messages, the shortcut and the replaced file on disk, the roll-back and the clean-up.

#include "files.h"
#include "pluginharness.h"
#include "statefiles.h"
#include "tmpfsmount.h"
#include "treesnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

#include <unistd.h>

namespace {

using zeltest::readFile;
using zeltest::TreeSnapshot;
using zeltest::writeFile;

// Yields UTF-8, the encoding of QString::toStdString, so a name such as "Verknüpfung ä日本" passes
// into the step's parameters without loss.
std::string host(const QString &text)
{
    return text.toStdString();
}

// Contents that survive only a byte-exact copy: every byte value, line breaks of both kinds.
QByteArray oldContents(const QString &name)
{
    // The name makes the contents differ from file to file, so a backup put back at the wrong path
    // shows up in the comparison. For "App" the result has 4 + 3 + 3 + 256 = 266 bytes.
    QByteArray bytes = "old " + name.toUtf8() + "\r\n\n";
    // The counter is an int because a char could not count up to 256. The first byte appended is
    // zero, so whatever copies or compares these bytes must go by length and not by a terminator.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// Expected lines go through the same formatted() as the recorded ones. The tests therefore compare
// lists of strings, and a mismatch prints readable text.
QString logText(int total, int position, const QString &text, int status)
{
    return formatted(LogLine{total, position, text, status});
}

// The text is joined with + and not filled in with arg(), so a shortcut named "App %2 %1.lnk"
// keeps its place markers. The outcome carries no full stop, which is added here.
QString stepLine(const QString &shortcut, const QString &outcome)
{
    return QStringLiteral("symb_link: Verknüpfung '") + shortcut + QStringLiteral("' ") + outcome +
           QLatin1Char('.');
}

// Expected line of a roll-back that deletes a shortcut. The outcome is "erfolgreich" or "nicht",
// which gives "... nicht entfernt." for a shortcut that was gone already.
QString removedLine(const QString &shortcut, const QString &outcome)
{
    return QStringLiteral("symb_link: Verknüpfung '") + shortcut + QStringLiteral("' ") + outcome +
           QStringLiteral(" entfernt.");
}

// Counterpart of removedLine() for a shortcut that had replaced something: the roll-back then
// reports the old file's return and not the shortcut's removal.
QString restoredLine(const QString &shortcut, const QString &outcome)
{
    return QStringLiteral("symb_link: Verknüpfung '") + shortcut + QStringLiteral("' ") + outcome +
           QStringLiteral(" wiederhergestellt.");
}

// Expected question about an occupied shortcut path. The path must be the full one with ".lnk",
// not the parameter as passed to the step. YesToAll is the last argument, after the set of offered
// buttons.
QString question(const QString &shortcut)
{
    return formatted(MessageBoxCall{
        MessageBox::Question,
        QStringLiteral("Verknüpfung '") + shortcut + QStringLiteral("' schon vorhanden."),
        QStringLiteral("Soll die Verknüpfung überschrieben werden?"),
        MessageBox::Yes | MessageBox::YesToAll | MessageBox::No | MessageBox::NoToAll, MessageBox::YesToAll});
}

// A critical box offers only Ok. The text may be empty: a failed creation is explained in the log
// and its box carries no words.
QString critical(const QString &text)
{
    return formatted(
        MessageBoxCall{MessageBox::Critical, criticalTitle, text, MessageBox::Ok, MessageBox::Ok});
}

// What the host saw of a step that returned result: its one line with status 0, or for a
// failure the line with status -1 twice (the second time with no progress) and the critical
// message with an empty text.
void compareStepReport(const PluginHarness &h, const QString &line, int result)
{
    // A failing QCOMPARE returns from this helper only and not from the test that called it.
    // Callers therefore ask QTest::currentTestFailed() before they go on.
    if (result == 0) {
        // Result 0 does not mean that a shortcut was made. With "ignoreerr" the same line about
        // the failed creation is expected here, but with status 0 and without a box.
        QCOMPARE(formatted(h.logLines), QStringList{logText(1, 1, line, 0)});
        QVERIFY(h.messageBoxes.isEmpty());
    } else {
        // The parentheses around the braces are needed: the preprocessor would otherwise split the
        // macro's arguments at the comma between the two list entries.
        QCOMPARE(formatted(h.logLines), QStringList({logText(1, 1, line, -1), logText(0, 0, line, -1)}));
        QCOMPARE(formatted(h.messageBoxes), QStringList{critical(QString())});
    }
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so a row starts with a new folder pair,
// one source file and no journal. A test may therefore leave shortcuts, backups and journal
// entries behind without disturbing the next.
class tst_Shortcut : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // A slot ending in _data runs first and supplies the rows for the slot of the same name
    // without that ending. QFETCH reads a column by name and type, so both must match the
    // addColumn call.
    void tooFewParameters_data();
    void tooFewParameters();
    void createsShortcut_data();
    void createsShortcut();
    void missingSource_data();
    void missingSource();
    void existingFile_data();
    void existingFile();
    void answerForAllLastsUntilUndo_data();
    void answerForAllLastsUntilUndo();
    void creationFailure_data();
    void creationFailure();
    void failedLinkPutsOldFileBack();
    void failureAsUnprivilegedUser_data();
    void failureAsUnprivilegedUser();
    void linkAtShortcutPath_data();
    void linkAtShortcutPath();
    void shortcutOverItsSource_data();
    void shortcutOverItsSource();
    void relativeSource();
    void undoRevertsNewestFirst();
    void undoAfterSourceRemoved();
    void undoOfShortcutAlreadyDeleted();
    void undoOnEmptyJournal();
    void cleanUpDeletesBackups();
    void englishTranslation();
    void backupReachesTheDiskBeforeTheFileIsReplaced_data();
    void backupReachesTheDiskBeforeTheFileIsReplaced();

private:
    // Only joins the path; nothing is checked or created. Tests pass the step a name without
    // ".lnk" and look for the result under the name with it.
    QString tree(const QString &name) const { return m_tree + QLatin1Char('/') + name; }
    QString source() const { return tree(QStringLiteral("source.txt")); }
    // Returns paths relative to m_backups, so a caller that reads a backup has to put m_backups in
    // front again.
    QStringList backupFiles() const;
    void prepare(PluginHarness &harness) const;
    void checkUndoPutsBack(PluginHarness &harness, const QString &shortcut, bool replaced,
                           const TreeSnapshot &before) const;

    // Held by pointer so that init() can make a new directory for a row and cleanup() can delete
    // it at a chosen moment, after the environment is restored.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_tree;    // sources and shortcuts
    QString m_backups; // the temporary directory the plug-in sees
    QByteArray m_savedTmpdir;
    // Needed beside the saved value because qgetenv returns an empty array both for an unset
    // variable and for an empty one, and cleanup() has to restore the right one of the two.
    bool m_hadTmpdir = false;
};

void tst_Shortcut::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // When a check in init() fails, Qt Test does not run the test function for that row, so the
    // tests can rely on the folders and the source file being there.
    QVERIFY(m_dir->isValid());
    m_tree = m_dir->filePath(QStringLiteral("tree"));
    m_backups = m_dir->filePath(QStringLiteral("backups"));
    QVERIFY(QDir().mkpath(m_tree));
    QVERIFY(QDir().mkpath(m_backups));
    // The source has to exist before a step runs, since a missing one ends the step with -11207.
    // missingSource() uses another name to reach that case.
    QVERIFY(writeFile(source(), "the installed program\n"));

    // Both reads must come before the qputenv below, or cleanup() would put the test's own folder
    // back as if it were the original value.
    m_hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
    m_savedTmpdir = qgetenv("TMPDIR");
    // Backups and the journal are looked up under this directory, so leftovers of other runs in
    // the system's temporary directory cannot affect the counts. A plug-in harness must be created
    // after this point to see the variable.
    qputenv("TMPDIR", QFile::encodeName(m_backups));
}

void tst_Shortcut::cleanup()
{
    // An unset variable has to be unset again: an empty TMPDIR is a different state from none at
    // all.
    if (m_hadTmpdir)
        qputenv("TMPDIR", m_savedTmpdir);
    else
        qunsetenv("TMPDIR");
    // Deletes the whole folder with sources, shortcuts, backups and journal. A test that changed
    // its current directory into it must have left before this runs.
    m_dir.reset();
}

QStringList tst_Shortcut::backupFiles() const
{
    // Below the temporary directory, where the harness also keeps its copy of the plug-in; the
    // journal file stands beside them for the whole installation.
    QStringList files = zeltest::backupFiles(m_backups);
    // The loop variable is a reference so that the list is changed in place.
    for (QString &file : files)
        file = QDir(m_backups).relativeFilePath(file);
    return files;
}

// Common start of the tests that load the plug-in into this process. Each of them creates its own
// harness first and passes it in.
void tst_Shortcut::prepare(PluginHarness &harness) const
{
    QVERIFY2(harness.isLoaded(), qPrintable(harness.errorString()));
    // With no such folder no translation can be found, so the tests expect the German texts.
    // englishTranslation() sets a real folder after calling this.
    harness.translationDir = "/nonexistent";
    // Answer to the %TargetDir% placeholder; one row of createsShortcut() depends on it being the
    // test's tree.
    harness.targetDir = host(m_tree);
}

// Undoes the one shortcut of a step: a replaced file comes back, reported, and its backup is
// used up; the tree is the one before the step.
void tst_Shortcut::checkUndoPutsBack(PluginHarness &harness, const QString &shortcut, bool replaced,
                                     const TreeSnapshot &before) const
{
    // The records still hold the step's own line and perhaps a question. Without clearing them the
    // comparison below would see both the step and the roll-back.
    harness.clearRecords();
    QCOMPARE(harness.undoWork("de", {}), 0);
    // The position of a roll-back line counts the entries still to be undone, so the only entry is
    // reported as 0 of 1. A step that skipped or failed left no entry, and its roll-back logs
    // nothing.
    QCOMPARE(formatted(harness.logLines),
             replaced ? QStringList{logText(1, 0, restoredLine(shortcut, QStringLiteral("erfolgreich")), 0)}
                      : QStringList());
    // The snapshot must have been taken before the step and not after it. It covers the whole
    // tree, so a stray temporary file would show up too.
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
    QVERIFY2(backupFiles().isEmpty(), "the restore consumes the backup");
}

void tst_Shortcut::tooFewParameters_data()
{
    QTest::addColumn<Params>("parameters");
    // One row has no parameter and the other lacks only the shortcut, so the boundary of two
    // required parameters is covered from below.
    QTest::newRow("none") << Params{};
    QTest::newRow("source only") << Params{"source.txt"};
}

void tst_Shortcut::tooFewParameters()
{
    QFETCH(Params, parameters);
    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    const auto before = TreeSnapshot::take(m_tree);

    // The step ends before it touches a file, which the comparison of the trees at the end
    // confirms.
    QCOMPARE(h.doWork("de", parameters), -11213);

    // The log gets a line without text or progress; the explanation stands only in the critical
    // box.
    QCOMPARE(formatted(h.logLines), QStringList{logText(0, 0, QString(), -1)});
    QCOMPARE(formatted(h.messageBoxes),
             QStringList{critical(QStringLiteral("symb_link: Zu wenig Parameter. "))});
    QVERIFY2(h.valueIdsAsked.isEmpty(), "no translation is loaded before the parameters are checked");
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
}

void tst_Shortcut::createsShortcut_data()
{
    // "{tree}" stands for the test's folder; "%TargetDir%" is answered with it.
    QTest::addColumn<QString>("sourceParameter");
    // Given without ".lnk", since the step appends the ending; shortcutName holds what is then
    // expected on the disk.
    QTest::addColumn<QString>("shortcutParameter");
    QTest::addColumn<QStringList>("further");
    QTest::addColumn<QString>("shortcutName");

    QTest::newRow("plain name") << "{tree}/source.txt"
                                << "{tree}/App" << QStringList() << "App.lnk";
    // The ending is appended even when it is there already, so "App.lnk" becomes "App.lnk.lnk". A
    // caller must pass the bare name.
    QTest::newRow("name already ending in .lnk") << "{tree}/source.txt"
                                                 << "{tree}/App.lnk" << QStringList() << "App.lnk.lnk";
    QTest::newRow("target directory placeholders, any letter case")
        << "%TargetDir%/source.txt"
        << "%targetdir%/App" << QStringList() << "App.lnk";
    // The third parameter holds the options, joined by "&". Nothing stands at the shortcut path
    // here, so neither "leave" nor "ask" has an effect, and a fourth parameter changes nothing.
    QTest::newRow("options with nothing to decide, further parameters ignored")
        << "{tree}/source.txt"
        << "{tree}/App" << QStringList{"leave&ask", "ignored"} << "App.lnk";
    // A message built with chained arg() calls would fill these markers with other text; the log
    // line must show the name unchanged.
    QTest::newRow("place markers in the name stay as they are")
        << "{tree}/source.txt"
        << "{tree}/App %2 %1" << QStringList() << "App %2 %1.lnk";
    QTest::newRow("letters outside ASCII")
        << "{tree}/source.txt" << QString::fromUtf8("{tree}/Verknüpfung ä日本") << QStringList()
        << QString::fromUtf8("Verknüpfung ä日本.lnk");
}

void tst_Shortcut::createsShortcut()
{
    QFETCH(QString, sourceParameter);
    QFETCH(QString, shortcutParameter);
    QFETCH(QStringList, further);
    QFETCH(QString, shortcutName);

    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    // QString::replace changes the string in place. That is harmless because QFETCH made local
    // copies and the row's data stays as it was. In the placeholder row nothing matches "{tree}"
    // and the text goes to the step as it is.
    Params parameters{host(sourceParameter.replace(QStringLiteral("{tree}"), m_tree)),
                      host(shortcutParameter.replace(QStringLiteral("{tree}"), m_tree))};
    for (const QString &parameter : further)
        parameters.push_back(host(parameter));
    const QString shortcut = tree(shortcutName);
    const auto before = TreeSnapshot::take(m_tree);

    QCOMPARE(h.doWork("de", parameters), 0);

    QCOMPARE(formatted(h.logLines),
             QStringList{logText(1, 1, stepLine(shortcut, QStringLiteral("angelegt")), 0)});
    QVERIFY(h.messageBoxes.isEmpty());
    // The shortcut is checked as a symbolic link on the disk, apart from what the log says about
    // it.
    const QFileInfo link(shortcut);
    QVERIFY2(link.isSymLink(), qPrintable(shortcut));
    QCOMPARE(link.symLinkTarget(), source());
    QVERIFY2(backupFiles().isEmpty(), "nothing was replaced, so nothing is backed up");

    h.clearRecords();
    // The roll-back gets no parameters; what to undo comes from the journal that the step wrote.
    QCOMPARE(h.undoWork("de", {}), 0);
    QCOMPARE(formatted(h.logLines),
             QStringList{logText(1, 0, removedLine(shortcut, QStringLiteral("erfolgreich")), 0)});
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
}

void tst_Shortcut::missingSource_data()
{
    QTest::addColumn<QString>("options");
    QTest::newRow("no options") << QString();
    // "ignoreerr" turns a failed creation into result 0, but a missing source still ends the step
    // with an error.
    QTest::newRow("ignoreerr does not cover it") << QStringLiteral("ignoreerr");
    QTest::newRow("all options") << QStringLiteral("leave&ask&ignoreerr");
}

void tst_Shortcut::missingSource()
{
    QFETCH(QString, options);
    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    const QString missing = tree(QStringLiteral("missing.exe"));
    const auto before = TreeSnapshot::take(m_tree);

    // An empty third parameter counts as no options, so the same call serves all the rows.
    QCOMPARE(h.doWork("de", {host(missing), host(tree(QStringLiteral("App"))), host(options)}), -11207);

    // Total and position are 0 because the step is given up before it reports progress. A failed
    // creation, by contrast, first logs 1 of 1.
    QCOMPARE(formatted(h.logLines),
             QStringList{logText(0, 0,
                                 QStringLiteral("symb_link: Quelldatei '") + missing +
                                     QStringLiteral("' nicht vorhanden, die Verarbeitung wird abgebrochen."),
                                 -1)});
    // The box has its own wording, with line breaks around the path and a trailing blank, and
    // lacks the "symb_link: " of the log line. Both texts are compared exactly.
    QCOMPARE(formatted(h.messageBoxes),
             QStringList{critical(QStringLiteral("Quelldatei \n'") + missing +
                                  QStringLiteral("'\n konnte nicht gefunden werden. "))});
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);

    h.clearRecords();
    QCOMPARE(h.undoWork("de", {}), 0);
    QVERIFY2(h.logLines.isEmpty(), "nothing was journaled");
}

void tst_Shortcut::existingFile_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QList<int>>("answers");
    // asked says whether the question must appear, and replaced whether the shortcut ends up in
    // the old file's place. Both are needed: "No" and "leave" give the same tree, but only one of
    // them opens a box.
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("no options: replaced without a question") << QString() << QList<int>() << false << true;
    QTest::newRow("ignoreerr alone: replaced") << "ignoreerr" << QList<int>() << false << true;
    QTest::newRow("leave: skipped") << "leave" << QList<int>() << false << false;
    // "leave" decides before "ask" is looked at, so no question appears although both are given.
    QTest::newRow("leave wins over ask") << "leave&ask" << QList<int>() << false << false;
    // Splitting at "&" gives "Leave", " ask" and "leave ". None of them equals a keyword because
    // of the capital or the blank, so the file is replaced as if no option were set.
    QTest::newRow("keywords compared whole and case-sensitively")
        << "Leave& ask&leave " << QList<int>() << false << true;
    QTest::newRow("ask, Yes") << "ask" << QList<int>{MessageBox::Yes} << true << true;
    QTest::newRow("ask, YesToAll") << "ask" << QList<int>{MessageBox::YesToAll} << true << true;
    QTest::newRow("ask, No") << "ask" << QList<int>{MessageBox::No} << true << false;
    QTest::newRow("ask, NoToAll") << "ask" << QList<int>{MessageBox::NoToAll} << true << false;
    // Ok is not among the offered buttons. An answer other than Yes or YesToAll counts as a
    // refusal, so the old file stays.
    QTest::newRow("ask, box closed some other way") << "ask" << QList<int>{MessageBox::Ok} << true << false;
}

void tst_Shortcut::existingFile()
{
    QFETCH(QString, options);
    QFETCH(QList<int>, answers);
    QFETCH(bool, asked);
    QFETCH(bool, replaced);

    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    const QString shortcut = tree(QStringLiteral("App.lnk"));
    QVERIFY(writeFile(shortcut, oldContents(QStringLiteral("App"))));
    const auto before = TreeSnapshot::take(m_tree);
    // Answers are queued before the step, since the question is answered while doWork is still
    // running.
    h.answers = answers;

    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("App"))), host(options)}), 0);

    QCOMPARE(formatted(h.messageBoxes), asked ? QStringList{question(shortcut)} : QStringList());
    const QString outcome = replaced ? QStringLiteral("angelegt") : QStringLiteral("übersprungen");
    // A skipped shortcut is a success too: status 0 and progress 1 of 1, with only the outcome
    // word telling it apart.
    QCOMPARE(formatted(h.logLines), QStringList{logText(1, 1, stepLine(shortcut, outcome), 0)});
    if (replaced) {
        QCOMPARE(QFileInfo(shortcut).symLinkTarget(), source());
        const QStringList backups = backupFiles();
        QCOMPARE(backups.size(), 1);
        QVERIFY2(backups.first().endsWith(QLatin1String(".Tmp")), qPrintable(backups.first()));
        // Compares bytes and not only the size, so a copy that changed line breaks or stopped at
        // the zero byte would fail.
        QCOMPARE(readFile(m_backups + QLatin1Char('/') + backups.first()),
                 oldContents(QStringLiteral("App")));
    } else {
        ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
        QVERIFY(backupFiles().isEmpty());
    }

    checkUndoPutsBack(h, shortcut, replaced, before);
    // The helper's failed checks returned only from the helper, so the test has to stop by itself
    // here.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(readFile(shortcut), oldContents(QStringLiteral("App")));
}

void tst_Shortcut::answerForAllLastsUntilUndo_data()
{
    QTest::addColumn<int>("answer");
    // Tells whether the answer also settles later steps. Together with replaced it gives the four
    // combinations of kind and duration of an answer.
    QTest::addColumn<bool>("forAll");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("YesToAll") << int(MessageBox::YesToAll) << true << true;
    QTest::newRow("NoToAll") << int(MessageBox::NoToAll) << true << false;
    QTest::newRow("Yes holds for one shortcut") << int(MessageBox::Yes) << false << true;
    QTest::newRow("No holds for one shortcut") << int(MessageBox::No) << false << false;
}

void tst_Shortcut::answerForAllLastsUntilUndo()
{
    QFETCH(int, answer);
    QFETCH(bool, forAll);
    QFETCH(bool, replaced);

    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    const QStringList names{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")};
    for (const QString &name : names)
        QVERIFY(writeFile(tree(name + QStringLiteral(".lnk")), oldContents(name)));
    // Taken with the three old files in place. It serves twice: after the roll-back and after the
    // refused third step.
    const auto before = TreeSnapshot::take(m_tree);
    const QString first = tree(QStringLiteral("First.lnk"));
    const QString second = tree(QStringLiteral("Second.lnk"));
    const QString third = tree(QStringLiteral("Third.lnk"));

    // Two steps in a row: the second is asked only when the first answer held for one file.
    h.answers = {answer};
    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("First"))), "ask"}), 0);
    // Where the first answer holds for all, the queue is left empty. A second question would then
    // appear in the recorded boxes and fail the comparison below.
    h.answers = forAll ? QList<int>() : QList<int>{answer};
    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("Second"))), "ask"}), 0);

    // The boxes of both steps are compared in one list, since the records are not cleared between
    // the steps. One entry means the second step took over the first answer.
    QCOMPARE(formatted(h.messageBoxes),
             forAll ? QStringList{question(first)} : QStringList({question(first), question(second)}));
    const QString outcome = replaced ? QStringLiteral("angelegt") : QStringLiteral("übersprungen");
    QCOMPARE(formatted(h.logLines), QStringList({logText(1, 1, stepLine(first, outcome), 0),
                                                 logText(1, 1, stepLine(second, outcome), 0)}));
    QCOMPARE(QFileInfo(first).isSymLink(), replaced);
    QCOMPARE(QFileInfo(second).isSymLink(), replaced);

    // undoWork forgets the answer: the next step asks again.
    QCOMPARE(h.undoWork("de", {}), 0);
    // Both steps are rolled back by the one call above, whether they replaced a file or skipped
    // it.
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
    h.clearRecords();
    // "No" works for each row: the question for the third shortcut has to come even after NoToAll
    // or YesToAll, and the tree then stays as it was.
    h.answers = {MessageBox::No};
    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("Third"))), "ask"}), 0);
    QCOMPARE(formatted(h.messageBoxes), QStringList{question(third)});
    QCOMPARE(formatted(h.logLines),
             QStringList{logText(1, 1, stepLine(third, QStringLiteral("übersprungen")), 0)});
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
}

void tst_Shortcut::creationFailure_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("existingFile"); // else the shortcut's folder is missing
    QTest::addColumn<int>("result");

    // The folder of the shortcut is not created by the step. The link cannot be made and the
    // result is -11211.
    QTest::newRow("folder missing") << QString() << false << -11211;
    // Same cause, but "ignoreerr" turns the result into 0. The log line keeps its wording and
    // loses the error status.
    QTest::newRow("folder missing, ignoreerr") << QStringLiteral("ignoreerr") << false << 0;
    // The temporary directory is missing: no journal, so no change.
    QTest::newRow("no journal possible") << QString() << true << -11211;
    // Splitting gives "leave " and "ignoreerr". The first one does not count, so the file is not
    // skipped and the step gets as far as the journal, where its failure is ignored.
    QTest::newRow("no journal possible, ignoreerr; \"leave \" with a blank is no keyword")
        << QStringLiteral("leave &ignoreerr") << true << 0;
}

void tst_Shortcut::creationFailure()
{
    QFETCH(QString, options);
    QFETCH(bool, existingFile);
    QFETCH(int, result);

    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    // In the second case the folder "missing" is deliberately not created, so the path has no
    // parent.
    const QString name = existingFile ? QStringLiteral("App") : QStringLiteral("missing/App");
    const QString shortcut = tree(name + QStringLiteral(".lnk"));
    const QString missingTemp = m_dir->filePath(QStringLiteral("no-such-folder"));
    // The harness above was created while TMPDIR still named an existing folder, where it keeps
    // its copy of the plug-in. Moving this block before it would take that place away.
    if (existingFile) {
        QVERIFY(writeFile(shortcut, oldContents(name)));
        // A temporary directory that does not exist takes no journal, and no backup.
        qputenv("TMPDIR", QFile::encodeName(missingTemp));
    }
    const auto before = TreeSnapshot::take(m_tree);

    QCOMPARE(h.doWork("de", {host(source()), host(tree(name)), host(options)}), result);

    // The two causes are told apart by text only: without a journal the line names the temporary
    // directory, otherwise it names the shortcut. Both give the same result code.
    const QString line =
        existingFile
            ? QStringLiteral("symb_link: Das Journal kann nicht geschrieben werden: '%1': No such file or "
                             "directory.")
                  .arg(missingTemp)
            : stepLine(shortcut, QStringLiteral("anlegen fehlgeschlagen"));
    compareStepReport(h, line, result);
    if (QTest::currentTestFailed())
        return;
    // With an old file at the path this shows that the journal comes first: as it cannot be
    // written, the file has not been touched.
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);

    h.clearRecords();
    QCOMPARE(h.undoWork("de", {}), 0);
    QVERIFY2(h.logLines.isEmpty(), "a failed step journals nothing");
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
}

// Where the link cannot write over a file, the old file is removed before linking; when the
// link then fails, the old file must come back. A full tmpfs lets the removal succeed (the
// old file is a second name of another file, so removing it frees nothing) and the link fail
// (a long link target needs a block of its own).
void tst_Shortcut::failedLinkPutsOldFileBack()
{
#ifdef Q_OS_WIN
    QSKIP("the shell link is written over the old file; no removal comes first");
#else
    const QString full = m_dir->filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(full));
    // The object lives until the test returns, and cleanup(), which deletes the folder around the
    // mount point, runs only after that.
    const zeltest::TmpfsMount mount(full, QStringLiteral("size=64k"));
    if (!mount.failure().isEmpty())
        QSKIP(qPrintable(mount.failure()));

    // An empty file that shares its data with the shortcut path through the hard link below.
    // Because this name remains, removing App.lnk gives the full file system no room back.
    const QString kept = full + QStringLiteral("/kept");
    const QString shortcut = full + QStringLiteral("/App.lnk");
    QVERIFY(writeFile(kept, QByteArray()));
    QCOMPARE(::link(QFile::encodeName(kept).constData(), QFile::encodeName(shortcut).constData()), 0);
    // Comes after the two names were made, so that they are created while there is still room.
    QVERIFY(zeltest::writeFiller(full + QStringLiteral("/filler")));

    // 150 letters are allowed for one name and make the link's target long enough to need storage
    // of its own. The folder lies in the normal tree, so it takes nothing from the full file
    // system.
    const QString longFolder = tree(QString(150, QLatin1Char('s')));
    QVERIFY(QDir().mkpath(longFolder));
    const QString longSource = longFolder + QStringLiteral("/source.txt");
    QVERIFY(writeFile(longSource, "the installed program\n"));
    const QByteArray probe = QFile::encodeName(full + QStringLiteral("/probe"));
    // Tries the same long target in the full file system first. If the link succeeds, or fails for
    // another reason than lack of space, the case cannot be produced here and the test is skipped.
    // errno is read only after a failure, directly after the call.
    if (::symlink(QFile::encodeName(longSource).constData(), probe.constData()) == 0 || errno != ENOSPC)
        QSKIP("this tmpfs stores a long link target without a block of its own");

    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    QCOMPARE(h.doWork("de", {host(longSource), host(full + QStringLiteral("/App")), ""}), -11211);

    const QString line = stepLine(shortcut, QStringLiteral("anlegen fehlgeschlagen"));
    QCOMPARE(formatted(h.logLines), QStringList({logText(1, 1, line, -1), logText(0, 0, line, -1)}));
    // exists() alone would follow a symbolic link and also accept a shortcut, so the entry is
    // checked for being no link as well.
    const QFileInfo restored(shortcut);
    QVERIFY2(restored.exists() && !restored.isSymLink(), "the old file is back at the shortcut path");
    // Size 0 is right: the old file was a second name of the empty "kept".
    QCOMPARE(restored.size(), 0);
    QVERIFY2(backupFiles().isEmpty(), "the restore consumes the backup");
#endif
}

void tst_Shortcut::failureAsUnprivilegedUser_data()
{
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<bool>("fileReadable");

    // The old file could be backed up, but no entry in its folder may be changed, so the failure
    // comes when the shortcut should take its place.
    QTest::newRow("folder may not be written") << false << true;
    // The folder would allow the change, but the contents cannot be read for a backup. The step
    // has to fail and not replace a file it could not bring back.
    QTest::newRow("old file may not be read") << true << false;
}

void tst_Shortcut::failureAsUnprivilegedUser()
{
    QFETCH(bool, folderWritable);
    QFETCH(bool, fileReadable);
    // Permissions only bite for a user other than the owner or root, so the steps run in a child
    // process under such a user. Where that is not possible the test is skipped.
    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));

    // As octal modes, readable is 0644, folder below is 0755 and everyone is 0777.
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFileDevice::Permissions folder =
        readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const QFileDevice::Permissions everyone = folder | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // QTemporaryDir creates its directory for the owner alone. Without this the other user could
    // not even reach the tree, and each step would fail for the wrong reason.
    QVERIFY(QFile::setPermissions(m_dir->path(), folder));
    QVERIFY(QFile::setPermissions(m_tree, folder));
    // The child has to write its journal and backups here; otherwise the step would fail at the
    // journal and not at the shortcut.
    QVERIFY(QFile::setPermissions(m_backups, everyone));
    const QString locked = tree(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    QVERIFY(QFile::setPermissions(locked, folderWritable ? everyone : folder));
    const QString shortcut = locked + QStringLiteral("/App.lnk");
    QVERIFY(writeFile(shortcut, oldContents(QStringLiteral("App"))));
    // Must follow the writing above. ReadOwner alone leaves the child, which is not the owner,
    // without read access, while this process can still compare the contents at the end.
    QVERIFY(QFile::setPermissions(shortcut, fileReadable ? readable : QFileDevice::ReadOwner));
    const auto before = TreeSnapshot::take(m_tree);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), m_backups);
    const Params parameters{host(source()), host(locked + QStringLiteral("/App"))};
    Params ignoring = parameters;
    ignoring.push_back("ignoreerr");
    // The three steps run in one child in this order: a failure that counts, the same failure
    // ignored, and a roll-back that must find nothing to undo.
    const ChildRun run = runStepsAsUnprivilegedUser(
        QStringLiteral("ZelSetupSymbolicLink"), "de", host(m_tree), "/nonexistent", {},
        {{ChildStep::Do, parameters}, {ChildStep::Do, ignoring}, {ChildStep::Undo, {}}}, environment);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));

    // One result for each step, in the order given above.
    QCOMPARE(run.results, QList<int>({-11211, 0, 0}));
    const QString line = stepLine(shortcut, QStringLiteral("anlegen fehlgeschlagen"));
    // The first step logs its failure twice, the second once with status 0 because of "ignoreerr",
    // and the roll-back adds no line. That makes three lines for three steps.
    QCOMPARE(formatted(run.logLines),
             QStringList({logText(1, 1, line, -1), logText(0, 0, line, -1), logText(1, 1, line, 0)}));
    QCOMPARE(formatted(run.messageBoxes), QStringList{critical(QString())});
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
    QCOMPARE(readFile(shortcut), oldContents(QStringLiteral("App")));
    QVERIFY2(backupFiles().isEmpty(), "a backup of a step that failed is not left behind");
}

void tst_Shortcut::undoRevertsNewestFirst()
{
    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    const QString created = tree(QStringLiteral("New.lnk"));
    const QString replaced = tree(QStringLiteral("Old.lnk"));
    QVERIFY(writeFile(replaced, oldContents(QStringLiteral("Old"))));
    const auto before = TreeSnapshot::take(m_tree);

    // The order of the two steps matters: the roll-back below is expected to report "Old" first
    // because it was made last.
    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("New")))}), 0);
    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("Old")))}), 0);
    QVERIFY(QFileInfo(created).isSymLink());
    QVERIFY(QFileInfo(replaced).isSymLink());

    h.clearRecords();
    QCOMPARE(h.undoWork("de", {}), 0);
    // Two entries are undone from the newest to the oldest, so the position runs from 1 to 0 with
    // the total staying at 2. The replaced file is restored, while the new shortcut is only
    // removed.
    QCOMPARE(formatted(h.logLines),
             QStringList({logText(2, 1, restoredLine(replaced, QStringLiteral("erfolgreich")), 0),
                          logText(2, 0, removedLine(created, QStringLiteral("erfolgreich")), 0)}));
    QVERIFY(h.messageBoxes.isEmpty());
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
    QVERIFY(backupFiles().isEmpty());

    // A second roll-back shows that the first one used up the journal; it must not try the same
    // entries again.
    h.clearRecords();
    QCOMPARE(h.undoWork("de", {}), 0);
    QVERIFY2(h.logLines.isEmpty(), "the journal is empty after a roll-back");
}

// A symbolic link at the shortcut path stands there even when what it points to is gone (an
// old shortcut of a program since removed): it is replaced like a file, or left, and a
// roll-back puts the same link back.
void tst_Shortcut::linkAtShortcutPath_data()
{
    QTest::addColumn<bool>("pointsToAFile");
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("link to another file") << true << QString() << true;
    QTest::newRow("link whose target is gone") << false << QString() << true;
    QTest::newRow("link whose target is gone, leave") << false << QStringLiteral("leave") << false;
}

void tst_Shortcut::linkAtShortcutPath()
{
    QFETCH(bool, pointsToAFile);
    QFETCH(QString, options);
    QFETCH(bool, replaced);

    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    const QString shortcut = tree(QStringLiteral("App.lnk"));
    const QString oldTarget = tree(QStringLiteral("old program"));
    // Without this file the link made below dangles. QFile::link does not need its target to
    // exist.
    if (pointsToAFile)
        QVERIFY(writeFile(oldTarget, "the old program\n"));
    QVERIFY(QFile::link(oldTarget, shortcut));
    // Taken after the link is made, so the roll-back has to bring back the link itself and not a
    // copy of the file it points to.
    const auto before = TreeSnapshot::take(m_tree);

    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("App"))), host(options)}), 0);

    const QString outcome = replaced ? QStringLiteral("angelegt") : QStringLiteral("übersprungen");
    QCOMPARE(formatted(h.logLines), QStringList{logText(1, 1, stepLine(shortcut, outcome), 0)});
    QVERIFY(h.messageBoxes.isEmpty());
    // A link left in place must still name its old target, even when nothing is there any more.
    QCOMPARE(QFileInfo(shortcut).symLinkTarget(), replaced ? source() : oldTarget);
    // A dangling link is backed up as well. A test for existence that follows links would take the
    // path for free and lose it.
    QCOMPARE(backupFiles().size(), replaced ? 1 : 0);

    checkUndoPutsBack(h, shortcut, replaced, before);
}

void tst_Shortcut::shortcutOverItsSource_data()
{
    // In the test's folder: "name" a file, "name/" a folder, "name->target" a symbolic link.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QString>("shortcutName"); // without ".lnk"
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("outcome");

    const QString failed = QStringLiteral("anlegen fehlgeschlagen");
    const QStringList file{"App.lnk"};
    QTest::newRow("shortcut path is the source") << file << "App.lnk"
                                                 << "App"
                                                 << "" << -11211 << failed;
    QTest::newRow("shortcut path is the source, ignoreerr") << file << "App.lnk"
                                                            << "App"
                                                            << "ignoreerr" << 0 << failed;
    // No answer is queued and the report must not contain a question: the clash is found before
    // the user is asked.
    QTest::newRow("shortcut path is the source, ask: no question") << file << "App.lnk"
                                                                   << "App"
                                                                   << "ask" << -11211 << failed;
    // "leave" is decided first. The occupied path is skipped, which is a success, and the clash
    // does not matter.
    QTest::newRow("shortcut path is the source, leave: skipped")
        << file << "App.lnk"
        << "App"
        << "leave" << 0 << QStringLiteral("übersprungen");
    // The folder "sub" must exist for the path to resolve; "sub/../App.lnk" is then App.lnk itself
    // under a different spelling.
    QTest::newRow("source named through another path") << QStringList{"App.lnk", "sub/"} << "sub/../App.lnk"
                                                       << "App"
                                                       << "" << -11211 << failed;
    // "alias" links to the tree itself, so the shortcut "alias/App.lnk" is the file App.lnk. Here
    // the folders have to be resolved to see it.
    QTest::newRow("shortcut named through a linked folder") << QStringList{"App.lnk", "alias->."} << "App.lnk"
                                                            << "alias/App"
                                                            << "" << -11211 << failed;
    // Replacing App.lnk would leave App.lnk pointing to "pointer" and "pointer" pointing back to
    // App.lnk, with the contents reachable through neither.
    QTest::newRow("source is a link to the file at the shortcut path")
        << QStringList{"App.lnk", "pointer->App.lnk"} << "pointer"
        << "App"
        << "" << -11211 << failed;
    // The source is the link that stands at the shortcut path, only named through "alias". A new
    // link there would point to itself, although the file behind the old link, source.txt, is a
    // different one.
    QTest::newRow("source is the link at the shortcut path")
        << QStringList{"App.lnk->source.txt", "alias->."} << "alias/App.lnk"
        << "App"
        << "" << -11211 << failed;
    // A shortcut from an earlier installation points to the source: it is replaced as before.
    QTest::newRow("a link to the source at the shortcut path is replaced")
        << QStringList{"App.lnk->source.txt"} << "source.txt"
        << "App"
        << "" << 0 << QStringLiteral("angelegt");
}

// A shortcut that would replace its own source by a link to itself fails before anything is
// touched, as a shortcut that cannot be created does.
void tst_Shortcut::shortcutOverItsSource()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, sourceName);
    QFETCH(QString, shortcutName);
    QFETCH(QString, options);
    QFETCH(int, result);
    QFETCH(QString, outcome);

    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    // Builds the row's entries in the given order. For "alias->." the arrow is at 5: left(5) gives
    // the name "alias" and mid(7) the target ".", which is relative to the tree the link stands
    // in.
    for (const QString &entry : entries) {
        const qsizetype arrow = entry.indexOf(QStringLiteral("->"));
        if (arrow >= 0)
            QVERIFY(QFile::link(entry.mid(arrow + 2), tree(entry.left(arrow))));
        else if (entry.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(tree(entry)));
        else
            QVERIFY(writeFile(tree(entry), oldContents(entry)));
    }
    const auto before = TreeSnapshot::take(m_tree);
    // The log shows the path as the step was given it, so "alias/App.lnk" is expected there and
    // not the resolved one.
    const QString shortcut = tree(shortcutName + QStringLiteral(".lnk"));

    QCOMPARE(h.doWork("de", {host(tree(sourceName)), host(tree(shortcutName)), host(options)}), result);

    const QString line = stepLine(shortcut, outcome);
    compareStepReport(h, line, result);
    if (QTest::currentTestFailed())
        return;
    // Derived from the expected outcome and not from the result, because 0 also stands for a
    // skipped shortcut and for an ignored failure.
    const bool created = outcome == QStringLiteral("angelegt");
    if (created)
        QCOMPARE(QFileInfo(shortcut).symLinkTarget(), source());
    else
        ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
    QCOMPARE(backupFiles().size(), created ? 1 : 0);

    // Where nothing was created, this also proves that the refused step left no journal entry and
    // the file at the path is untouched.
    checkUndoPutsBack(h, shortcut, created, before);
}

// A relative source is found in the current directory; the link holds that file's absolute
// path, since the system would resolve a relative link text against the link's own folder.
void tst_Shortcut::relativeSource()
{
    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    // The shortcut must stand in another folder than the source. Beside it, the relative text
    // "source.txt" would work by chance; from "menu" it would mean "menu/source.txt".
    QVERIFY(QDir().mkpath(tree(QStringLiteral("menu"))));
    const QString saved = QDir::currentPath();
    // Restores the current directory on each way out, including a failed check. The process would
    // otherwise stand in a folder that cleanup() deletes, and the tests after it would start
    // there.
    const auto restore = qScopeGuard([&saved] { QDir::setCurrent(saved); });
    QVERIFY(QDir::setCurrent(m_tree));
    const QString shortcut = tree(QStringLiteral("menu/App.lnk"));

    QCOMPARE(h.doWork("de", {"source.txt", host(tree(QStringLiteral("menu/App")))}), 0);

    QCOMPARE(formatted(h.logLines),
             QStringList{logText(1, 1, stepLine(shortcut, QStringLiteral("angelegt")), 0)});
    char text[4096] = {};
    // Reads the raw text of the link. QFileInfo::symLinkTarget returns an absolute path even for a
    // relative text and would hide the very mistake this test looks for.
    const ssize_t length = ::readlink(QFile::encodeName(shortcut).constData(), text, sizeof(text) - 1);
    QVERIFY2(length > 0, qPrintable(shortcut));
    // readlink does not end its text with a zero byte, so the length it returned decides how much
    // is taken.
    QCOMPARE(QFile::decodeName(QByteArray(text, int(length))), QFileInfo(source()).absoluteFilePath());
    // Opens the shortcut itself, so the system has to resolve the link from its own folder.
    QCOMPARE(readFile(shortcut), QByteArray("the installed program\n"));
}

// The host undoes the plug-in that installed the shortcut's source before this one when that
// one ran last: the shortcuts point nowhere by then and are still removed, and the replaced
// file still comes back byte for byte.
void tst_Shortcut::undoAfterSourceRemoved()
{
    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    const QString created = tree(QStringLiteral("New.lnk"));
    const QString replaced = tree(QStringLiteral("Old.lnk"));
    QVERIFY(writeFile(replaced, oldContents(QStringLiteral("Old"))));
    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("New")))}), 0);
    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("Old")))}), 0);
    // Must come after both steps, since they refuse a missing source.
    QVERIFY(QFile::remove(source()));
    const auto withoutSource = TreeSnapshot::take(m_tree);

    h.clearRecords();
    QCOMPARE(h.undoWork("de", {}), 0);
    QCOMPARE(formatted(h.logLines),
             QStringList({logText(2, 1, restoredLine(replaced, QStringLiteral("erfolgreich")), 0),
                          logText(2, 0, removedLine(created, QStringLiteral("erfolgreich")), 0)}));
    QCOMPARE(readFile(replaced), oldContents(QStringLiteral("Old")));
    // Asks for the link and not for existence: exists() follows a link and would report false for
    // a dangling one that is still there.
    QVERIFY(!QFileInfo(created).isSymbolicLink());
    // Compared with the state after the source was deleted: New.lnk is gone, and Old.lnk still
    // counts as one entry, now as a file again. The roll-back does not bring the source back.
    QCOMPARE(TreeSnapshot::take(m_tree).size(), withoutSource.size() - 1);
    QVERIFY(backupFiles().isEmpty());
}

void tst_Shortcut::undoOfShortcutAlreadyDeleted()
{
    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    const QString first = tree(QStringLiteral("First.lnk"));
    const QString second = tree(QStringLiteral("Second.lnk"));
    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("First")))}), 0);
    QCOMPARE(h.doWork("de", {host(source()), host(tree(QStringLiteral("Second")))}), 0);
    // The newest shortcut is deleted by hand, so the roll-back meets the missing one first and has
    // to go on to the other.
    QVERIFY(QFile::remove(second));

    h.clearRecords();
    QCOMPARE(h.undoWork("de", {}), 0);
    // The missing shortcut gets its own line with status -1. The older one is still removed, the
    // roll-back as a whole returns 0 and no box interrupts it.
    QCOMPARE(formatted(h.logLines),
             QStringList({logText(2, 1, removedLine(second, QStringLiteral("nicht")), -1),
                          logText(2, 0, removedLine(first, QStringLiteral("erfolgreich")), 0)}));
    QVERIFY(h.messageBoxes.isEmpty());
    QVERIFY(!QFileInfo(first).isSymLink());
}

void tst_Shortcut::undoOnEmptyJournal()
{
    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    const auto before = TreeSnapshot::take(m_tree);
    QCOMPARE(h.undoWork("de", {}), 0);
    QVERIFY(h.logLines.isEmpty());
    QVERIFY(h.messageBoxes.isEmpty());
    // With an empty journal the host is not even asked for a value, so such a roll-back leaves no
    // trace in the records.
    QVERIFY(h.valueIdsAsked.isEmpty());
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), before, zeltest::everythingKept);
}

void tst_Shortcut::cleanUpDeletesBackups()
{
    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    // First and Second have old files and give two backups; New has none, so three steps leave
    // three entries but only two backups.
    const QStringList names{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("New")};
    QVERIFY(writeFile(tree(QStringLiteral("First.lnk")), oldContents(QStringLiteral("First"))));
    QVERIFY(writeFile(tree(QStringLiteral("Second.lnk")), oldContents(QStringLiteral("Second"))));
    for (const QString &name : names)
        QCOMPARE(h.doWork("de", {host(source()), host(tree(name))}), 0);

    QStringList backupContents;
    // The names of the backups say nothing the test could rely on, so they are matched by
    // contents. Hex text allows sorting and a readable difference for bytes that are no valid
    // text.
    for (const QString &backup : backupFiles())
        backupContents.append(QString::fromLatin1(readFile(m_backups + QLatin1Char('/') + backup).toHex()));
    // Both lists are sorted because the order in which the directory is listed has no meaning
    // here.
    backupContents.sort();
    QStringList expected{QString::fromLatin1(oldContents(QStringLiteral("First")).toHex()),
                         QString::fromLatin1(oldContents(QStringLiteral("Second")).toHex())};
    expected.sort();
    QCOMPARE(backupContents, expected);
    const auto installed = TreeSnapshot::take(m_tree);

    h.clearRecords();
    h.cleanUp();
    QVERIFY(backupFiles().isEmpty());
    QVERIFY(h.logLines.isEmpty());
    QVERIFY(h.messageBoxes.isEmpty());
    // Only the backups go; the installed shortcuts stay as they are.
    ZEL_COMPARE_TREES(TreeSnapshot::take(m_tree), installed, zeltest::everythingKept);

    // The entries outlive cleanUp; a later roll-back finds the backups gone.
    QCOMPARE(h.undoWork("de", {}), 0);
    // New.lnk needs no backup and is still removed. The two replaced files cannot come back, so
    // each is reported with "nicht" and status -1. The positions 2, 1, 0 follow the reverse order
    // of the steps, and the later failures do not stop the run.
    QCOMPARE(
        formatted(h.logLines),
        QStringList(
            {logText(3, 2, removedLine(tree(QStringLiteral("New.lnk")), QStringLiteral("erfolgreich")), 0),
             logText(3, 1, restoredLine(tree(QStringLiteral("Second.lnk")), QStringLiteral("nicht")), -1),
             logText(3, 0, restoredLine(tree(QStringLiteral("First.lnk")), QStringLiteral("nicht")), -1)}));
}

void tst_Shortcut::englishTranslation()
{
    PluginHarness h(QStringLiteral("ZelSetupSymbolicLink"));
    prepare(h);
    // Must follow prepare(), which set a folder without translations.
    h.translationDir = ZEL_TRANSLATION_DIR;
    const QString created = tree(QStringLiteral("New.lnk"));
    const QString replaced = tree(QStringLiteral("Old.lnk"));
    const QString failing = tree(QStringLiteral("missing/App.lnk"));
    const QString missing = tree(QStringLiteral("missing.exe"));
    QVERIFY(writeFile(replaced, oldContents(QStringLiteral("Old"))));

    // Serves the one step with "ask". The others either ask nothing or end in an error.
    h.answers = {MessageBox::No};
    // Six steps go through the outcomes in turn: created, skipped, replaced, failed creation,
    // missing source and too few parameters. Only the first and the third change anything, so the
    // journal holds two entries at the end.
    QCOMPARE(h.doWork("en", {host(source()), host(tree(QStringLiteral("New")))}), 0);
    QCOMPARE(h.doWork("en", {host(source()), host(tree(QStringLiteral("Old"))), "ask"}), 0);
    QCOMPARE(h.doWork("en", {host(source()), host(tree(QStringLiteral("Old")))}), 0);
    QCOMPARE(h.doWork("en", {host(source()), host(tree(QStringLiteral("missing/App")))}), -11211);
    QCOMPARE(h.doWork("en", {host(missing), host(tree(QStringLiteral("App")))}), -11207);
    QCOMPARE(h.doWork("en", {}), -11213);

    // Needed as a name of its own because a failed creation puts the same line into the log twice.
    const QString failed =
        QStringLiteral("symb_link: Shortcut '") + failing + QStringLiteral("' creation failed.");
    // Seven lines for six steps: the failed creation gives two. The last line is empty, since the
    // text about too few parameters appears only in the box.
    QCOMPARE(
        formatted(h.logLines),
        QStringList(
            {logText(1, 1, QStringLiteral("symb_link: Shortcut '") + created + QStringLiteral("' created."),
                     0),
             logText(1, 1, QStringLiteral("symb_link: Shortcut '") + replaced + QStringLiteral("' skipped."),
                     0),
             logText(1, 1, QStringLiteral("symb_link: Shortcut '") + replaced + QStringLiteral("' created."),
                     0),
             logText(1, 1, failed, -1), logText(0, 0, failed, -1),
             logText(0, 0,
                     QStringLiteral("symb_link: Source file '") + missing +
                         QStringLiteral("' does not exist, processing is aborted."),
                     -1),
             logText(0, 0, QString(), -1)}));
    const QString title = QStringLiteral("A critical error has occurred.");
    // The boxes in the order of the steps. The failed creation has an empty text in English as
    // well, so only its title shows the translation.
    QCOMPARE(formatted(h.messageBoxes),
             QStringList(
                 {formatted(MessageBoxCall{
                      MessageBox::Question,
                      QStringLiteral("Shortcut '") + replaced + QStringLiteral("' already exists."),
                      QStringLiteral("Should the shortcut be overwritten?"), 0x3C000, MessageBox::YesToAll}),
                  formatted(
                      MessageBoxCall{MessageBox::Critical, title, QString(), MessageBox::Ok, MessageBox::Ok}),
                  formatted(MessageBoxCall{MessageBox::Critical, title,
                                           QStringLiteral("Source file \n'") + missing +
                                               QStringLiteral("'\n could not be found. "),
                                           MessageBox::Ok, MessageBox::Ok}),
                  formatted(MessageBoxCall{MessageBox::Critical, title,
                                           QStringLiteral("symb_link: Too few parameters. "), MessageBox::Ok,
                                           MessageBox::Ok})}));

    // Deleting one shortcut by hand brings both wordings of the roll-back into one run: a
    // successful restore for the replaced file and a failed removal for the new one.
    QVERIFY(QFile::remove(created));
    h.clearRecords();
    QCOMPARE(h.undoWork("en", {}), 0);
    QCOMPARE(formatted(h.logLines), QStringList({logText(2, 1,
                                                         QStringLiteral("symb_link: Shortcut '") + replaced +
                                                             QStringLiteral("' successfully restored."),
                                                         0),
                                                 logText(2, 0,
                                                         QStringLiteral("symb_link: Shortcut '") + created +
                                                             QStringLiteral("' not removed."),
                                                         -1)}));
}

// Replacing a file: the backup and its journal record are on the disk before the shortcut takes
// the old file's place, so that a power loss cannot leave the path replaced and the backup
// unknown. A backup on the old file's file system is a second name of it: the journal and the
// directory that got the name are flushed. A copy on a file system of its own goes with one flush
// of that file system, or where that is missing, is flushed on its own.
void tst_Shortcut::backupReachesTheDiskBeforeTheFileIsReplaced_data()
{
    // Puts the temporary directory on a file system of its own, where a hard link to the old file
    // is impossible.
    QTest::addColumn<bool>("tempOnTmpfs");
    QTest::addColumn<bool>("syncfsMissing");
    // The flushes between making the backup and the rename over the old file, in their order;
    // {journal}, {temp}: the temporary directory, {backup}.
    QTest::addColumn<QStringList>("flushes");

    // No flush of the backup's contents is expected: the hard link shares the old file's data, so
    // only the journal and the new directory entry have to reach the disk.
    QTest::newRow("backup a second name of the old file")
        << false << false << QStringList{"fdatasync {journal}", "fsync {journal's directory}"};
    // On another file system than the temporary directory the second name stands beside the file.
    QTest::newRow("the temporary directory on a file system of its own")
        << true << false
        << QStringList{"fsync {backups beside}", "fdatasync {journal}", "fsync {journal's directory}"};
    // The expected flushes are the same as in the row before: the backup beside the file is a
    // second name, so a failing syncfs changes nothing.
    QTest::newRow("the temporary directory on a file system of its own, syncfs missing")
        << true << true
        << QStringList{"fsync {backups beside}", "fdatasync {journal}", "fsync {journal's directory}"};
}

void tst_Shortcut::backupReachesTheDiskBeforeTheFileIsReplaced()
{
    QFETCH(bool, tempOnTmpfs);
    QFETCH(bool, syncfsMissing);
    QFETCH(QStringList, flushes);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("needs strace to see the flushes");
    // A pointer because only some rows mount anything, and declared outside the if so that the
    // mount lasts until the trace and the backup have been read.
    std::unique_ptr<zeltest::TmpfsMount> mount;
    if (tempOnTmpfs) {
        // Mounted over m_backups while the folder is still empty; this has to happen before the
        // child starts to use it.
        mount = std::make_unique<zeltest::TmpfsMount>(m_backups, QStringLiteral("size=1m"));
        if (!mount->failure().isEmpty())
            QSKIP(qPrintable(mount->failure()));
    }
    const QString shortcut = tree(QStringLiteral("App.lnk"));
    QVERIFY(writeFile(shortcut, oldContents(QStringLiteral("App"))));

    // The step in a child host, its main thread traced with the paths of the descriptors.
    const QString trace = m_dir->filePath(QStringLiteral("trace"));
    // "-y" prints the path behind each file descriptor, without which an fsync line would not tell
    // what was flushed. "-o" sends the trace to a file, apart from the child's own output.
    QStringList arguments{QStringLiteral("-y"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
                          QStringLiteral("trace=linkat,openat,renameat,renameat2,fdatasync,fsync,syncfs")};
    if (syncfsMissing)
        arguments << QStringLiteral("-e") << QStringLiteral("inject=syncfs:error=ENOSYS");
    // strace takes the program and its arguments after its own options, so these have to be
    // appended last.
    arguments << stepHostProgram()
              << stepHostArguments(pluginFile(QStringLiteral("ZelSetupSymbolicLink")), "de", host(m_tree),
                                   "/nonexistent", {},
                                   {{ChildStep::Do, {host(source()), host(tree(QStringLiteral("App")))}}});
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the child host start on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), m_backups);
    child.setProcessEnvironment(environment);
    child.start(strace, arguments);
    QVERIFY(child.waitForFinished(60000));
    // The child reports a step's result as text on its standard output, so its success is read
    // there and not from strace.
    QVERIFY2(child.readAllStandardOutput().contains("result\t0\n"), qPrintable(child.readAllStandardError()));
    QCOMPARE(QFileInfo(shortcut).symLinkTarget(), source());
    QStringList backups = zeltest::backupFiles(m_backups);
    // Where no hard link into the temporary directory is possible, the backup stands in a hidden
    // ".zel-backup-" folder beside the old file. QDir::Hidden is needed because entryList leaves
    // out names with a leading dot.
    for (const QString &beside :
         QDir(m_tree).entryList({QStringLiteral(".zel-backup-*")}, QDir::Dirs | QDir::Hidden)) {
        for (const QString &name :
             QDir(m_tree + QLatin1Char('/') + beside).entryList(QDir::Files | QDir::Hidden))
            backups.append(m_tree + QLatin1Char('/') + beside + QLatin1Char('/') + name);
    }
    // Both places are counted together, so a second backup in the other place would fail the test
    // too.
    QCOMPARE(backups.size(), 1);
    const QString backup = backups.first();
    QCOMPARE(readFile(backup), oldContents(QStringLiteral("App")));
    // value(0) gives an empty string when there is no journal, where an index access would be
    // invalid.
    const QString journal = zeltest::journalFiles(m_backups).value(0);

    // "fdatasync(5</tmp/…/x.journal>) = 0"
    const QRegularExpression flush(QStringLiteral("^(fdatasync|fsync|syncfs)\\(\\d+<(.*)>\\) += 0$"));
    bool backedUp = false;
    bool replaced = false;
    QStringList seen;
    for (const QByteArray &bytes : readFile(trace).split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        // Until the backup is made, flushes do not count. The name has to stand between quotes
        // directly, as a call relative to a directory descriptor shows it, and a failed attempt,
        // marked "= -1", is passed over.
        if (!backedUp) {
            backedUp = line.contains(QLatin1Char('"') + QFileInfo(backup).fileName() + QLatin1Char('"')) &&
                       !line.contains(QLatin1String("= -1"));
        } else if (line.startsWith(QLatin1String("renameat")) && line.contains(QLatin1String("\".zel-")) &&
                   line.endsWith(QLatin1String("= 0"))) {
            // The rename of a temporary ".zel-" name is the moment the old file is replaced. What
            // is flushed later comes too late for the promise, so the search ends here.
            replaced = true;
            break;
        } else if (const QRegularExpressionMatch match = flush.match(line); match.hasMatch()) {
            const QString path = match.captured(2);
            // The order decides when two paths are equal: if journal and backup share a directory,
            // it is shown as the journal's. A path that matches nothing is kept in full, so an
            // unexpected flush names itself in the failure.
            const QString what = path == backup                      ? QStringLiteral("{backup}")
                                 : path == journal                   ? QStringLiteral("{journal}")
                                 : path == QFileInfo(journal).path() ? QStringLiteral("{journal's directory}")
                                 : path == QFileInfo(backup).path()  ? QStringLiteral("{backups beside}")
                                                                     : path;
            seen.append(match.captured(1) + QLatin1Char(' ') + what);
        }
    }
    // Without both moments the collected list would mean nothing, so the whole trace is printed
    // instead of a misleading difference.
    QVERIFY2(backedUp && replaced, qPrintable(QString::fromUtf8(readFile(trace))));
    // The order counts as well as the set: the backup's directory has to be flushed before the
    // journal that refers to the backup.
    QCOMPARE(seen, flushes);
}

// The moc output is included after this because the class with Q_OBJECT is declared in a source
// file and not in a header.
QTEST_MAIN(tst_Shortcut)
#include "tst_shortcut.moc"
