// Path placeholders: which placeholder a path is found to hold, and what one expansion makes
// of the path, with a recording GetValueCallback.

#include "hostenvironment.h"
#include "placeholders.h"
#include "platform.h"
#include "translation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The host side of the test: what getValue answers and what it was asked.
std::string targetDirAnswer;
// Gets one id for each call, in call order, so comparing the whole list checks both which values
// were asked for and how often. It outlives a test row: a test that compares it clears it just
// before its expansion.
QList<int> valueIdsAsked;

// Handed over as a plain function pointer that can carry no state, hence the file-level variables
// it reads and writes. An id other than TargetDir gets an empty answer but is still logged, so an
// unexpected question shows up in the comparison.
std::string recordingGetValue(int id)
{
    valueIdsAsked.append(id);
    return id == int(ValueId::TargetDir) ? targetDirAnswer : std::string();
}

// Private special folders, so that expanding one creates nothing outside the test's folder.
void useFoldersBelow(const QString &root)
{
    // The variables are set for the whole process and are not put back, so they still name the
    // last row's folder after its QTemporaryDir is gone. A test that expands a special folder has
    // to call this first with a root of its own.
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + QStringLiteral("/etc")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root + QStringLiteral("/share")));
}

// "{N}" in an expected text stands for the path of the special folder with CSIDL N as the
// platform gives it, "$APP" for the host's program directory.
QString resolved(QString expected)
{
    expected.replace(QStringLiteral("$APP"), QCoreApplication::applicationDirPath());
    const QRegularExpression folder(QStringLiteral("\\{(\\d+)\\}"));
    // The search starts over on the changed text, because each replacement shifts the offsets
    // behind it: "{26}\\a;{26}\\b" takes two rounds. The loop ends only because no folder path
    // itself holds digits in braces.
    for (QRegularExpressionMatch match = folder.match(expected); match.hasMatch();
         match = folder.match(expected)) {
        // The lookup can fail, and QVERIFY can't be used in a function that returns a value. The
        // text returned instead matches no expanded path, so the caller's QCOMPARE fails and
        // prints the folder's number.
        std::wstring path;
        Platform::ErrorNumber error = 0;
        // Without create: the expansion must have created it.
        if (!Platform::specialFolderPath(match.captured(1).toInt(), false, path, error))
            return QStringLiteral("<special folder %1 missing>").arg(match.captured(1));
        expected.replace(match.capturedStart(), match.capturedLength(), QString::fromStdWString(path));
    }
    return expected;
}

} // namespace

// Two slots bear the names of the free functions they test. Inside the class the plain name would
// find the slot, so the calls to the free functions need their leading "::".
class tst_Placeholders : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a "_data" slot first and then runs the slot of the same name once per row, so
    // the two names must stay in step.
    void findPlaceholder_data();
    void findPlaceholder();
    void expandPlaceholder_data();
    void expandPlaceholder();
    void sourceDirIsTheSetupFolder_data();
    void sourceDirIsTheSetupFolder();
    void everyFolderOnAFreedesktopSystem_data();
    void everyFolderOnAFreedesktopSystem();
};

// A row gives the placeholder in the spelling of the table, not of the path. The csidl is 0 unless
// the kind is SpecialFolder.
void tst_Placeholders::findPlaceholder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<int>("csidl");

    const int none = int(PlaceholderKind::None);
    const int host = int(PlaceholderKind::HostDirectory);
    const int folder = int(PlaceholderKind::SpecialFolder);
    QTest::newRow("TargetDir") << "%TargetDir%/bin" << host << "%TargetDir%" << 0;
    QTest::newRow("table spelling handed back") << "%targetdir%/bin" << host << "%TargetDir%" << 0;
    QTest::newRow("SourceDir") << "%SOURCEDIR%\\setup.ini" << host << "%SourceDir%" << 0;
    QTest::newRow("startmenu in lower case") << "%startmenu%\\App" << folder << "%STARTMENU%" << 11;
    // %WINDOWS% stands first in the path, yet %SYSTEM% with 37 is expected: the earlier table row
    // wins, wherever it stands in the path.
    QTest::newRow("row order, not position") << "%WINDOWS%\\%SYSTEM%" << folder << "%SYSTEM%" << 37;
    QTest::newRow("TargetDir row before SourceDir")
        << "%SourceDir%;%TargetDir%" << host << "%TargetDir%" << 0;
    QTest::newRow("COMMON_FAVORITE without S")
        << "%Common_Favorite%\\x" << folder << "%COMMON_FAVORITE%" << 31;
    QTest::newRow("COMMON_FAVORITES with S") << "%COMMON_FAVORITES%\\x" << none << "" << 0;
    // The percent signs belong to the match. Without the closing one, "%SYSTEM" would also be
    // found at the start of "%SystemX86%" and give 37 instead of 41.
    QTest::newRow("SYSTEMX86 is not SYSTEM") << "%SystemX86%\\x.dll" << folder << "%SYSTEMX86%" << 41;
    QTest::newRow("last row") << "x%windows%" << folder << "%WINDOWS%" << 36;
    QTest::newRow("environment variable") << "%TEMP%\\x" << none << "" << 0;
    QTest::newRow("no percent sign") << "C:/Programme/App" << none << "" << 0;
    QTest::newRow("empty") << "" << none << "" << 0;
}

