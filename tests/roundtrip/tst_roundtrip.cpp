// Randomized round trips through zelsetup: generated payloads and targets, one to three copy
// steps with shortcuts and started programs among them, then success, a failing last step, a
// cancelling signal or a SIGKILL followed by "zelsetup recover", at a random point. A
// rolled-back disk is the disk before; an installed one is the disk before plus exactly what
// the payload says; no backup is left either way.

#include "tmpfsmount.h"
#include "treesnapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using zeltest::Entry;
using zeltest::Field;
using zeltest::Fields;
using zeltest::TreeSnapshot;

// An enumerator's value is its index: featureName() and the known-fault check look up
// featureSwitches[] by it, and Dice::feature() looks up featureOn[]. A new enumerator therefore
// needs its row at the same position in the table. Put elsewhere, it would switch and report
// another feature without any compile error.
enum class Feature {
    NestedDirectories,
    EmptyDirectories,
    HiddenEntries,
    OddNames,
    NewlinesInNames,
    LargeFiles,
    LinksToFiles,
    LinksToDirectories,
    DanglingLinks,
    LoopingLinks,
    ReplacedFiles,
    OtherOwners,
    OtherModes,
    SpecialModeBits,
    FileTimes,
    HardLinks,
    RelativeLinkTexts,
    LinksWhereFilesGo,
    DirectoriesWhereFilesGo,
    FilesWhereDirectoriesGo,
    LinkedDirectories,
    FifosWhereFilesGo,
    Shortcuts,
    StartedPrograms,
    KillInCleanUp,
    KillLeavesTemporaryNames,
    KillBeforeJournalHeader,
    BackupsOnAnotherFileSystem,
};

// One row of the table below. `name` is matched whole by switchFeatures() and is also the text
// under which a failing case lists the features it used.
struct FeatureSwitch
{
    Feature feature;
    const char *name; // as ZEL_ROUNDTRIP_FEATURES names it
    bool on;
    // Printed by initTestCase() after the feature's name when the feature is off; an empty text
    // leaves out the colon as well.
    const char *fault; // what its cases show, for a feature that is off
};

// What the generator makes. A feature that is off is drawn all the same, so that a seed makes
// the same case either way, but not made; ZEL_ROUNDTRIP_FEATURES=name,-name,all switches them
// for one run. Each feature that is off names the fault its cases show today.
const FeatureSwitch featureSwitches[] = {
    {Feature::NestedDirectories, "nested-directories", true, ""},
    {Feature::EmptyDirectories, "empty-directories", true, ""},
    {Feature::HiddenEntries, "hidden-entries", true, ""},
    {Feature::OddNames, "odd-names", true, ""},
    {Feature::NewlinesInNames, "newlines-in-names", true, ""},
    {Feature::LargeFiles, "large-files", true, ""},
    {Feature::LinksToFiles, "links-to-files", true, ""},
    {Feature::LinksToDirectories, "links-to-directories", true, ""},
    {Feature::DanglingLinks, "dangling-links", true, ""},
    {Feature::LoopingLinks, "looping-links", true, ""},
    {Feature::ReplacedFiles, "replaced-files", true, ""},
    {Feature::OtherOwners, "other-owners", true, ""},
    {Feature::OtherModes, "other-modes", true, ""},
    {Feature::SpecialModeBits, "setuid-setgid-sticky", true, ""},
    {Feature::FileTimes, "file-times", true, ""},
    {Feature::HardLinks, "hard-links", true, ""},
    {Feature::RelativeLinkTexts, "relative-link-texts", true, ""},
    {Feature::LinksWhereFilesGo, "links-where-files-go", true, ""},
    {Feature::DirectoriesWhereFilesGo, "directories-where-files-go", true, ""},
    {Feature::FilesWhereDirectoriesGo, "files-where-directories-go", true, ""},
    // The links are root's, in directories of root's: the copy follows them, as the model does.
    {Feature::LinkedDirectories, "linked-directories", true, ""},
    {Feature::FifosWhereFilesGo, "fifos-where-files-go", true, ""},
    {Feature::Shortcuts, "shortcut-steps", true, ""},
    {Feature::StartedPrograms, "start-application-steps", true, ""},
    // Not made but checked, after a SIGKILL: off, a case that shows the fault is counted and
    // named, not failed.
    {Feature::KillInCleanUp, "kill-after-the-last-step", true, ""},
    {Feature::KillLeavesTemporaryNames, "kill-leaves-temporary-names", true, ""},
    {Feature::KillBeforeJournalHeader, "kill-before-the-journal-header", true, ""},
    // The temporary directory on a file system of its own: backups are copies, and a restore
    // sets owner, mode and times again instead of renaming the old file back.
    {Feature::BackupsOnAnotherFileSystem, "backups-on-another-file-system", true, ""},
};
// Counted from the table, not from the enum, so featureOn and m_runFeatures grow along with the
// rows.
constexpr std::size_t featureCount = sizeof featureSwitches / sizeof featureSwitches[0];

// The switches in force for the current data row. They are all false until initTestCase() copies
// the table's defaults in, and roundTrips() sets them afresh at the start of each row, so what one
// row switches does not reach the next.
bool featureOn[featureCount];

// A tmpfs for the temporary directories of the cases that keep their backups apart from the
// target; empty where none could be mounted.
QString otherFileSystem;

// Correct only while the table's rows stand in the order of the enumerators, since the row's own
// `feature` field is not consulted.
const char *featureName(Feature feature)
{
    return featureSwitches[std::size_t(feature)].name;
}

// How a case ends, and so what the disk must look like afterwards.
enum class Ending { Success, FailingLastStep, Cancel, Kill };
struct EndingMode
{
    Ending ending;
    const char *name;
};
// The generator picks a row here by a drawn index, so adding, removing or reordering rows changes
// how existing seeds end, including the seeds kept in roundTrips_data().
const EndingMode endingModes[] = {
    {Ending::Success, "success"},
    {Ending::FailingLastStep, "failing last step"},
    {Ending::Cancel, "cancel by a signal"},
    {Ending::Kill, "SIGKILL, then zelsetup recover"},
};
// Whether this zelsetup has "recover"; without it a SIGKILL case is run as a cancel.
bool recoverAvailable = false;

const int defaultCases = 300;
// Used as one limit for a whole batch of parallel runs, and again for each single "zelsetup
// recover" and for the probe in initTestCase().
const int caseTimeoutMs = 20000;
const int outputLinesShown = 40;
const QString setupDir = QStringLiteral(ZEL_SETUP_DIR);

// A generator of its own, not QRandomGenerator's, so that a seed makes the same case everywhere.
class Dice
{
public:
    // The seed is the whole state. Two Dice with equal seeds give equal numbers as long as they
    // are asked in the same order, so an extra draw put in anywhere shifts all later decisions of
    // the case.
    explicit Dice(quint64 seed) : m_state(seed) {}

