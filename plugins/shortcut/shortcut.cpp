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

// The hidden name a new shortcut has until it takes its place.
#if defined(_WIN32)
const Platform::NativeString shortcutTemplate = L".zel-XXXXXXXXXX.lnk";
#else
const Platform::NativeString shortcutTemplate = ".zel-XXXXXXXXXX.lnk";
#endif

// What one shortcut step asks for, read from its parameters with the placeholders expanded.
struct ShortcutRequest
{
    QString sourcePath;
    QString shortcutPath;
    int options = 0;
};

ShortcutRequest readRequest(GetValueCallback getValue, const std::vector<std::string> &parameters)
{
    ShortcutRequest request;
    request.shortcutPath = fromHost(parameters[1]) + QStringLiteral(".lnk");
    request.sourcePath = fromHost(parameters[0]);
    const QString options = parameters.size() > 2 ? fromHost(parameters[2]) : QString();
    expandPlaceholder(request.sourcePath, getValue);
    expandPlaceholder(request.shortcutPath, getValue);
    request.options = parseOptions(options, shortcutOptionKeywords);
    return request;
}

bool shouldCreate(MessageBoxCallback messageBox, const ShortcutRequest &request, int &overwriteForAll)
{
    const OverwriteDecision decision =
        decideOverwrite(entryExists(request.shortcutPath), request.options & ShortcutOption::Leave,
                        request.options & ShortcutOption::Ask, overwriteForAll);
    if (decision != OverwriteDecision::Ask)
        return decision == OverwriteDecision::Write;
    return askOverwrite(messageBox,
                        QObject::tr("Verknüpfung '%1' schon vorhanden.").arg(request.shortcutPath),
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
bool acceptSource(ShortcutRequest &request)
{
    request.sourcePath = QFileInfo(request.sourcePath).absoluteFilePath();
    const QString shortcut = entryIdentity(request.shortcutPath);
    if (shortcut.isEmpty() || (request.options & ShortcutOption::Leave))
        return true;
    const auto same = [&](const QString &other) {
        return !other.isEmpty() && shortcut.compare(other, fileNameCase) == 0;
    };
    return !same(QFileInfo(request.sourcePath).canonicalFilePath()) &&
           !same(entryIdentity(request.sourcePath));
}

// Puts the backup of the file a shortcut replaces and the journal's records on the disk, so that
// a power loss after the rename cannot leave the path replaced and the backup unknown: one flush,
// as the copy pass does for a batch. A copy (the temporary directory on another file system) is
// flushed on its own where the file system cannot be flushed at once; false when that failed.
bool makeBackupDurable(const Platform::Directory &temp, const Platform::Backup &backup)
{
    const bool flushEach = !Platform::canSyncFileSystem();
    Platform::FileError error;
    if (flushEach && !backup.linked && !Platform::syncEntry(temp, backup.name, error))
        return false;
    makeBackupsDurable(!backup.linked && !flushEach);
    return true;
}

// Creates the shortcut, replacing a file that stands at its path, and journals the change. The
// link is made under a hidden name beside its place and then renamed over the old file in one
// step, so the path never stands empty; after a failure the file at the shortcut path is the
// one that stood there before.
bool createShortcut(const ShortcutRequest &request)
{
    const std::optional<ParentDirectory> parent = openParent(request.shortcutPath);
    if (!parent)
        return false;
    const auto &[directory, name] = *parent;
    Platform::FileError error;
    Platform::EntryInfo before;
    if (!Platform::entryInfo(directory, name, false, before, error) ||
        before.type == Platform::EntryType::Directory)
        return false;
    const bool replacing = before.type != Platform::EntryType::Missing;

    const Platform::NativeString linkName = Platform::generatedName(shortcutTemplate);
    const QString linkPath =
        splitPath(request.shortcutPath).directory + QLatin1Char('/') + fromNative(linkName);

    // Announced before the hidden link exists, so that a recovery finds whatever a stop leaves.
    JournalEntry entry{QString(JournalKind::Created), request.shortcutPath, QString()};
    entry.guard.directoryId = directory.id();
    entry.guard.replacedId = before.id;
    entry.stagingName = fromNative(linkName);
    Platform::Backup backup;
    const bool announced =
        replacing ? makeAnnouncedBackup(directory, name, entry, backup, error) : announceJournalEntry(entry);
    if (!announced)
        return false;
    Platform::EntryInfo made;
    if (!QFile::link(request.sourcePath, linkPath) ||
        !Platform::entryInfo(directory, linkName, false, made, error) ||
        !(entry.guard.madeId = made.id, updateJournalEntry(entry)) ||
        (replacing && !makeBackupDurable(*backup.directory, backup)) ||
        !Platform::renameEntry(directory, linkName, directory, name, replacing, error)) {
        Platform::removeEntry(directory, linkName, error);
        if (replacing)
            withdrawBackup(entry, backup);
        else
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
int creationFailed(LogCallback log, MessageBoxCallback messageBox, const ShortcutRequest &request)
{
    // A shortcut whose change could not be written to the journal was not made: the line says
    // where the journal was to be, instead of blaming the shortcut's place.
    const QString journal = journalFailure();
    const QString failureLine =
        journal.isEmpty()
            ? stepLine(request.shortcutPath, QObject::tr("anlegen fehlgeschlagen"))
            : QObject::tr("symb_link: Das Journal kann nicht geschrieben werden: %1.").arg(journal);
    return reportFailure(
        log, messageBox,
        {failureLine, failureLine, QString(), ResultCode::TargetNotWritten, LogStatus::Ordinary},
        request.options & ShortcutOption::IgnoreErrors);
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
    if (parameters.size() < shortcutParameters.required)
        return reportFailure(log, messageBox,
                             {std::nullopt, QString(), QObject::tr("symb_link: Zu wenig Parameter. "),
                              ResultCode::TooFewParameters});

    runEntrySequence(getValue, language);
    beginJournalStep();
    ShortcutRequest request = readRequest(getValue, parameters);

    // "ignoreerr" does not cover a missing source.
    if (!QFile::exists(request.sourcePath))
        return reportFailure(
            log, messageBox,
            {std::nullopt,
             QObject::tr("symb_link: Quelldatei '%1' nicht vorhanden, die Verarbeitung wird abgebrochen.")
                 .arg(request.sourcePath),
             QObject::tr("Quelldatei \n'%1'\n konnte nicht gefunden werden. ").arg(request.sourcePath),
             ResultCode::SourceNotFound});
    if (!acceptSource(request))
        return creationFailed(log, messageBox, request);

    if (!shouldCreate(messageBox, request, overwriteForAll)) {
        logLine(log, 1, 1, stepLine(request.shortcutPath, QObject::tr("übersprungen")), LogStatus::Ordinary);
        return ResultCode::Success;
    }

    if (createShortcut(request)) {
        logLine(log, 1, 1, stepLine(request.shortcutPath, QObject::tr("angelegt")), LogStatus::Ordinary);
        return ResultCode::Success;
    }

    return creationFailed(log, messageBox, request);
}

int Shortcut::undoWork(GetValueCallback, LogCallback log, MessageBoxCallback, const std::string &language,
                       const std::vector<std::string> &)
{
    storeHostLanguage(language);
    overwriteForAll = OverwriteForAll::Ask;
    undoJournal(log, LogStatus::Failure, undoLine);
    return ResultCode::Success;
}