void tst_Placeholders::findPlaceholder()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(QString, placeholder);
    QFETCH(int, csidl);

    // Stale out values must not survive a search.
    QString foundPlaceholder = QStringLiteral("stale");
    // No row expects -1, so a search that finds nothing and leaves the value alone fails against
    // the expected 0.
    int foundCsidl = -1;
    QCOMPARE(int(::findPlaceholder(path, foundPlaceholder, foundCsidl)), kind);
    QCOMPARE(foundPlaceholder, placeholder);
    QCOMPARE(foundCsidl, csidl);
    // The yes-or-no question must agree with the search in every row, or a caller could skip a
    // path that still needs expanding.
    QCOMPARE(containsPlaceholder(path), kind != int(PlaceholderKind::None));
}

// One expansion replaces a single placeholder, the one the search picks, at all its occurrences;
// others stay in the path. "asked" lists the ids the callback must have received, and is empty
// where the host has no part in the answer.
void tst_Placeholders::expandPlaceholder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("targetDir");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QList<int>>("asked");

    const QList<int> askedTarget{int(ValueId::TargetDir)};
    const QByteArray target("C:/Prog");
    QTest::newRow("TargetDir") << "%TargetDir%/bin" << target << "C:/Prog/bin" << askedTarget;
    QTest::newRow("targetdir in lower case") << "%targetdir%/bin" << target << "C:/Prog/bin" << askedTarget;
    QTest::newRow("TargetDir in mixed case") << "%TARGETdir%\\x" << target << "C:/Prog\\x" << askedTarget;
    QTest::newRow("both occurrences, asked once")
        << "%TargetDir%/a;%targetdir%/b" << target << "C:/Prog/a;C:/Prog/b" << askedTarget;
    QTest::newRow("only TargetDir of TargetDir and SourceDir")
        << "%SourceDir%/x;%TargetDir%/y" << target << "%SourceDir%/x;C:/Prog/y" << askedTarget;
    QTest::newRow("empty answer removes the placeholder")
        << "%TargetDir%/bin" << QByteArray() << "/bin" << askedTarget;
    // The length 9 counts "C:/A", the NUL and "junk"; without it the QByteArray would already end
    // at the NUL. All nine bytes reach the callback's answer, so it is the expansion that has to
    // cut it to "C:/A".
    QTest::newRow("answer read up to its NUL")
        << "%TargetDir%/bin" << QByteArray("C:/A\0junk", 9) << "C:/A/bin" << askedTarget;
    // The path comes out as it went in, after one question. An expansion that repeated until no
    // placeholder was left would never end here.
    QTest::newRow("answer holding the placeholder is not expanded again")
        << "%TargetDir%/bin" << QByteArray("%TargetDir%") << "%TargetDir%/bin" << askedTarget;
    QTest::newRow("answer outside ASCII")
        << "%TargetDir%/bin" << QByteArray("C:/Größe") << "C:/Größe/bin" << askedTarget;
    // Plain replacement would give "//bin;/". The answer's separator is dropped only where the
    // path goes on with one; the second occurrence ends the path and keeps its "/".
    QTest::newRow("root as target directory: one separator")
        << "%TargetDir%/bin;%TargetDir%" << QByteArray("/") << "/bin;/" << askedTarget;
    QTest::newRow("drive root as target directory: one separator")
        << "%TargetDir%\\bin" << QByteArray("C:\\") << "C:\\bin" << askedTarget;
    // Dropping the separator here would give "C:.bak", which is no longer a path from the drive's
    // root.
    QTest::newRow("separator kept before anything but a separator")
        << "%TargetDir%.bak" << QByteArray("C:\\") << "C:\\.bak" << askedTarget;
    // Without a setup folder named, the host's program directory; the host is not asked.
    QTest::newRow("SourceDir") << "%SourceDir%/setup.ini" << target << "$APP/setup.ini" << QList<int>{};
    QTest::newRow("both occurrences of APPDATA")
        << "%APPDATA%\\a;%APPDATA%\\b" << target << "{26}\\a;{26}\\b" << QList<int>{};
    QTest::newRow("only SYSTEM of WINDOWS and SYSTEM")
        << "%WINDOWS%\\%SYSTEM%" << target << "%WINDOWS%\\{37}" << QList<int>{};
    QTest::newRow("startmenu in lower case") << "%startmenu%\\App" << target << "{11}\\App" << QList<int>{};
    QTest::newRow("TargetDir row before a special folder")
        << "%APPDATA%\\%TargetDir%" << target << "%APPDATA%\\C:/Prog" << askedTarget;
    // A folder that can't be resolved leaves the path as written. Putting in an empty text instead
    // would give "\\x", a path from the root.
    QTest::newRow("BITBUCKET cannot be resolved")
        << "%BITBUCKET%\\x" << target << "%BITBUCKET%\\x" << QList<int>{};
    QTest::newRow("COMMON_FAVORITES with S untouched")
        << "%COMMON_FAVORITES%\\x" << target << "%COMMON_FAVORITES%\\x" << QList<int>{};
    QTest::newRow("environment variable untouched") << "%TEMP%\\x" << target << "%TEMP%\\x" << QList<int>{};
    QTest::newRow("no percent sign") << "C:/Programme/App" << target << "C:/Programme/App" << QList<int>{};
    QTest::newRow("empty path") << "" << target << "" << QList<int>{};
}