    quint64 next()
    {
        // splitmix64
        quint64 z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // The shift leaves 53 bits, as many as a double holds exactly, and the division by 2^53 puts
    // the result in 0 up to but not including 1. So chance(1.0) always hits and chance(0.0) never
    // does; the callers that pass 1.0 rely on it.
    double unit() { return double(next() >> 11) / double(1ULL << 53); }
    bool chance(double p) { return unit() < p; }
    // Both ends are included: between(1, 3) takes next() % 3, which is 0 to 2, and adds 1. `low`
    // must not be above `high`; between(0, -1) would divide by zero.
    int between(int low, int high) { return low + int(next() % quint64(high - low + 1)); }
    // The vector must not be empty, since between(0, -1) has no valid result. What comes back is a
    // reference into the vector, so a caller that passes a temporary has to copy the value within
    // the same statement, as makeCase() does for the signal.
    template <typename T> const T &pick(const std::vector<T> &values)
    {
        return values[std::size_t(between(0, int(values.size()) - 1))];
    }
    // Each draw gives eight bytes, lowest first, and the last draw is cut to what is left: 10
    // bytes take two draws and use two bytes of the second. Taking the bytes out by shifts keeps
    // the contents independent of the machine's byte order. Size 0 draws nothing.
    QByteArray bytes(qsizetype size)
    {
        QByteArray result(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; i += 8) {
            const quint64 value = next();
            for (qsizetype j = 0; j < 8 && i + j < size; ++j)
                result[i + j] = char(value >> (8 * j));
        }
        return result;
    }

    // A chance that a feature gates; drawn whether or not the feature is on.
    bool feature(Feature which, double p)
    {
        // The number is drawn before the switch is looked at, so the switch itself does not move
        // the sequence. A hit on a feature that is off counts as a miss and is not recorded.
        const bool hit = chance(p);
        if (hit && featureOn[std::size_t(which)]) {
            used.insert(featureName(which));
            return true;
        }
        return false;
    }

    // Names of the features that were hit while on; makeCase() copies them into the case for its
    // report. A name here says that the generator chose the feature, not that the choice led to an
    // entry on the disk.
    std::set<QString> used;

private:
    quint64 m_state;
};

// --- The payload as the generator made it ---

struct SourceNode
{
    // `bytes` belongs to a File, `to` to a Link and `children` to a Dir. The text of a link is not
    // kept here but in Generator::m_linkTexts, because the expected outcome depends only on where
    // the link ends.
    enum Kind { File, Dir, Link } kind = File;
    QByteArray bytes;
    QString to; // for a link: the world path it ends at, empty when it ends nowhere
    // Names only, in the order they were added. listedFiles() and walkedSubdirectories() go
    // through this list, so an entry put into the map but not here would be written to the disk
    // and not expected in the target.
    QStringList children;
};
// By world path ("src/s1/a/b"); directories are real, so these paths are canonical.
using SourceTree = std::map<QString, SourceNode>;

// For "src/s1/a" this gives "a", and parentOf() gives "src/s1". The parent of a path with a single
// name, such as "target", is the empty string.
QString nameOf(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

QString parentOf(const QString &path)
{
    return path.section(QLatin1Char('/'), 0, -2);
}

// The file or directory a source entry ends at, following links; nullptr when none.
const SourceNode *resolveSource(const SourceTree &tree, QString path, QString *canonical)
{
    // The count of hops bounds the walk should links ever lead in a circle. The generator's own
    // loops do not get that far: both of their links have an empty `to` and end the walk at the
    // first one.
    for (int hops = 0; hops < 40; ++hops) {
        const auto it = tree.find(path);
        if (it == tree.end())
            return nullptr;
        if (it->second.kind != SourceNode::Link) {
            // `canonical` is written only when something was found, so a caller may read it only
            // after checking the returned node.
            if (canonical)
                *canonical = path;
            return &it->second;
        }
        if (it->second.to.isEmpty())
            return nullptr;
        path = it->second.to;
    }
    return nullptr;
}

// Knows just the two patterns that copyStep() draws. Anything but "*" is treated as "*.*", which
// wants a dot somewhere in the name: "lib.so" matches and "Makefile" does not. A third pattern
// needs a case of its own here.
bool matches(const QString &name, const QString &pattern)
{
    return pattern == QLatin1String("*") || name.contains(QLatin1Char('.'));
}

// The files of a source directory that a copy step copies: not hidden, ending at a file.
std::vector<std::pair<QString, QByteArray>> listedFiles(const SourceTree &tree, const QString &dir,
                                                        const QString &pattern)
{
    std::vector<std::pair<QString, QByteArray>> files;
    // The name tested is the one in the directory, while kind and contents come from where a link
    // ends. A link "a" to a hidden file is therefore listed as "a" with the hidden file's bytes,
    // and a dangling or looping link is left out.
    for (const QString &name : tree.at(dir).children) {
        const SourceNode *node = resolveSource(tree, dir + QLatin1Char('/') + name, nullptr);
        if (!name.startsWith(QLatin1Char('.')) && node && node->kind == SourceNode::File &&
            matches(name, pattern))
            files.emplace_back(name, node->bytes);
    }
    return files;
}

// The subdirectories it enters: not hidden, ending at a directory that is not on the walk's path.
std::vector<std::pair<QString, QString>> walkedSubdirectories(const SourceTree &tree, const QString &dir,
                                                              const QStringList &walkPath)
{
    std::vector<std::pair<QString, QString>> result;
    // Comparing canonical paths is what ends the recursion: a link src/s1/a/x to src/s1 resolves
    // to "src/s1", which the walk has already entered, and is skipped. A link to a directory
    // beside the path is entered, so that directory's files are expected a second time below the
    // link's name.
    for (const QString &name : tree.at(dir).children) {
        QString canonical;
        const SourceNode *node = resolveSource(tree, dir + QLatin1Char('/') + name, &canonical);
        if (!name.startsWith(QLatin1Char('.')) && node && node->kind == SourceNode::Dir &&
            !walkPath.contains(canonical))
            result.emplace_back(name, canonical);
    }
    return result;
}

// --- Steps ---

// One step of a case's setup description, as the generator drew it.
struct CaseStep
{
    // Start and the two Missing kinds use none of the fields below. The Missing kinds are bound to
    // fail, and generate() puts them last.
    enum Kind { Copy, Shortcut, Start, MissingSource, MissingProgram } kind = Copy;
    QString source;    // Copy: the source directory's world path; Shortcut: the linked file's
    QString pattern;   // Copy
    QString targetSub; // Copy: below the target, "" or "/a/b"; Shortcut: the shortcut's name
    QStringList options;
};

// Several options become one parameter, as in "recursive&ask"; no options give an empty one.
QString optionsText(const QStringList &options)
{
    return options.join(QLatin1Char('&'));
}

// --- One case ---

struct Case
{
    // A case is filled in by makeCase() and only read afterwards. The order there matters: the
    // generated disk and the setup description come first, then `before`, then the signal, whose
    // place is worked out from `before`.
    quint64 seed = 0;
    QString dir; // holds w (the world: src, target, outside), tmp and run
    SourceTree source;
    std::vector<CaseStep> steps;
    QString answer; // --answer: without one, a question would cancel the run
    // Points into endingModes and is null until Generator::generate() has run.
    const EndingMode *ending = nullptr;
    // Set for the Cancel and Kill endings. With any other ending it stays 0 and the run goes
    // undisturbed.
    int signal = 0; // sent when the output reaches signalAtLine; 0: none
    int signalAtLine = 0;
    std::set<QString> features;
    TreeSnapshot before;
    QString setupFile;
    // Failures while the disk was written. They do not stop the generation; checkCase() starts its
    // list of problems with them, so such a case fails even when zelsetup behaved as expected.
    QStringList generationErrors;

    // World paths such as "src/s1/a" are relative to this folder. The temporary directory and the
    // setup description lie outside it, so they are no part of the tree that is compared.
    QString world() const { return dir + QStringLiteral("/w"); }
    QString abs(const QString &worldPath) const { return world() + QLatin1Char('/') + worldPath; }
    QString temp; // the temporary directory when it is on another file system
    QString tempDir() const { return temp.isEmpty() ? dir + QStringLiteral("/tmp") : temp; }
};

// --- Writing the generated disk ---

class DiskWriter
{
public:
    // Keeps a reference, so the Case must outlive the writer. Failures go to the case's
    // generationErrors and nothing is thrown or returned, which lets callers write one entry after
    // another without checks.
    explicit DiskWriter(Case &c) : m_case(c) {}

    void file(const QString &worldPath, const QByteArray &bytes)
    {
        QFile out(m_case.abs(worldPath));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            fail(worldPath, out.errorString());
    }
    void dir(const QString &worldPath)
    {
        if (!QDir().mkpath(m_case.abs(worldPath)))
            fail(worldPath, QStringLiteral("mkpath failed"));
    }
    // The text is stored byte for byte and not checked against the disk, so a link may be made
    // before its target exists or without one.
    void link(const QByteArray &text, const QString &worldPath)
    {
        if (::symlink(text.constData(), QFile::encodeName(m_case.abs(worldPath)).constData()) != 0)
            fail(worldPath, QStringLiteral("symlink failed"));
    }
    void fifo(const QString &worldPath)
    {
        if (::mkfifo(QFile::encodeName(m_case.abs(worldPath)).constData(), 0644) != 0)
            fail(worldPath, QStringLiteral("mkfifo failed"));
    }
    void hardLink(const QString &existing, const QString &worldPath)
    {
        if (::link(QFile::encodeName(m_case.abs(existing)).constData(),
                   QFile::encodeName(m_case.abs(worldPath)).constData()) != 0)
            fail(worldPath, QStringLiteral("link failed"));
    }
    // Acts on a link itself, where mode() would follow it.
    void owner(const QString &worldPath, uid_t uid, gid_t gid)
    {
        if (::lchown(QFile::encodeName(m_case.abs(worldPath)).constData(), uid, gid) != 0)
            fail(worldPath, QStringLiteral("lchown failed"));
    }
    // Follows links, so it belongs on regular files; the generator uses it right after file() has
    // written the same path.
    void mode(const QString &worldPath, mode_t mode)
    {
        if (::chmod(QFile::encodeName(m_case.abs(worldPath)).constData(), mode) != 0)
            fail(worldPath, QStringLiteral("chmod failed"));
    }
    // Sets access and modification time to the same value and does not follow a link. The
    // nanoseconds must stay below 1000000000 or the call fails.
    void time(const QString &worldPath, qint64 seconds, long nanoseconds)
    {
        const timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
        if (::utimensat(AT_FDCWD, QFile::encodeName(m_case.abs(worldPath)).constData(), times,
                        AT_SYMLINK_NOFOLLOW) != 0)
            fail(worldPath, QStringLiteral("utimensat failed"));
    }
    // What stands at a world path, links not followed: 'd', 'f', 'l', 'o'ther or 0 for nothing.
    char kind(const QString &worldPath) const
    {
        struct stat info;
        // The 0 doubles as false, so `if (kind(path))` asks whether anything stands there. A
        // dangling link counts as something, because lstat looks at the link itself.
        if (::lstat(QFile::encodeName(m_case.abs(worldPath)).constData(), &info) != 0)
            return 0;
        return S_ISDIR(info.st_mode) ? 'd' : S_ISREG(info.st_mode) ? 'f' : S_ISLNK(info.st_mode) ? 'l' : 'o';
    }
    // Whether a world path is a directory, links followed, as the copy pass sees it.
    bool isDir(const QString &worldPath) const { return QFileInfo(m_case.abs(worldPath)).isDir(); }

private:
    void fail(const QString &worldPath, const QString &why)
    {
        m_case.generationErrors.append(zeltest::printable(worldPath) + QStringLiteral(": ") + why);
    }
    Case &m_case;
};

// --- Generation ---

const std::vector<QString> plainNames{"a",   "b",   "readme.txt", "lib.so", "data.bin", "Setup.ini",
                                      "doc", "bin", "x.y.z",      "c",      "Makefile", "index.html"};
// Some of these look like placeholders or wildcards, such as "%TargetDir%" and "*star". Inside a
// source directory they are reached through the step's pattern and so do not appear in a
// parameter. pick() depends on the size and order of the list, so an edit here changes the cases
// of existing seeds.
const std::vector<QString> oddNames{"with blank", "trailing blank ", "it's",        "say \"hi\"",
                                    "100%",       "%TargetDir%",     "%1%2",        "äöü.txt",
                                    "日本語",     "Ελληνικά",        "back\\slash", "semi;colon",
                                    "tab\tstop",  "*star",           "?mark",       "[set]"};
const std::vector<QString> newlineNames{"line\nbreak", "\nleading", "trailing\n"};
// "lib/sub" makes a step's target two levels deep with nothing else creating the level between,
// which tests the making of several missing directories at once.
const std::vector<QString> subdirectoryNames{"app", "Program Files", "ümlaut dir", "a%b", "it's", "lib/sub"};

// Later draws win over earlier ones: a newline name replaces an odd one, which replaces a plain
// one. The dot for a hidden entry comes after all of them, so it can stand in front of any name.
QString freshName(Dice &dice, const QStringList &taken, bool hidden)
{
    QString name = dice.pick(plainNames);
    if (dice.feature(Feature::OddNames, 0.3))
        name = dice.pick(oddNames);
    if (dice.feature(Feature::NewlinesInNames, 0.04))
        name = dice.pick(newlineNames);
    if (hidden)
        name.prepend(QLatin1Char('.'));
    // Numbering starts at 2 and always adds to the first name: if "a" and "a~2" are taken, the
    // result is "a~3". Names must be unique within a directory because they are part of the keys
    // of the source map.
    const QString base = name;
    for (int i = 2; taken.contains(name); ++i)
        name = base + QLatin1Char('~') + QString::number(i);
    return name;
}

class Generator
{
public:
    Generator(Case &c, Dice &dice) : m_case(c), m_dice(dice), m_disk(c) {}

    // Works in a fixed order. The copy steps build the payload in memory, populateTarget() needs
    // that payload to know which target paths the steps reach, and the shortcuts choose their
    // files from it. The payload itself goes to the disk last, when no step adds to it any more.
    void generate()
    {
        m_case.source[QStringLiteral("src")] = SourceNode{SourceNode::Dir, {}, {}, {}};
        m_disk.dir(QStringLiteral("src"));
        m_disk.dir(QStringLiteral("target"));
        m_disk.dir(QStringLiteral("outside"));
        const int copySteps = m_dice.between(1, 3);
        std::vector<CaseStep> steps;
        for (int i = 1; i <= copySteps; ++i)
            steps.push_back(copyStep(i));
        populateTarget(steps);
        const bool shortcuts = m_dice.feature(Feature::Shortcuts, 0.35);
        // Drawn even when no shortcuts are wanted, so that the decision above does not shift the
        // draws that follow.
        const int shortcutCount = m_dice.between(1, 2);
        for (int i = 1; shortcuts && i <= shortcutCount; ++i)
            steps.push_back(shortcutStep(i));
        if (m_dice.feature(Feature::StartedPrograms, 0.25))
            steps.push_back(CaseStep{CaseStep::Start, {}, {}, {}, {}});
        // Any order, as a setup author writes it.
        for (std::size_t i = steps.size(); i > 1; --i)
            std::swap(steps[i - 1], steps[std::size_t(m_dice.between(0, int(i) - 1))]);
        m_case.ending = &endingModes[m_dice.between(0, int(std::size(endingModes)) - 1)];
        // Added after the shuffle, so the failure comes last and the steps before it have made
        // changes that must be undone.
        if (m_case.ending->ending == Ending::FailingLastStep)
            steps.push_back(CaseStep{
                m_dice.chance(0.5) ? CaseStep::MissingSource : CaseStep::MissingProgram, {}, {}, {}, {}});
        m_case.steps = steps;
        const std::vector<QString> answers{"yes", "yes-to-all", "no", "no-to-all"};
        m_case.answer = m_dice.pick(answers);
        writeSource();
    }

private:
    // Does two things: returns the step and adds its source directory to the case's payload. Each
    // step gets a directory of its own, src/s1 to src/s3, but two steps may draw the same target,
    // so that a later one meets files an earlier one has just copied.
    CaseStep copyStep(int index)
    {
        CaseStep step;
        step.kind = CaseStep::Copy;
        step.source = QStringLiteral("src/s%1").arg(index);
        step.pattern = m_dice.chance(0.15) ? QStringLiteral("*.*") : QStringLiteral("*");
        if (m_dice.chance(0.5))
            step.targetSub = QLatin1Char('/') + m_dice.pick(subdirectoryNames);
        for (const char *option : {"recursive", "leave", "ask", "noemptydir", "ignoreerr"}) {
            // "recursive" is drawn more often than the rest, because without it a step copies
            // nothing from below the top level of its source.
            const double p = QByteArray(option) == "recursive" ? 0.75 : 0.25;
            if (m_dice.chance(p))
                step.options.append(QString::fromLatin1(option));
        }
        m_case.source[QStringLiteral("src")].children.append(nameOf(step.source));
        m_case.source[step.source] = SourceNode{SourceNode::Dir, {}, {}, {}};
        sourceDirectory(step.source, 0);
        // Must follow sourceDirectory(), since the links choose their targets among the files and
        // directories that are already there.
        sourceLinks(step.source);
        return step;
    }

    void sourceDirectory(const QString &path, int depth)
    {
        // The top level gets 1 to 6 entries and so is never empty; a directory below it gets 0 to
        // 4.
        const int count = m_dice.between(depth == 0 ? 1 : 0, depth == 0 ? 6 : 4);
        const bool empty = count == 0;
        if (empty && !featureOn[std::size_t(Feature::EmptyDirectories)]) {
            // An empty directory is not wanted: one file in it.
            addSourceFile(path, false);
            return;
        }
        // The chance of 1.0 is sure to hit; the call is made to record the feature as used.
        if (empty)
            m_dice.feature(Feature::EmptyDirectories, 1.0);
        for (int i = 0; i < count; ++i) {
            const bool directory = m_dice.chance(0.35);
            const bool hidden = m_dice.feature(Feature::HiddenEntries, 0.1);
            const bool nested = depth >= 1 ? m_dice.feature(Feature::NestedDirectories, 1.0) : true;
            // Directories are made down to three levels below the step's source directory. An
            // entry that was to be a directory but lies too deep, or is not allowed to nest,
            // becomes a file instead, so the number of entries stays as drawn.
            if (directory && depth < 3 && nested) {
                const QString name = freshName(m_dice, m_case.source[path].children, hidden);
                const QString child = path + QLatin1Char('/') + name;
                m_case.source[path].children.append(name);
                m_case.source[child] = SourceNode{SourceNode::Dir, {}, {}, {}};
                sourceDirectory(child, depth + 1);
            } else {
                addSourceFile(path, hidden);
            }
        }
    }

    void addSourceFile(const QString &dir, bool hidden)
    {
        const QString name = freshName(m_dice, m_case.source[dir].children, hidden);
        // The thresholds are cumulative: 45 % of the files have up to 64 bytes, empty ones
        // included, the next 35 % up to 8 KiB, the next 18 % up to 300 KiB, and the last 2 %
        // between 1 and 3 MiB.
        const double size = m_dice.unit();
        qsizetype bytes = size < 0.45   ? m_dice.between(0, 64)
                          : size < 0.8  ? m_dice.between(65, 8192)
                          : size < 0.98 ? m_dice.between(8193, 300 * 1024)
                                        : m_dice.between(1024 * 1024, 3 * 1024 * 1024);
        // The first condition keeps smaller files from drawing here. With large files switched
        // off, a file drawn at 2 MiB is cut down to 300 KiB.
        if (bytes > 300 * 1024 && !m_dice.feature(Feature::LargeFiles, 1.0))
            bytes = 300 * 1024;
        m_case.source[dir].children.append(name);
        m_case.source[dir + QLatin1Char('/') + name] =
            SourceNode{SourceNode::File, m_dice.bytes(bytes), {}, {}};
    }

    // A relative text starts from the directory that holds the link: a link src/s1/a/x to
    // src/s1/b/f gets "../b/f". Both paths need not exist yet, as the text is worked out from the
    // names.
    QByteArray linkTextTo(const QString &linkPath, const QString &to, bool relative) const
    {
        if (relative)
            return QFile::encodeName(QDir(m_case.abs(parentOf(linkPath))).relativeFilePath(m_case.abs(to)));
        return QFile::encodeName(m_case.abs(to));
    }

    // `to` and `text` describe the same link for two readers: the model follows `to`, the disk
    // gets `text`. They have to agree, and an empty `to` means that the text leads nowhere.
    void addSourceLink(const QString &dir, const QString &name, const QString &to, const QByteArray &text)
    {
        const QString path = dir + QLatin1Char('/') + name;
        m_case.source[dir].children.append(name);
        m_case.source[path] = SourceNode{SourceNode::Link, {}, to, {}};
        m_linkTexts[path] = text;
    }

    void sourceLinks(const QString &root)
    {
        QStringList files;
        QStringList dirs;
        // Files and directories are collected before the first link is added, so a link never
        // points to another link and one hop is enough to reach its end. The slash after `root`
        // keeps a neighbour like src/s10 from counting as part of src/s1.
        for (const auto &[path, node] : m_case.source) {
            if (!path.startsWith(root + QLatin1Char('/')) && path != root)
                continue;
            if (node.kind == SourceNode::File)
                files.append(path);
            else if (node.kind == SourceNode::Dir)
                dirs.append(path);
        }
        int directoryLinks = 0;
        for (const QString &dir : std::as_const(dirs)) {
            const bool relative = m_dice.chance(0.5);
            if (m_dice.feature(Feature::LinksToFiles, 0.25) && !files.isEmpty()) {
                const QString to = files[m_dice.between(0, int(files.size()) - 1)];
                const QString name = freshName(m_dice, m_case.source[dir].children, false);
                addSourceLink(dir, name, to, linkTextTo(dir + QLatin1Char('/') + name, to, relative));
            }
            // At most two for each step's source, because a recursive copy walks a linked
            // directory's contents again, and links within those contents multiply the paths
            // further.
            if (m_dice.feature(Feature::LinksToDirectories, 0.12) && directoryLinks < 2) {
                ++directoryLinks;
                const QString to = dirs[m_dice.between(0, int(dirs.size()) - 1)];
                const QString name = freshName(m_dice, m_case.source[dir].children, false);
                addSourceLink(dir, name, to, linkTextTo(dir + QLatin1Char('/') + name, to, relative));
            }
            if (m_dice.feature(Feature::DanglingLinks, 0.1)) {
                const QString name = freshName(m_dice, m_case.source[dir].children, false);
                // A relative text with no directory part, so the system looks for it beside the
                // link. No generated name begins with "no such", and so nothing is found there.
                addSourceLink(dir, name, QString(), "no such " + QFile::encodeName(name));
            }
            // Two links that name each other: "a" leads to "loop a" and "loop a" back to "a". Both
            // are stored with an empty `to`, so the model treats them like dangling links and
            // copies neither.
            if (m_dice.feature(Feature::LoopingLinks, 0.06)) {
                const QString first = freshName(m_dice, m_case.source[dir].children, false);
                addSourceLink(dir, first, QString(), "loop " + QFile::encodeName(first));
                addSourceLink(dir, QStringLiteral("loop ") + first, QString(), QFile::encodeName(first));
            }
        }
    }

    void writeSource()
    {
        // The map is sorted by path and a directory's path is the beginning of its children's, so
        // "src/s1" comes before "src/s1/a" and each directory exists by the time something is put
        // into it.
        for (const auto &[path, node] : m_case.source) {
            switch (node.kind) {
            case SourceNode::Dir:
                m_disk.dir(path);
                break;
            case SourceNode::File:
                m_disk.file(path, node.bytes);
                break;
            case SourceNode::Link:
                m_disk.link(m_linkTexts.at(path), path);
                break;
            }
        }
    }

    // The target paths a copy step reaches, directories and files, as named (links not resolved).
    void reachedPaths(const CaseStep &step, const QString &dir, const QString &target,
                      const QStringList &walkPath, QStringList &dirs, QStringList &files) const
    {
        // Walks with the same helpers as Model::copyLevel(), so both agree on which entries a step
        // copies. The target directory is listed even where the run would not make it, for
        // instance an empty one under "noemptydir".
        if (step.options.contains(QStringLiteral("recursive"))) {
            for (const auto &[name, canonical] : walkedSubdirectories(m_case.source, dir, walkPath))
                reachedPaths(step, canonical, target + QLatin1Char('/') + name,
                             walkPath + QStringList{canonical}, dirs, files);
        }
        dirs.append(target);
        for (const auto &file : listedFiles(m_case.source, dir, step.pattern))
            files.append(target + QLatin1Char('/') + file.first);
    }

    // What already stands in the target: part of what the payload brings, with other contents,
    // owners, modes and times, hard links, links and other kinds of entry in the way.
    void populateTarget(const std::vector<CaseStep> &steps)
    {
        QStringList dirs;
        QStringList files;
        for (const CaseStep &step : steps)
            reachedPaths(step, step.source, QStringLiteral("target") + step.targetSub, {step.source}, dirs,
                         files);
        // Two steps can reach the same path when they share a target. Without this, such a path
        // would get two chances at having something in its way.
        dirs.removeDuplicates();
        files.removeDuplicates();
        // Fewer slashes first, so a parent is settled before its children. If a file was put in
        // the parent's place, the isDir() test below passes over everything beneath it.
        std::sort(dirs.begin(), dirs.end(), [](const QString &a, const QString &b) {
            return a.count(QLatin1Char('/')) < b.count(QLatin1Char('/'));
        });
        for (const QString &dir : std::as_const(dirs)) {
            // The parent must already be a directory here, so a path like target/lib/sub is left
            // alone while target/lib is missing. The loop over the files can still create it, as
            // the parent of a file.
            if (dir == QLatin1String("target") || m_disk.kind(dir) || !m_disk.isDir(parentOf(dir)))
                continue;
            if (m_dice.feature(Feature::FilesWhereDirectoriesGo, 0.03)) {
                m_disk.file(dir, "a file where a directory goes\n");
            } else if (m_dice.feature(Feature::LinkedDirectories, 0.05)) {
                const QString to = QStringLiteral("outside/linked %1").arg(++m_outside);
                m_disk.dir(to);
                // A file the payload does not own. It shows whether a step that writes through the
                // link, or its roll-back, touches anything else in the linked directory.
                m_disk.file(to + QStringLiteral("/own file"), m_dice.bytes(m_dice.between(0, 100)));
                m_disk.link(linkTextTo(dir, to, m_dice.feature(Feature::RelativeLinkTexts, 0.5)), dir);
            } else if (m_dice.chance(0.5)) {
                m_disk.dir(dir);
            }
        }
        for (const QString &file : std::as_const(files)) {
            // Drawn for each file before the test, so the number of draws does not depend on the
            // state of the disk. When it misses, a file whose parent is absent is left out and the
            // run has to make that directory itself.
            const bool parentMade = m_dice.chance(0.5);
            if (m_disk.kind(file) || !(m_disk.isDir(parentOf(file)) || parentMade))
                continue;
            if (!m_disk.isDir(parentOf(file))) {
                // mkpath fails where a file or a dangling link stands in the place of one of the
                // parents. Nothing can be put below it then, and this is no error of the
                // generation.
                if (!QDir().mkpath(m_case.abs(parentOf(file))))
                    continue;
            }
            // At most one of these is put in the way. When none hits, the path stays free and the
            // copy makes a new file there.
            if (m_dice.feature(Feature::DirectoriesWhereFilesGo, 0.03)) {
                m_disk.dir(file);
                m_disk.file(file + QStringLiteral("/inside"), "in a directory where a file goes\n");
            } else if (m_dice.feature(Feature::FifosWhereFilesGo, 0.03)) {
                m_disk.fifo(file);
            } else if (m_dice.feature(Feature::LinksWhereFilesGo, 0.07)) {
                linkWhereFileGoes(file);
            } else if (m_dice.feature(Feature::ReplacedFiles, 0.45)) {
                existingFile(file);
            }
        }
        // Entries of the target's own that no step reaches.
        for (int i = m_dice.between(0, 3); i > 0; --i)
            existingFile(QStringLiteral("target/own %1").arg(i));
        if (m_dice.feature(Feature::EmptyDirectories, 0.3))
            m_disk.dir(QStringLiteral("target/own empty directory"));
        if (m_dice.feature(Feature::HiddenEntries, 0.3))
            existingFile(QStringLiteral("target/.own hidden"));
    }

    // The model replaces the link itself, never what it leads to. The file in "outside" must
    // therefore be unchanged after an installation as well as after a roll-back.
    void linkWhereFileGoes(const QString &path)
    {
        const bool relative = m_dice.feature(Feature::RelativeLinkTexts, 0.5);
        const bool dangling = m_dice.feature(Feature::DanglingLinks, 0.3);
        const QString to = QStringLiteral("outside/file %1").arg(++m_outside);
        if (!dangling)
            m_disk.file(to, m_dice.bytes(m_dice.between(0, 200)));
        m_disk.link(linkTextTo(path, to, relative), path);
    }

    // The order of the calls matters. A change of owner can clear the setuid and setgid bits, so
    // owner() comes before mode(), and writing contents sets the modification time, so time()
    // comes last. The hard link shares the inode and gets the same owner, mode and times.
    void existingFile(const QString &path)
    {
        m_disk.file(path, m_dice.bytes(m_dice.between(0, 3000)));
        const std::vector<uid_t> ids{1000, 4242, 65534};
        const uid_t uid = m_dice.pick(ids);
        const gid_t gid = m_dice.pick(ids);
        // The feature is drawn before the user is checked, so a seed gives the same sequence with
        // and without root; only root may give files away.
        if (m_dice.feature(Feature::OtherOwners, 0.5) && ::geteuid() == 0)
            m_disk.owner(path, uid, gid);
        const std::vector<mode_t> modes{0444, 0600, 0640, 0700, 0755, 0664, 0400, 0000};
        const mode_t mode = m_dice.pick(modes);
        if (m_dice.feature(Feature::OtherModes, 0.5))
            m_disk.mode(path, mode);
        const std::vector<mode_t> specialModes{04755, 02755, 06755, 01644, 04711};
        // Replaces the mode that may have been set just above, because chmod sets all the bits at
        // once.
        const mode_t special = m_dice.pick(specialModes);
        if (m_dice.feature(Feature::SpecialModeBits, 0.2))
            m_disk.mode(path, special);
        const bool inOutside = m_dice.chance(0.5);
        if (m_dice.feature(Feature::HardLinks, 0.15))
            m_disk.hardLink(path, inOutside ? QStringLiteral("outside/hard link %1").arg(++m_outside)
                                            : QStringLiteral("target/hard link %1").arg(++m_outside));
        const qint64 seconds = 978307200 + qint64(m_dice.next() % 630720000);
        const long nanoseconds = long(m_dice.next() % 1000000000);
        if (m_dice.feature(Feature::FileTimes, 0.8))
            m_disk.time(path, seconds, nanoseconds);
    }

    // Unlike a copy step, this one prepares its own place in the target, and it runs after
    // populateTarget(). The name in `targetSub` has no suffix; the entry that the test prepares
    // and expects is "target/shortcut 1.lnk".
    CaseStep shortcutStep(int index)
    {
        CaseStep step;
        step.kind = CaseStep::Shortcut;
        step.targetSub = QStringLiteral("shortcut %1").arg(index);
        // A file of the payload, which stands before the installation.
        QStringList candidates;
        for (const auto &[path, node] : m_case.source) {
            // A placeholder in the path would be expanded.
            if (node.kind == SourceNode::File && !path.contains(QLatin1Char('%')))
                candidates.append(path);
        }
        // Happens when each file of the payload has a '%' in its path. The replacement is written
        // at once and lies in "outside", since writeSource() handles only what is in the payload
        // map.
        if (candidates.isEmpty()) {
            candidates.append(QStringLiteral("outside/shortcut source %1").arg(++m_outside));
            m_disk.file(candidates.first(), "linked to\n");
        }
        step.source = candidates[m_dice.between(0, int(candidates.size()) - 1)];
        for (const char *option : {"leave", "ask", "ignoreerr"}) {
            if (m_dice.chance(0.25))
                step.options.append(QString::fromLatin1(option));
        }
        const QString shortcut = QStringLiteral("target/") + step.targetSub + QStringLiteral(".lnk");
        // One draw decides between three states: below 0.3 a file stands where the shortcut goes,
        // from 0.3 to below 0.45 a link, and otherwise nothing.
        const double before = m_dice.unit();
        if (before < 0.3)
            existingFile(shortcut);
        else if (before < 0.45 && m_dice.feature(Feature::LinksWhereFilesGo, 1.0))
            linkWhereFileGoes(shortcut);
        return step;
    }

    Case &m_case;
    Dice &m_dice;
    DiskWriter m_disk;
    std::map<QString, QByteArray> m_linkTexts;
    // One counter for everything put into "outside" and for the hard links in the target, raised
    // before each use. It keeps names unique within a case, where a repeated one would overwrite a
    // file or make link() fail.
    int m_outside = 0;
};

// --- The expected outcome ---

// What the run must leave: the disk before with every change the steps make, and which paths
// those are. It walks the payload as the copy pass does and follows the target's links by
// their texts, so a file written through a linked directory lands where the link leads.
class Model
{
public:
    // Starts from a copy of the snapshot taken before the run, so the case itself is not changed
    // and a second Model for the same case gives the same result. makeCase() and checkCase() each
    // build one.
    Model(const Case &c) : m_case(c), m_tree(c.before) {}

    // Runs the case's steps; the index of the step that fails, which rolls the whole run back,
    // or -1 when all of them succeed.
    int run()
    {
        // Stops at the first failing step and undoes nothing. After a result other than -1, tree()
        // holds a half-done installation; checkCase() then compares the disk with `before` and not
        // with this tree.
        for (std::size_t i = 0; i < m_case.steps.size(); ++i) {
            const CaseStep &step = m_case.steps[i];
            bool ok = true;
            switch (step.kind) {
            case CaseStep::Copy:
                ok = copyLevel(step, step.source, QStringLiteral("target") + step.targetSub, {step.source});
                break;
            case CaseStep::Shortcut:
                ok = shortcut(step);
                break;
            case CaseStep::Start:
                break;
            case CaseStep::MissingSource:
            case CaseStep::MissingProgram:
                ok = false;
                break;
            }
            if (!ok)
                return int(i);
        }
        return -1;
    }

    const TreeSnapshot &tree() const { return m_tree; }
    const QSet<QString> &made() const { return m_made; }

private:
    // Missing means that the rest of the path can be created. Blocked means that something other
    // than a directory is in the way, or a link that does not end at a directory, and then the
    // copy fails.
    enum class Reach { Directory, Missing, Blocked };
    struct Resolved
    {
        Reach reach;
        QString path;     // the directory reached, or the first missing one
        QStringList rest; // the names below a missing directory
    };

    // Where a link's text leads, as a world path; empty when it leaves the world.
    QString linkTarget(const QString &link, const QByteArray &text) const
    {
        // The '..' parts are removed by text. For a link at target/app with the text
        // "../outside/linked 1", the joined path cleans up to outside/linked 1 below the world.
        const QString resolved =
            text.startsWith('/')
                ? QDir::cleanPath(QFile::decodeName(text))
                : QDir::cleanPath(m_case.abs(parentOf(link)) + QLatin1Char('/') + QFile::decodeName(text));
        if (!resolved.startsWith(m_case.world() + QLatin1Char('/')))
            return QString();
        return resolved.mid(m_case.world().size() + 1);
    }

    // Goes down one name at a time from the top of the world. `current` is the real place reached
    // so far, so names after a linked directory are looked up where the link leads, not below the
    // link.
    Resolved resolve(const QString &path, int depth = 0) const
    {
        const QStringList names = path.split(QLatin1Char('/'));
        QString current;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString next = current.isEmpty() ? names[i] : current + QLatin1Char('/') + names[i];
            if (!m_tree.contains(next))
                return Resolved{Reach::Missing, next, names.mid(i + 1)};
            const Entry entry = m_tree.value(next);
            if (entry.type == QLatin1String("link")) {
                const QString to = linkTarget(next, entry.linkText);
                // The limit on depth ends the recursion for links in the target that lead back to
                // themselves.
                if (to.isEmpty() || depth > 40)
                    return Resolved{Reach::Blocked, next, {}};
                const Resolved through = resolve(to, depth + 1);
                // A link to a missing place counts as Blocked, not Missing: a directory cannot be
                // made under the link's name while the link stands there.
                if (through.reach != Reach::Directory)
                    return Resolved{Reach::Blocked, next, {}};
                current = through.path;
            } else if (entry.type == QLatin1String("dir")) {
                current = next;
            } else {
                return Resolved{Reach::Blocked, next, {}};
            }
        }
        return Resolved{Reach::Directory, current, {}};
    }

    void makeDirectory(const QString &path)
    {
        m_tree.insert(path, zeltest::dirEntry());
        m_made.insert(path);
        const QString parent = parentOf(path);
        // The ".." of a new directory is one more link to its parent. The parent is not itself
        // added to m_made, so if it stood there before, checkCase() compares it with
        // everythingKept and its link count has to be right.
        if (m_tree.contains(parent)) {
            Entry entry = m_tree.value(parent);
            ++entry.linkCount;
            m_tree.insert(parent, entry);
        }
    }

    // The answer to a question whether to replace, with the plug-in's answer for all.
    bool answerReplace(int &forAll) const
    {
        // 0 means that no answer for all has been given yet, 1 yes to all and -1 no to all. "yes"
        // and "yes-to-all" both begin with "yes", so the last line is right for all four answers.
        if (forAll != 0)
            return forAll > 0;
        const QString &answer = m_case.answer;
        if (answer == QLatin1String("yes-to-all"))
            forAll = 1;
        if (answer == QLatin1String("no-to-all"))
            forAll = -1;
        return answer.startsWith(QLatin1String("yes"));
    }

    // The order of the tests is the order of precedence: a free path is written without a
    // question, "leave" wins over "ask", and without either the old entry is replaced. With
    // "leave&ask" an existing file stays and nobody is asked. A dangling link counts as existing.
    bool decideWrite(const QString &path, const QStringList &options, int &forAll) const
    {
        if (!m_tree.contains(path))
            return true;
        if (options.contains(QStringLiteral("leave")))
            return false;
        if (!options.contains(QStringLiteral("ask")))
            return true;
        return answerReplace(forAll);
    }

    // Puts entry at path in place of what stood there; false when what stood there cannot be
    // replaced by a file (a directory, a FIFO).
    bool replace(const QString &path, const Entry &entry)
    {
        // `old` is a copy, so its list of partners can be walked while the tree is changed. If the
        // file had one other name, that name goes from link count 2 to 1 and no longer lists this
        // path. The partner is not added to m_made, so the rest of it must be as before.
        if (m_tree.contains(path)) {
            const Entry old = m_tree.value(path);
            if (old.type != QLatin1String("file") && old.type != QLatin1String("link"))
                return false;
            // The other names of the old inode keep its contents, with one link less.
            for (const QString &other : old.sharedWith) {
                Entry partner = m_tree.value(other);
                --partner.linkCount;
                partner.sharedWith.removeOne(path);
                m_tree.insert(other, partner);
            }
        }
        m_tree.insert(path, entry);
        m_made.insert(path);
        return true;
    }

    // Models one directory of a copy step, subdirectories first and then its own files. The order
    // decides which changes exist when a later one fails, and which of two entries for one place
    // wins.
    bool copyLevel(const CaseStep &step, const QString &dir, const QString &target,
                   const QStringList &walkPath)
    {
        const bool ignoreErrors = step.options.contains(QStringLiteral("ignoreerr"));
        if (step.options.contains(QStringLiteral("recursive"))) {
            for (const auto &[name, canonical] : walkedSubdirectories(m_case.source, dir, walkPath)) {
                if (!copyLevel(step, canonical, target + QLatin1Char('/') + name,
                               walkPath + QStringList{canonical}))
                    return false;
            }
        }
        const auto files = listedFiles(m_case.source, dir, step.pattern);
        Resolved reached = resolve(target);
        if (reached.reach != Reach::Directory) {
            // Comes before the test for Blocked: with "noemptydir" a directory without files is
            // not needed, so it does not matter that something stands in its place. A directory
            // above copied files still gets made, as part of the path to them.
            if (files.empty() && step.options.contains(QStringLiteral("noemptydir")))
                return true;
            // Fails even with "ignoreerr", which in this model excuses only single files that
            // cannot be put in place.
            if (reached.reach == Reach::Blocked)
                return false;
            // The first missing directory is made at the place that resolve() reached, which can
            // lie behind a link; the remaining names follow below it one by one.
            QString path = reached.path;
            makeDirectory(path);
            for (const QString &name : std::as_const(reached.rest)) {
                path += QLatin1Char('/') + name;
                makeDirectory(path);
            }
            reached = Resolved{Reach::Directory, path, {}};
        }
        for (const auto &[name, bytes] : files) {
            const QString path = reached.path + QLatin1Char('/') + name;
            // Read from left to right: a file that is to be left alone is no failure, and
            // replace() runs only when the file is to be written. Its refusal ends the step unless
            // errors are ignored; files copied before it stay in the tree.
            if (decideWrite(path, step.options, m_copyForAll) && !replace(path, zeltest::fileEntry(bytes)) &&
                !ignoreErrors)
                return false;
        }
        return true;
    }

    // The new link's text is the absolute path of the source, whatever stood there before. Leaving
    // an existing entry alone counts as success, and "ignoreerr" turns a refused replacement into
    // one.
    bool shortcut(const CaseStep &step)
    {
        const QString path = QStringLiteral("target/") + step.targetSub + QStringLiteral(".lnk");
        if (!decideWrite(path, step.options, m_shortcutForAll))
            return true;
        return replace(path, zeltest::linkEntry(QFile::encodeName(m_case.abs(step.source)))) ||
               step.options.contains(QStringLiteral("ignoreerr"));
    }

    const Case &m_case;
    TreeSnapshot m_tree;
    QSet<QString> m_made;
    // Answers for all, kept for the whole run and apart for the two plug-ins. They are members and
    // not locals so that an answer given in one copy step also holds in the next.
    int m_copyForAll = 0;
    int m_shortcutForAll = 0;
};

// --- Running ---

QJsonArray parametersOf(const Case &c, const CaseStep &step)
{
    // Sources are found in the setup folder, the folder of the setup description.
    const QString relativeSource = QDir(c.dir).relativeFilePath(c.world());
    switch (step.kind) {
    case CaseStep::Copy:
        return {relativeSource + QLatin1Char('/') + step.source + QLatin1Char('/') + step.pattern,
                QStringLiteral("%TargetDir%") + step.targetSub, optionsText(step.options)};
    case CaseStep::Shortcut: {
        const QString source = step.source.startsWith(QLatin1String("target/"))
                                   ? QStringLiteral("%TargetDir%") + step.source.mid(6)
                                   : c.abs(step.source);
        return {source, QStringLiteral("%TargetDir%/") + step.targetSub, optionsText(step.options)};
    }
    case CaseStep::Start:
        // "true" ends with success and changes no file, so the model has nothing to add for this
        // step.
        return {QStandardPaths::findExecutable(QStringLiteral("true")), QStringLiteral("%TargetDir%")};
    // Below the target, where an earlier step might have made it, so that it is its step that
    // fails, not the check before the first step.
    case CaseStep::MissingSource:
        return {relativeSource + QStringLiteral("/target/missing/*"), QStringLiteral("%TargetDir%")};
    case CaseStep::MissingProgram:
        return {QStringLiteral("%TargetDir%/no such program"), QStringLiteral("%TargetDir%")};
    }
    return {};
}

// The Missing kinds use the same plug-ins as real steps. checkCase() also calls this to build the
// expected "step N (plug-in) failed" line.
QString pluginOf(const CaseStep &step)
{
    switch (step.kind) {
    case CaseStep::Copy:
    case CaseStep::MissingSource:
        return QStringLiteral("ZelSetupCopyFiles");
    case CaseStep::Shortcut:
        return QStringLiteral("ZelSetupSymbolicLink");
    case CaseStep::Start:
    case CaseStep::MissingProgram:
        return QStringLiteral("ZelSetupStartApp");
    }
    return QString();
}

QByteArray descriptionOf(const Case &c)
{
    // The steps keep their order, so the index that Model::run() returns plus one is the step
    // number that zelsetup prints.
    QJsonArray steps;
    for (const CaseStep &step : c.steps)
        steps.append(QJsonObject{{"plugin", pluginOf(step)}, {"parameters", parametersOf(c, step)}});
    return QJsonDocument(QJsonObject{{"language", "en"}, {"steps", steps}}).toJson(QJsonDocument::Indented);
}

// Makes a case from its seed and the folder alone, apart from the feature switches and what this
// machine offers. The Case is on the heap, so its address stays valid for the CaseRun that points
// to it.
std::unique_ptr<Case> makeCase(quint64 seed, const QString &dir)
{
    auto c = std::make_unique<Case>();
    c->seed = seed;
    c->dir = dir;
    // Drawn apart from the case's own dice, so that the seeds kept as rows make the same cases.
    Dice placement(seed ^ 0x5bd1e995u);
    // The name of the case's folder is used again on the other file system, which keeps the cases
    // of a batch apart there too.
    if (!otherFileSystem.isEmpty() && placement.feature(Feature::BackupsOnAnotherFileSystem, 0.3))
        c->temp = otherFileSystem + QLatin1Char('/') + QFileInfo(dir).fileName();
    QDir().mkpath(c->world());
    QDir().mkpath(c->tempDir());
    QDir().mkpath(dir + QStringLiteral("/run"));
    // Open to the owner only, as Qt expects of a runtime directory; with wider permissions it
    // would print a warning into the output that is being checked.
    QFile::setPermissions(dir + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Dice dice(seed);
    Generator(*c, dice).generate();
    c->features = dice.used;
    c->features.insert(placement.used.begin(), placement.used.end());
    c->setupFile = dir + QStringLiteral("/setup.json");
    QFile description(c->setupFile);
    if (!description.open(QIODevice::WriteOnly) || description.write(descriptionOf(*c)) < 0)
        c->generationErrors.append(QStringLiteral("cannot write the setup description"));
    description.close();
    // Taken when everything in the world has been written and before zelsetup starts. Anything
    // written to the world after this line would show up as a difference.
    c->before = TreeSnapshot::take(c->world(), c->tempDir());
    if (c->ending->ending == Ending::Cancel || c->ending->ending == Ending::Kill) {
        // A point anywhere in the run: about one output line per entry made, and the step lines.
        Model model(*c);
        model.run();
        // With 5 entries made and 2 steps this gives 5 + 4 + 2 = 11, and the signal goes out at a
        // line from 1 to 11. It is an estimate: if the output ends earlier, the signal is not sent
        // and the run is judged as an undisturbed one.
        const int lines = int(model.made().size() + 2 * c->steps.size()) + 2;
        c->signalAtLine = dice.between(1, lines);
        c->signal = dice.pick(std::vector<int>{SIGINT, SIGTERM, SIGHUP});
        // The signal is replaced only after one was drawn, so a seed stops at the same output line
        // whether it is killed or, without "recover", cancelled.
        if (c->ending->ending == Ending::Kill && recoverAvailable)
            c->signal = SIGKILL;
    }
    return c;
}

QProcessEnvironment caseEnvironment(const Case &c)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables point to the case's own temporary directory. recover() uses this same
    // environment, and so it looks in the directory where the killed run kept its state.
    environment.insert(QStringLiteral("TMPDIR"), c.tempDir());
    environment.insert(QStringLiteral("ZELSETUP_STATE_DIR"), c.tempDir());
    // Qt would otherwise make its runtime directory in TMPDIR.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), c.dir + QStringLiteral("/run"));
    return environment;
}

// One case's zelsetup run: its output as it comes, the signal sent when the output reaches the
// case's line, and "zelsetup recover" after a SIGKILL.
struct CaseRun
{
    // The handlers in startCase() hold a reference to this object, so it must not move or go away
    // while the process lives; runBatch() gets the runs by pointer for that reason.
    const Case *c = nullptr;
    std::unique_ptr<QProcess> process;
    QByteArray output;
    int lines = 0;
    bool signalled = false;
    bool signalledInLastStep = false; // the output had begun the last step when the signal went
    bool finished = false;
    bool recovered = false;
    // -1 stands both for a recover that was not run and for one that did not exit normally.
    int recoverExit = -1;
    QByteArray recoverOutput;
};

void startCase(CaseRun &run)
{
    const Case &c = *run.c;
    run.process = std::make_unique<QProcess>();
    QProcess *process = run.process.get();
    process->setProcessEnvironment(caseEnvironment(c));
    // With no input to read from, zelsetup cannot wait for somebody at the terminal. The answers
    // come from --answer.
    process->setStandardInputFile(QProcess::nullDevice());
    // One stream for both channels keeps the lines in the order they were printed; the line count
    // and the last line depend on it.
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [&run, process] {
        const QByteArray more = process->readAllStandardOutput();
        run.output += more;
        // Counts line ends, not chunks, so a line that arrives in two pieces counts once and a
        // piece without its end does not count yet.
        run.lines += int(more.count('\n'));
        // Uses >= because one read can bring several lines and jump over the wanted one. The state
        // is checked because processId() is 0 for a process that is not running, and kill() with 0
        // would signal the test's own process group.
        if (run.c->signal != 0 && !run.signalled && run.lines >= run.c->signalAtLine &&
            process->state() == QProcess::Running) {
            run.signalled = true;
            // Both %1 are filled with the number of steps, so for three steps it looks for "step 3
            // of 3: ". This is recorded before the signal goes out, from the output read so far.
            run.signalledInLastStep = run.output.contains(
                QStringLiteral("zelsetup: step %1 of %1: ").arg(run.c->steps.size()).toUtf8());
            ::kill(pid_t(process->processId()), run.c->signal);
        }
    });
    // Connected before runBatch() adds its own handler. Handlers run in the order of connection,
    // so `finished` is already true when runBatch() asks whether all runs have ended.
    QObject::connect(process, &QProcess::finished, process, [&run, process] {
        run.output += process->readAllStandardOutput();
        run.finished = true;
    });
    QStringList arguments{QStringLiteral("run"), c.setupFile, QStringLiteral("--target"), c.abs("target")};
    if (!c.answer.isEmpty())
        arguments << QStringLiteral("--answer") << c.answer;
    process->start(setupDir + QStringLiteral("/zelsetup"), arguments);
}

