// ZelSetupSymbolicLink: creates one shortcut file as one installation step, keeping a backup
// of a file it replaces, and removes or restores its shortcuts on a roll-back.

#include "actionjournal.h"
#include "hostcalls.h"
#include "placeholders.h"
#include "pluginexports.h"
#include "safereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <optional>

namespace {

namespace Option {
constexpr int Leave = 1;
constexpr int Ask = 2;
constexpr int IgnoreErrors = 4;
} // namespace Option

const std::vector<OptionKeyword> optionKeywords = {
    {"leave", Option::Leave}, {"ask", Option::Ask}, {ignoreErrorsKeyword, Option::IgnoreErrors}};

// The hidden name a new shortcut has until it takes its place.
#if defined(_WIN32)
const Platform::NativeString shortcutTemplate = L".zel-XXXXXXXXXX.lnk";
#else
const Platform::NativeString shortcutTemplate = ".zel-XXXXXXXXXX.lnk";
#endif

struct Step
{
    QString sourcePath;
    QString shortcutPath;
    int options = 0;
};

Step readStep(GetValueCallback getValue, const std::vector<std::string> &parameters)
{
    Step step;
    step.shortcutPath = fromHost(parameters[1]) + QStringLiteral(".lnk");
    step.sourcePath = fromHost(parameters[0]);
    const QString options = parameters.size() > 2 ? fromHost(parameters[2]) : QString();
    expandPlaceholder(step.sourcePath, getValue);
    expandPlaceholder(step.shortcutPath, getValue);
    step.options = parseOptions(options, optionKeywords);
    return step;
}

bool shouldCreate(MessageBoxCallback messageBox, const Step &step, int &overwriteForAll)
{
    const OverwriteDecision decision =
        decideOverwrite(entryExists(step.shortcutPath), step.options & Option::Leave,
                        step.options & Option::Ask, overwriteForAll);
    if (decision != OverwriteDecision::Ask)
        return decision == OverwriteDecision::Write;
    return askOverwrite(messageBox, QObject::tr("Verknüpfung '%1' schon vorhanden.").arg(step.shortcutPath),
                        QObject::tr("Soll die Verknüpfung überschrieben werden?"), overwriteForAll);
}

// The entry a path names: its folders resolved, its last part not, so that a link there is
// the link itself. Empty when the folder does not exist.
QString entryIdentity(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(info.fileName());
}

// The checks before anything is touched; false when the step must fail like a shortcut that
// cannot be created. The link gets the absolute path of the source that was found: a relative
// one would be resolved against the link's folder, not the current directory it was found in.
// A shortcut that would stand in place of its own source (also named through another path or
// a link) would replace the file by a link to itself, and clean-up would delete its backup:
// such a step may only be skipped ("leave").
bool acceptSource(Step &step)
{
    step.sourcePath = QFileInfo(step.sourcePath).absoluteFilePath();
    const QString shortcut = entryIdentity(step.shortcutPath);
    if (shortcut.isEmpty() || (step.options & Option::Leave))
        return true;
    const Qt::CaseSensitivity sensitivity =
        Platform::fileNamesIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto same = [&](const QString &other) {
        return !other.isEmpty() && shortcut.compare(other, sensitivity) == 0;
    };
    return !same(QFileInfo(step.sourcePath).canonicalFilePath()) && !same(entryIdentity(step.sourcePath));
}

// Creates the shortcut, replacing a file that stands at its path, and journals the change. The
// link is made under a hidden name beside its place and then renamed over the old file in one
// step, so the path never stands empty; after a failure the file at the shortcut path is the
// one that stood there before.
bool createShortcut(const Step &step)
{
    const std::optional<ParentDirectory> parent = openParent(step.shortcutPath);
    if (!parent)
        return false;
    const auto &[directory, name] = *parent;
    Platform::FileError error;
    Platform::EntryInfo before;
    if (!Platform::entryInfo(directory, name, false, before, error) ||
        before.type == Platform::EntryType::Directory)
        return false;
    const bool replacing = before.type != Platform::EntryType::Missing;

    // Only a replaced file needs a backup there.
    std::optional<TempDirectory> temp;
    if (replacing) {
        temp = openTempDirectory();
        if (!temp)
            return false;
    }
    const Platform::NativeString linkName = Platform::generatedName(shortcutTemplate);
    const QString linkPath = splitPath(step.shortcutPath).directory + QLatin1Char('/') + fromNative(linkName);

    // Announced before the hidden link exists, so that a recovery finds whatever a stop leaves.
    JournalEntry entry{QString(JournalKind::Created), step.shortcutPath, QString()};
    entry.guard.directoryId = directory.id();
    entry.guard.replacedId = before.id;
    entry.stagingName = fromNative(linkName);
    Platform::Backup backup;
    const bool announced =
        replacing ? makeAnnouncedBackup(directory, name, temp->directory, temp->path, entry, backup)
                  : announceJournalEntry(entry);
    if (!announced)
        return false;
    Platform::EntryInfo made;
    if (!QFile::link(step.sourcePath, linkPath) ||
        !Platform::entryInfo(directory, linkName, false, made, error) ||
        !(entry.guard.madeId = made.id, updateJournalEntry(entry)) ||
        !Platform::renameEntry(directory, linkName, directory, name, replacing, error)) {
        Platform::removeEntry(directory, linkName, error);
        if (replacing)
            Platform::removeEntry(temp->directory, backup.name, error);
        withdrawJournalEntry(entry);
        return false;
    }
    confirmJournalEntry(entry);
    return true;
}

QString stepLine(const QString &shortcutPath, const QString &outcome)
{
    return QObject::tr("symb_link: Verknüpfung '%1' %2.").arg(shortcutPath, outcome);
}

// The step line once more as the report line, and a critical message without a text; an
// ignored failure leaves an ordinary line.
int creationFailed(LogCallback log, MessageBoxCallback messageBox, const Step &step)
{
    const QString failureLine = stepLine(step.shortcutPath, QObject::tr("anlegen fehlgeschlagen"));
    return reportFailure(
        log, messageBox,
        {failureLine, failureLine, QString(), ResultCode::TargetNotWritten, LogStatus::Ordinary},
        step.options & Option::IgnoreErrors);
}

QString undoLine(const JournalEntry &entry, bool reverted)
{
    const QString outcome = reverted ? QObject::tr("erfolgreich") : QObject::tr("nicht");
    if (entry.kind == JournalKind::Moved)
        return QObject::tr("symb_link: Verknüpfung '%1' %2 wiederhergestellt.").arg(entry.path, outcome);
    return QObject::tr("symb_link: Verknüpfung '%1' %2 entfernt.").arg(entry.path, outcome);
}

// The state of the loaded shortcut plug-in.
class Shortcut : public PluginState
{
public:
    Shortcut() : PluginState(QStringLiteral("ZelSetupSymbolicLink")) {}