void tst_Placeholders::expandPlaceholder()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, targetDir);
    QFETCH(QString, expected);
    QFETCH(QList<int>, asked);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Must come before the expansion and before resolved(): both look the folders up through these
    // variables.
    useFoldersBelow(root.path());
    targetDirAnswer = targetDir.toStdString();
    valueIdsAsked.clear();

    ::expandPlaceholder(path, &recordingGetValue);

    // resolved() runs after the expansion and creates nothing, so a folder below the fresh root is
    // found only if the expansion made it.
    QCOMPARE(path, resolved(expected));
    QCOMPARE(valueIdsAsked, asked);
}

// "%SourceDir%" is the setup folder zelsetup names in the environment, where it names an
// existing folder given absolutely; otherwise the host's program directory.
void tst_Placeholders::sourceDirIsTheSetupFolder_data()
{
    QTest::addColumn<QString>("answer"); // {root}: an existing folder
    QTest::addColumn<QString>("expected");

    QTest::newRow("the setup folder") << "{root}"
                                      << "{root}/setup.ini";
    // The separator at the end must not be doubled: "{root}//setup.ini" would fail the comparison.
    QTest::newRow("written with a separator at its end") << "{root}/"
                                                         << "{root}/setup.ini";
    QTest::newRow("no answer") << ""
                               << "$APP/setup.ini";
    QTest::newRow("a relative answer") << "setup"
                                       << "$APP/setup.ini";
    QTest::newRow("a folder that is not there") << "{root}/missing"
                                                << "$APP/setup.ini";
    // The path exists, so a check for mere existence would accept it; only a directory counts.
    QTest::newRow("a file") << "{root}/file"
                            << "$APP/setup.ini";
}