// Runs "zelsetup recover" as the user would after the machine came back: same temporary directory.
void recover(CaseRun &run)
{
    QProcess process;
    process.setProcessEnvironment(caseEnvironment(*run.c));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(setupDir + QStringLiteral("/zelsetup"),
                  {QStringLiteral("recover"), QStringLiteral("--answer"), QStringLiteral("yes")});
    run.recovered = process.waitForFinished(caseTimeoutMs);
    if (!run.recovered)
        process.kill();
    // Collects the process after the kill above; for one that has already ended it returns at
    // once.
    process.waitForFinished();
    run.recoverExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.recoverOutput = process.readAll();
}

// The batch's runs, all at once, until each has ended or the time is up.
void runBatch(std::vector<std::unique_ptr<CaseRun>> &runs)
{
    // The processes run side by side and report through this loop. The recoveries come after it,
    // one after another, when none of the batch's installations is running any more.
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (auto &run : runs) {
        startCase(*run);
        QObject::connect(run->process.get(), &QProcess::finished, &loop, [&runs, &loop] {
            if (std::all_of(runs.begin(), runs.end(), [](const auto &r) { return r->finished; }))
                loop.quit();
        });
    }
    timeout.start(caseTimeoutMs);
    // If all runs had already ended, no further finished signal would come to leave the loop, and
    // it would wait for the timeout.
    if (!std::all_of(runs.begin(), runs.end(), [](const auto &r) { return r->finished; }))
        loop.exec();
    for (auto &run : runs) {
        if (!run->finished) {
            run->process->kill();
            run->process->waitForFinished();
            continue;
        }
        // Only a run that the signal really killed is recovered. One that ended by itself just
        // before the signal arrived has a normal exit status and is judged by its exit code.
        if (run->signalled && run->c->signal == SIGKILL && run->process->exitStatus() == QProcess::CrashExit)
            recover(*run);
    }
}

