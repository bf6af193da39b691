// ZelSetupSymbolicLink: creates one shortcut file as one installation step, keeping a backup
// of a file it replaces, and removes or restores its shortcuts on a roll-back.

#include "actionjournal.h"
#include "hostcalls.h"
#include "placeholders.h"
#include "platform.h"
#include "safereplace.h"
#include "translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

const char pluginTranslationPrefix[] = "/ZelSetupSymbolicLink_";

namespace {

namespace Option {
constexpr int Leave = 1;
constexpr int Ask = 2;
constexpr int IgnoreErrors = 4;
} // namespace Option

const std::vector<OptionKeyword> optionKeywords = {
    {"leave", Option::Leave}, {"ask", Option::Ask}, {"ignoreerr", Option::IgnoreErrors}};

// An answer for all given in one shortcut step holds for every later step until undoWork.
int overwriteForAll = OverwriteForAll::Ask;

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

bool shouldCreate(MessageBoxCallback messageBox, const Step &step)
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

// Puts the file that stood at the shortcut path back after a failed link and deletes the
// backup. Should that fail too, the backup is the only copy left: journaled like a
// replacement, a roll-back puts it back, and so does clean-up, since nothing stands in its
// place.
void restoreReplacedFile(const QString &backupPath, const QString &shortcutPath)
{
    if (!moveOver(backupPath, shortcutPath))
        appendJournalEntry(JournalKind::Moved, shortcutPath, backupPath);
}

// Creates the shortcut, replacing a file that stands at its path, and journals the change.
// After a failure the file at the shortcut path is the one that stood there before.
bool createShortcut(const Step &step)
{
    const bool replacing = entryExists(step.shortcutPath);
    QString backupPath;
    if (replacing && !backupToTemp(backupPath, step.shortcutPath))
        return false;
    if (replacing && !Platform::linkReplacesExistingFile && !QFile::remove(step.shortcutPath)) {
        QFile::remove(backupPath);
        return false;
    }
    if (!QFile::link(step.sourcePath, step.shortcutPath)) {
        if (replacing)
            restoreReplacedFile(backupPath, step.shortcutPath);
        return false;
    }
    if (replacing)
        appendJournalEntry(JournalKind::Moved, step.shortcutPath, backupPath);
    else
        appendJournalEntry(JournalKind::Created, step.shortcutPath);
    return true;
}

QString stepLine(const QString &shortcutPath, const QString &outcome)
{
    return QObject::tr("symb_link: Verknüpfung '%1' %2.").arg(shortcutPath, outcome);
}

int creationFailed(LogCallback log, MessageBoxCallback messageBox, const Step &step)
{
    const QString failureLine = stepLine(step.shortcutPath, QObject::tr("anlegen fehlgeschlagen"));
    if (step.options & Option::IgnoreErrors) {
        logLine(log, 1, 1, failureLine, LogStatus::Ordinary);
        return ResultCode::Success;
    }
    logLine(log, 1, 1, failureLine, LogStatus::Failure);
    reportFailure(log, messageBox, failureLine, QString());
    return ResultCode::TargetNotWritten;
}

QString undoLine(const JournalEntry &entry, bool reverted)
{
    const QString outcome = reverted ? QObject::tr("erfolgreich") : QObject::tr("nicht");
    if (entry.kind == JournalKind::Moved)
        return QObject::tr("symb_link: Verknüpfung '%1' %2 wiederhergestellt.").arg(entry.path, outcome);
    return QObject::tr("symb_link: Verknüpfung '%1' %2 entfernt.").arg(entry.path, outcome);
}

} // namespace

int doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,
           const std::string &language, const std::vector<std::string> &parameters)
{
    if (parameters.size() < 2) {
        reportFailure(log, messageBox, QString(), QObject::tr("symb_link: Zu wenig Parameter. "));
        return ResultCode::TooFewParameters;
    }

    runEntrySequence(getValue, language);
    Step step = readStep(getValue, parameters);

    if (!QFile::exists(step.sourcePath)) {
        reportFailure(
            log, messageBox,
            QObject::tr("symb_link: Quelldatei '%1' nicht vorhanden, die Verarbeitung wird abgebrochen.")
                .arg(step.sourcePath),
            QObject::tr("Quelldatei \n'%1'\n konnte nicht gefunden werden. ").arg(step.sourcePath));
        return ResultCode::SourceNotFound;
    }
    if (!acceptSource(step))
        return creationFailed(log, messageBox, step);

    if (!shouldCreate(messageBox, step)) {
        logLine(log, 1, 1, stepLine(step.shortcutPath, QObject::tr("übersprungen")), LogStatus::Ordinary);
        return ResultCode::Success;
    }

    if (createShortcut(step)) {
        logLine(log, 1, 1, stepLine(step.shortcutPath, QObject::tr("angelegt")), LogStatus::Ordinary);
        return ResultCode::Success;
    }

    return creationFailed(log, messageBox, step);
}

int undoWork(GetValueCallback, LogCallback log, MessageBoxCallback, const std::string &language,
             const std::vector<std::string> &)
{
    storeHostLanguage(language);
    overwriteForAll = OverwriteForAll::Ask;
    undoJournal(log, LogStatus::Failure, undoLine);
    return ResultCode::Success;
}