void tst_Placeholders::sourceDirIsTheSetupFolder()
{
    QFETCH(QString, answer);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QFile file(root.filePath(QStringLiteral("file")));
    // Opening for writing creates the file, which the row "a file" needs to exist.
    QVERIFY(file.open(QIODevice::WriteOnly));
    qputenv(setupDirectoryVariable, answer.replace(QStringLiteral("{root}"), root.path()).toUtf8());
    // A failing QCOMPARE leaves the function early. The guard removes the variable even then, so
    // that no later test takes this row's folder for the setup folder.
    const auto unnamed = qScopeGuard([] { qunsetenv(setupDirectoryVariable); });
    valueIdsAsked.clear();

    QString path = QStringLiteral("%SourceDir%/setup.ini");
    ::expandPlaceholder(path, &recordingGetValue);

    QCOMPARE(path, resolved(expected.replace(QStringLiteral("{root}"), root.path())));
    QCOMPARE(valueIdsAsked, QList<int>{});
}

// Every special-folder placeholder as a setup author writes it and the folder it names on a
// freedesktop system, as the setup author's reference documents it ("{root}" is the test's
// private HOME and XDG folders); a folder without a counterpart leaves the path as written.
void tst_Placeholders::everyFolderOnAFreedesktopSystem_data()
{
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("folder");

    // A nullptr stands for a folder without a counterpart. It reaches the test as an empty
    // QString, which there means that the path must stay unchanged.
    const struct
    {
        const char *placeholder;
        const char *folder;
    } rows[] = {
        {"%APPDATA%", "{root}/config"},
        {"%BITBUCKET%", nullptr},
        {"%COMMON_ADMINTOOLS%", nullptr},
        {"%COMMON_APPDATA%", "{root}/share"},
        {"%COMMON_DESKTOPDIRECTORY%", nullptr},
        {"%COMMON_DOCUMENTS%", nullptr},
        {"%COMMON_FAVORITE%", nullptr},
        {"%COMMON_MUSIC%", nullptr},
        {"%COMMON_PICTURES%", nullptr},
        {"%COMMON_PROGRAMS%", "{root}/share/applications"},
        {"%COMMON_STARTMENU%", "{root}/share/applications"},
        {"%COMMON_STARTUP%", "{root}/etc/autostart"},
        {"%COMMON_TEMPLATES%", nullptr},
        {"%COMMON_VIDEO%", nullptr},
        {"%DESKTOPDIRECTORY%", "{root}/home/Desktop"},
        {"%FAVORITES%", nullptr},
        {"%LOCAL_APPDATA%", "{root}/data"},
        {"%MYMUSIC%", "{root}/home/Music"},
        {"%MYPICTURES%", "{root}/home/Pictures"},
        {"%MYVIDEO%", "{root}/home/Videos"},
        {"%PROGRAM_FILES%", "/opt"},
        {"%PROGRAM_FILESX86%", "/opt"},
        {"%STARTMENU%", "{root}/data/applications"},
        {"%STARTUP%", "{root}/config/autostart"},
        {"%SYSTEM%", "/usr/lib"},
        {"%SYSTEMX86%", "/usr/lib"},
        {"%TEMPLATES%", "{root}/home/Templates"},
        {"%WINDOWS%", "/usr"},
    };
    for (const auto &row : rows)
        QTest::newRow(row.placeholder) << QString::fromLatin1(row.placeholder)
                                       << (row.folder ? QString::fromLatin1(row.folder) : QString());
}

void tst_Placeholders::everyFolderOnAFreedesktopSystem()
{
#ifdef Q_OS_WIN
    QSKIP("the shell resolves the special folders on Windows");
#endif
    QFETCH(QString, placeholder);
    QFETCH(QString, folder);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    useFoldersBelow(root.path());
    QString path = placeholder + QStringLiteral("/App");

    ::expandPlaceholder(path, &recordingGetValue);

    // Without a counterpart there is no folder to look for, so the unchanged path is all that is
    // checked.
    if (folder.isEmpty()) {
        QCOMPARE(path, placeholder + QStringLiteral("/App"));
        return;
    }
    folder.replace(QStringLiteral("{root}"), root.path());
    QCOMPARE(path, folder + QStringLiteral("/App"));
    // The right path alone would not show that the folder was made. For rows below "{root}" the
    // directory is new in each run, so only the expansion can have created the folder; "/opt" and
    // the "/usr" folders have to be on the system.
    QVERIFY2(QFileInfo(folder).isDir(), "the folder is there after the expansion");
}

// The macro's main creates a QCoreApplication, which applicationDirPath() needs to resolve "$APP",
// and does so without a display.
QTEST_GUILESS_MAIN(tst_Placeholders)
#include "tst_placeholders.moc"