// What is wrong with a finished case; empty when nothing.
QString checkCase(const Case &c, const CaseRun &run, int &installed, const FeatureSwitch *&knownFault)
{
    // Compares the run with a fresh Model: exit status first, then the reported result, then the
    // disk. Problems are collected rather than returned at the first one, so one report shows all
    // that is wrong.
    QStringList problems = c.generationErrors;
    const QStringList output = QString::fromUtf8(run.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A signal that comes while zelsetup is ending is announced after its result line; the run
    // has ended all the same, with that result.
    const QString lateAnnouncement =
        QStringLiteral("zelsetup: interrupted: the running step ends first, then everything is rolled back");
    const QString lastLine = output.size() >= 2 && run.signalled && output.last() == lateAnnouncement
                                 ? output[output.size() - 2]
                             : output.isEmpty() ? QString()
                                                : output.last();
    Model model(c);
    const int failingStep = model.run();
    const Fields kept = featureOn[std::size_t(Feature::FileTimes)] ? zeltest::everythingKept
                                                                   : zeltest::everythingButFileTimes;
    // A backup on another file system is a copy: the file put back is a new inode, with the old
    // contents, owner, mode and times, but no longer one with the file's other names.
    const Fields compared =
        c.temp.isEmpty() ? kept : kept & ~Fields(Field::LinkCount) & ~Fields(Field::SharedInode);
    // Taken after the run and, for a killed one, after its recovery. The temporary directory is
    // passed along as it was for `before`.
    const TreeSnapshot after = TreeSnapshot::take(c.world(), c.tempDir());
    // Returns what differs from a complete installation, empty when nothing does. If the model
    // expects a step to fail there is no installed disk to match, so the text is then never empty.
    const auto notInstalled = [&](const TreeSnapshot &after) {
        if (failingStep >= 0)
            return QStringLiteral("step %1 fails").arg(failingStep + 1);
        // Splits the disk in two. Entries the steps made are compared by contents only, since the
        // model does not work out their owners or times. All others must be as before in
        // everything, and an unexpected extra entry lands in this second group.
        const auto isMade = [&model](const QString &path) { return model.made().contains(path); };
        const auto notMade = [&model](const QString &path) { return !model.made().contains(path); };
        QStringList differences;
        const QString made =
            after.filtered(isMade).difference(model.tree().filtered(isMade), zeltest::contentsOnly);
        const QString kept =
            after.filtered(notMade).difference(model.tree().filtered(notMade), zeltest::everythingKept);
        if (!made.isEmpty())
            differences.append(QStringLiteral("installed entries differ from the payload:\n") + made);
        if (!kept.isEmpty())
            differences.append(
                QStringLiteral("entries the installation does not make differ from before:\n") + kept);
        return differences.join(QLatin1Char('\n'));
    };
    const auto notRolledBack = [&](const TreeSnapshot &after, Fields compared) {
        const QString difference = after.difference(c.before, compared);
        return difference.isEmpty()
                   ? QString()
                   : QStringLiteral("the disk after the roll-back differs from before:\n") + difference;
    };
    const auto expect = [&problems](bool ok, const QString &problem) {
        if (!ok)
            problems.append(problem);
    };
    const bool crashed = run.process->exitStatus() == QProcess::CrashExit;
    const int exitCode = run.process->exitCode();
    const bool rolledBackLine = output.contains(QLatin1String("zelsetup: rolled back"));

    if (!run.finished) {
        problems.append(QStringLiteral("zelsetup did not end within %1 s").arg(caseTimeoutMs / 1000));
    } else if (crashed && run.signalled && c.signal == SIGKILL) {
        // Killed at any point, even in the middle of the clean-up: recover puts back what a
        // journal still names, so the disk is the one before or, after a complete clean-up,
        // the installed one.
        // Killed before the first change, or after the clean-up, there is nothing to recover.
        const QStringList recoverOutput =
            QString::fromUtf8(run.recoverOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString recoverEnd = recoverOutput.isEmpty() ? QString() : recoverOutput.last();
        // The exit code is not enough: the last line must also say that something was recovered or
        // that there was nothing to recover in exactly this temporary directory.
        const bool recovered =
            run.recovered && run.recoverExit == 0 &&
            (recoverEnd == QLatin1String("zelsetup: recovered") ||
             recoverEnd == QStringLiteral("zelsetup: no interrupted installation in '%1'").arg(c.tempDir()));
        const QString back = notRolledBack(after, compared);
        // After a kill both whole outcomes are accepted, and the test does not ask which one it
        // should have been. Anything between the two is a problem.
        const bool either = back.isEmpty() || notInstalled(after).isEmpty();
        // The faults known today, each by its switch; off, a case that shows it is named, not failed.
        const auto known = [&knownFault](Feature feature, bool shown) {
            // With the feature on this returns false, so the fault counts as a failure of the
            // case. With it off, the switch is handed to the caller through knownFault and the
            // checks below are skipped.
            if (!shown || featureOn[std::size_t(feature)])
                return false;
            knownFault = &featureSwitches[std::size_t(feature)];
            return true;
        };
        const auto isTemporaryName = [](const QString &path) {
            return nameOf(path).startsWith(QLatin1String(".zel-"));
        };
        const TreeSnapshot withoutTemporaryNames =
            after.filtered([&isTemporaryName](const QString &path) { return !isTemporaryName(path); });
        // Compares a second time without the ".zel-" names. If the rest then matches either
        // outcome, those names are all that is wrong.
        const bool onlyTemporaryNames = recovered && !either &&
                                        (notRolledBack(withoutTemporaryNames, compared).isEmpty() ||
                                         notInstalled(withoutTemporaryNames).isEmpty());
        const bool unreadableEmptyJournal =
            !recovered &&
            std::any_of(recoverOutput.begin(), recoverOutput.end(),
                        [](const QString &line) {
                            return line.endsWith(
                                QLatin1String("cannot be read (no header); nothing of it is restored"));
                        }) &&
            notRolledBack(after, compared & ~Fields(Field::Leftovers)).isEmpty();
        // The || stops at the first fault that applies, so a case is counted under one switch. The
        // last one is the broadest, as it asks only whether the last step had begun, and so it
        // comes after the two narrower ones.
        const bool knownShown =
            known(Feature::KillBeforeJournalHeader, unreadableEmptyJournal) ||
            known(Feature::KillLeavesTemporaryNames, onlyTemporaryNames) ||
            known(Feature::KillInCleanUp, recovered && !either && run.signalledInLastStep);
        if (!knownShown) {
            expect(recovered, QStringLiteral("zelsetup recover after SIGKILL: exit %1").arg(run.recoverExit));
            if (!either)
                problems.append(QStringLiteral("after SIGKILL and recover the disk is neither the one before "
                                               "nor the installed one\n") +
                                back +
                                (failingStep >= 0 ? QString() : QLatin1Char('\n') + notInstalled(after)));
        }
    } else if (crashed) {
        // Also reached when a SIGINT, SIGTERM or SIGHUP ended the process directly: a cancel is
        // expected to roll back and exit with code 3, not to die of the signal.
        problems.append(QStringLiteral("zelsetup crashed"));
    } else if (exitCode == 0) {
        // A run that was signalled may end here too, when the signal came too late to cancel
        // anything. It is then held to the full installation like any other.
        expect(
            failingStep < 0,
            QStringLiteral("expected step %1 to fail, but the installation completed").arg(failingStep + 1));
        expect(lastLine == QLatin1String("zelsetup: installation complete"),
               QStringLiteral("the installation's last line is not the complete one"));
        const QString done = notInstalled(after);
        if (!done.isEmpty())
            problems.append(done);
        // Counts runs that exited with 0. A killed run whose disk turns out to be installed is not
        // counted, and the summary lists it among the rolled-back ones.
        ++installed;
    } else if (exitCode == 1 && failingStep >= 0) {
        // The failing step's own code is the plug-in's business.
        const QString failed =
            QStringLiteral("zelsetup: result: step %1 (%2) failed with code ")
                .arg(QString::number(failingStep + 1), pluginOf(c.steps[std::size_t(failingStep)]));
        expect(rolledBackLine && lastLine.startsWith(failed) &&
                   lastLine.endsWith(QLatin1String("; everything rolled back (exit 1)")),
               QStringLiteral("the roll-back after step %1 is not reported as such").arg(failingStep + 1));
        const QString back = notRolledBack(after, compared);
        if (!back.isEmpty())
            problems.append(back);
    } else if (exitCode == 3 && run.signalled) {
        // The host finishes the running step, then rolls back all of them.
        const bool beforeFirst =
            lastLine ==
            QLatin1String("zelsetup: result: cancelled before the first step; nothing ran (exit 3)");
        expect(beforeFirst ||
                   (rolledBackLine &&
                    lastLine.startsWith(QLatin1String("zelsetup: result: cancelled after step ")) &&
                    lastLine.endsWith(QLatin1String("; everything rolled back (exit 3)"))),
               QStringLiteral("the cancel is not reported as a complete roll-back"));
        const QString back = notRolledBack(after, compared);
        if (!back.isEmpty())
            problems.append(back);
    } else {
        problems.append(
            failingStep >= 0
                ? QStringLiteral("expected step %1 to fail and roll back (exit 1), got exit code %2")
                      .arg(failingStep + 1)
                      .arg(exitCode)
                : QStringLiteral("expected a complete installation, got exit code %1").arg(exitCode));
    }
    if (problems.isEmpty())
        return QString();

    // Built only for a failing case. The seed it names is enough to make the case again as a run
    // of one, because a row's first case uses the seed unchanged.
    QStringList report{
        QStringLiteral("case %1 (ZEL_ROUNDTRIP_SEED=%1 ZEL_ROUNDTRIP_CASES=1), ending '%2', answer '%3'")
            .arg(c.seed)
            .arg(QString::fromLatin1(c.ending->name),
                 c.answer.isEmpty() ? QStringLiteral("none") : c.answer)};
    if (c.signal != 0)
        report.append(QStringLiteral("signal %1 at output line %2, %3")
                          .arg(QString::fromLatin1(sigabbrev_np(c.signal)))
                          .arg(c.signalAtLine)
                          .arg(run.signalled ? QStringLiteral("sent")
                                             : QStringLiteral("not sent, zelsetup had ended")));
    QStringList features(c.features.begin(), c.features.end());
    report.append(QStringLiteral("features: ") + features.join(QStringLiteral(", ")));
    for (const CaseStep &step : c.steps) {
        QStringList parameters;
        for (const QJsonValue &value : parametersOf(c, step))
            parameters.append(QLatin1Char('"') + zeltest::printable(value.toString()) + QLatin1Char('"'));
        report.append(QStringLiteral("  step ") + pluginOf(step) + QLatin1Char(' ') +
                      parameters.join(QStringLiteral(", ")));
    }
    report += problems;
    report.append(QStringLiteral("output (end):"));
    // With 100 lines this starts at index 60 and shows the last 40. The max() keeps the start at 0
    // for shorter outputs, where the difference would be negative.
    for (const QString &line : output.mid(std::max<qsizetype>(0, output.size() - outputLinesShown)))
        report.append(QStringLiteral("  | ") + zeltest::printable(line));
    if (run.recovered || run.recoverExit != -1) {
        report.append(QStringLiteral("zelsetup recover:"));
        for (const QString &line :
             QString::fromUtf8(run.recoverOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            report.append(QStringLiteral("  | ") + zeltest::printable(line));
    }
    return report.join(QLatin1Char('\n'));
}

// The fallback is used when the variable is unset or is not a whole decimal number. A plain 0 is a
// valid value: with 0 cases the main row runs nothing.
quint64 environmentNumber(const char *name, quint64 fallback)
{
    bool ok = false;
    const quint64 value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

// Switches features as "name,-name,all" says, on top of what featureOn holds; the unknown names.
QStringList switchFeatures(const QString &list)
{
    QStringList unknown;
    // Items take effect from left to right, so "all,-odd-names" leaves one feature off while
    // "-odd-names,all" turns it on again. Blanks are not trimmed. Known names are applied even
    // when others in the list are unknown.
    for (const QString &item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const bool on = !item.startsWith(QLatin1Char('-'));
        const QString name = on ? item : item.mid(1);
        const bool all = name == QLatin1String("all");
        bool known = all;
        for (std::size_t i = 0; i < featureCount; ++i) {
            if (all || name == QLatin1String(featureSwitches[i].name)) {
                featureOn[i] = on;
                known = true;
            }
        }
        if (!known)
            unknown.append(name);
    }
    return unknown;
}

// Whether this zelsetup knows "recover": asked with a temporary directory that holds nothing.
bool probeRecover()
{
    QTemporaryDir empty;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), empty.path());
    environment.insert(QStringLiteral("ZELSETUP_STATE_DIR"), empty.path());
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(setupDir + QStringLiteral("/zelsetup"), {QStringLiteral("recover")});
    // A program that cannot be started or does not end in time counts as one without "recover", so
    // the run falls back to cancels.
    if (!process.waitForFinished(caseTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // Decided by the output alone; the exit code of a recover that finds nothing does not matter
    // here.
    return !process.readAll().contains("unknown command");
}

} // namespace

class tst_RoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrips_data();
    void roundTrips();

private:
    // Both are set in initTestCase(), which Qt Test runs before roundTrips_data(), where they
    // become the first row.
    quint64 m_seed = 0;
    int m_cases = 0;
    // The switches as the table and the environment leave them, the starting point to which each
    // row's own list is applied.
    bool m_runFeatures[featureCount] = {};
    // Declared before the mount so that it is destroyed after it: members go in reverse order, and
    // a directory cannot be removed while something is mounted on it.
    QTemporaryDir m_otherFileSystem;
    std::unique_ptr<zeltest::TmpfsMount> m_otherMount;
};

void tst_RoundTrip::initTestCase()
{
    QVERIFY2(QFileInfo(setupDir + QStringLiteral("/zelsetup")).isExecutable(), qPrintable(setupDir));
    // The table's defaults go in first and the environment's list changes them, so the list has to
    // name only what differs.
    for (std::size_t i = 0; i < featureCount; ++i)
        featureOn[i] = featureSwitches[i].on;
    const QStringList unknown = switchFeatures(qEnvironmentVariable("ZEL_ROUNDTRIP_FEATURES"));
    QVERIFY2(unknown.isEmpty(), qPrintable(QStringLiteral("ZEL_ROUNDTRIP_FEATURES: no feature '%1'")
                                               .arg(unknown.join(QStringLiteral("', '")))));
    std::copy(std::begin(featureOn), std::end(featureOn), std::begin(m_runFeatures));
    recoverAvailable = probeRecover();
    if (m_otherFileSystem.isValid())
        m_otherMount =
            std::make_unique<zeltest::TmpfsMount>(m_otherFileSystem.path(), QStringLiteral("size=1g"));
    // otherFileSystem is set only once the mount has worked. While it is empty, makeCase() places
    // no temporary directory there and all cases still run.
    if (m_otherMount && m_otherMount->failure().isEmpty()) {
        otherFileSystem = m_otherFileSystem.path();
    } else {
        qInfo("no tmpfs could be mounted (needs root): every case keeps its backups on the target's "
              "file system");
    }
    // Without a seed from the environment each run tests new cases. The seed is printed below, so
    // that a failure can be repeated.
    m_seed = environmentNumber("ZEL_ROUNDTRIP_SEED", QRandomGenerator::system()->bounded(1000000000u));
    m_cases = int(environmentNumber("ZEL_ROUNDTRIP_CASES", defaultCases));
    qInfo("round trips: seed %llu, %d cases (ZEL_ROUNDTRIP_SEED=%llu ZEL_ROUNDTRIP_CASES=%d repeats them)%s",
          m_seed, m_cases, m_seed, m_cases,
          recoverAvailable ? "" : "; no 'zelsetup recover' here, so SIGKILL cases are run as cancels");
    for (std::size_t i = 0; i < featureCount; ++i) {
        if (!featureOn[i])
            qInfo("feature off: %s%s%s", featureSwitches[i].name, *featureSwitches[i].fault ? ": " : "",
                  featureSwitches[i].fault);
    }
}

void tst_RoundTrip::cleanupTestCase()
{
    // The mount is given up here and not left to the destructor, and the path is cleared so that
    // it does not name a plain directory afterwards.
    m_otherMount.reset();
    otherFileSystem.clear();
}

// The run's own cases, and the cases that once failed, each by its seed with the features it
// was found with. A row with a fault names what the product still does wrong there.
void tst_RoundTrip::roundTrips_data()
{
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<int>("cases");
    // How often each case runs: a fault that depends on where a kill lands shows in some runs.
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("features");
    QTest::addColumn<QString>("fault");

    QTest::newRow("this run's cases") << m_seed << m_cases << 1 << QString() << QString();
    // The kept rows rely on what their seeds generate today. A change to the number or order of
    // draws, to the name lists or to the ending modes gives these seeds other cases, and the rows
    // would pass without testing what their titles say.
    QTest::newRow("linked target directory, ignoreerr: its files are written behind the link")
        << quint64(6) << 1 << 1 << QStringLiteral("all") << QString();
    QTest::newRow("linked target directory: the step writes behind the link and rolls back")
        << quint64(59) << 1 << 1 << QStringLiteral("all") << QString();
    // Features named with a minus have two effects. Those the generator draws are not made; the
    // two kill faults are checked after a SIGKILL, and when off they are counted and named instead
    // of failing the row.
    QTest::newRow("SIGKILL in the clean-up: recover undoes every step or none")
        << quint64(1496) << 1 << 4
        << QStringLiteral("all,-linked-directories,-fifos-where-files-go,-kill-leaves-temporary-names,"
                          "-kill-before-the-journal-header")
        << QString();
    QTest::newRow("SIGKILL while a shortcut replaces a file: no temporary name stays")
        << quint64(716839778) << 1 << 16 << QStringLiteral("all,-linked-directories") << QString();
    QTest::newRow("FIFO where a file goes: the roll-back leaves no journal file")
        << quint64(235) << 1 << 1 << QStringLiteral("all,-linked-directories") << QString();
    QTest::newRow("FIFO where a file goes, cancelled: the roll-back leaves no journal file")
        << quint64(29) << 1 << 1 << QStringLiteral("all,-linked-directories") << QString();
}

void tst_RoundTrip::roundTrips()
{
    QFETCH(quint64, seed);
    QFETCH(int, cases);
    QFETCH(int, runs);
    QFETCH(QString, features);
    QFETCH(QString, fault);

    // Needed before each row, because switchFeatures() changes the shared array and the row before
    // may have left its own choice in it.
    std::copy(std::begin(m_runFeatures), std::end(m_runFeatures), std::begin(featureOn));
    QVERIFY(switchFeatures(features).isEmpty());

    QTemporaryDir root;
    // ZEL_ROUNDTRIP_KEEP=1 keeps the failed cases' folders, to look at the disk as they left it.
    const bool keep = qEnvironmentVariableIntValue("ZEL_ROUNDTRIP_KEEP") != 0;
    root.setAutoRemove(!keep);
    QVERIFY(root.isValid());
    // At least 2 and at most 8 at a time: a machine with 16 threads still runs 8. A whole batch
    // has to end within one timeout, so a larger number here would give each run less time.
    const int parallel = std::clamp(QThread::idealThreadCount(), 2, 8);
    QStringList failures;
    QStringList failedSeeds;
    std::map<QString, QStringList> knownFaultSeeds; // by the switch that would fail them
    int installed = 0;
    QElapsedTimer clock;
    clock.start();
    const int total = cases * runs;
    for (int first = 0; first < total; first += parallel) {
        std::vector<std::unique_ptr<Case>> batch;
        std::vector<std::unique_ptr<CaseRun>> caseRuns;
        for (int i = first; i < std::min(total, first + parallel); ++i) {
            // With 1 case and 16 runs, i % cases is always 0 and the same seed runs 16 times. The
            // folder is named after i, not after the seed, so these repeats do not share a disk.
            batch.push_back(makeCase(seed + quint64(i % cases), root.filePath(QString::number(i))));
            caseRuns.push_back(std::make_unique<CaseRun>());
            // The Case and the CaseRun are each owned through a pointer, so this address stays
            // valid when the vectors grow.
            caseRuns.back()->c = batch.back().get();
        }
        runBatch(caseRuns);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const FeatureSwitch *knownFault = nullptr;
            const QString problem = checkCase(*batch[i], *caseRuns[i], installed, knownFault);
            if (knownFault)
                knownFaultSeeds[knownFault->name].append(QString::number(batch[i]->seed));
            if (!problem.isEmpty()) {
                failures.append(problem);
                failedSeeds.append(QString::number(batch[i]->seed));
            }
            if (!keep || problem.isEmpty()) {
                // Removed after each batch, so that the payloads of hundreds of cases do not pile
                // up. The temporary directory on the other file system lies outside `root`, so it
                // has to be removed on its own.
                QDir(batch[i]->dir).removeRecursively();
                if (!batch[i]->temp.isEmpty())
                    QDir(batch[i]->temp).removeRecursively();
            }
        }
    }
    qInfo("%d cases in %lld ms (%d installed, %d rolled back), %d failed", total, clock.elapsed(), installed,
          total - installed, int(failures.size()));
    // Only printed. A case listed here does not fail the row, unless checkCase() found another
    // problem in it.
    for (const auto &[name, seeds] : knownFaultSeeds)
        qInfo("%d cases show a known fault (%s is off): seeds %s", int(seeds.size()), qPrintable(name),
              qPrintable(seeds.join(QLatin1Char(' '))));
    // The full reports are printed before the checks below, since those leave the function.
    for (const QString &failure : std::as_const(failures))
        qWarning("%s\n", qPrintable(failure));
    // Where the kill lands decides whether such a fault shows; runs that all missed its moment
    // say nothing of it.
    if (!fault.isEmpty() && runs > 1 && failures.isEmpty())
        QSKIP("no run was killed at the moment that shows the fault");
    // Makes the failure in the next check an expected one. If the row then passes, Qt Test reports
    // an unexpected pass, which tells that its fault text is out of date.
    if (!fault.isEmpty())
        QEXPECT_FAIL("", qPrintable(fault), Abort);
    QVERIFY2(failures.isEmpty(),
             qPrintable(QStringLiteral("failing seeds: ") + failedSeeds.join(QLatin1Char(' '))));
}

// The variant without a GUI still creates a QCoreApplication, which the event loop and the
// QProcess signals in runBatch() need, and it runs without a display.
QTEST_GUILESS_MAIN(tst_RoundTrip)
#include "tst_roundtrip.moc"