    PluginWork doWork, undoWork;

    // An answer for all given in one shortcut step holds for every later step until undoWork.
    int overwriteForAll = OverwriteForAll::Ask;
};

} // namespace

ZEL_PLUGIN_EXPORTS(Shortcut)

int Shortcut::doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,
                     const std::string &language, const std::vector<std::string> &parameters)
{
    // The report line of this failure is empty.
    if (parameters.size() < 2)
        return reportFailure(log, messageBox,
                             {std::nullopt, QString(), QObject::tr("symb_link: Zu wenig Parameter. "),
                              ResultCode::TooFewParameters});

    runEntrySequence(getValue, language);
    beginJournalStep();
    Step step = readStep(getValue, parameters);

    // "ignoreerr" does not cover a missing source.
    if (!QFile::exists(step.sourcePath))
        return reportFailure(
            log, messageBox,
            {std::nullopt,
             QObject::tr("symb_link: Quelldatei '%1' nicht vorhanden, die Verarbeitung wird abgebrochen.")
                 .arg(step.sourcePath),
             QObject::tr("Quelldatei \n'%1'\n konnte nicht gefunden werden. ").arg(step.sourcePath),
             ResultCode::SourceNotFound});
    if (!acceptSource(step))
        return creationFailed(log, messageBox, step);

    if (!shouldCreate(messageBox, step, overwriteForAll)) {
        logLine(log, 1, 1, stepLine(step.shortcutPath, QObject::tr("übersprungen")), LogStatus::Ordinary);
        return ResultCode::Success;
    }

    if (createShortcut(step)) {
        logLine(log, 1, 1, stepLine(step.shortcutPath, QObject::tr("angelegt")), LogStatus::Ordinary);
        return ResultCode::Success;
    }

    return creationFailed(log, messageBox, step);
}

int Shortcut::undoWork(GetValueCallback, LogCallback log, MessageBoxCallback, const std::string &language,
                       const std::vector<std::string> &)
{
    storeHostLanguage(language);
    overwriteForAll = OverwriteForAll::Ask;
    undoJournal(log, LogStatus::Failure, undoLine);
    return ResultCode::Success;
}
