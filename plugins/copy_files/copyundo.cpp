// undoWork of the copy-files plug-in: reverts every change the copy passes of this loaded
// plug-in journaled, newest first, one log line per change.

#include "copyfiles.h"

#include "actionjournal.h"

#include <QObject>

namespace {

QString undoLine(const JournalEntry &entry, bool reverted)
{
    const QString outcome = reverted ? QObject::tr("erfolgreich") : QObject::tr("nicht");
    if (entry.kind == JournalKind::Moved)
        return QObject::tr("copy_file: Datei '%1' %2 wiederhergestellt").arg(entry.path, outcome);
    if (entry.kind == JournalKind::Copied)
        return QObject::tr("copy_file: Datei '%1' %2 entfernt").arg(entry.path, outcome);
    return QObject::tr("copy_file: Verzeichnis '%1' %2 entfernt").arg(entry.path, outcome);
}

} // namespace

int CopyFiles::undoWork(GetValueCallback, LogCallback log, MessageBoxCallback, const std::string &language,
                        const std::vector<std::string> &)
{
    storeHostLanguage(language);
    overwriteForAll = OverwriteForAll::Ask;
    const bool nothingJournaled = actionJournal().isEmpty();
    // Also with nothing to revert: the walk ends the journal file, which holds the changes this
    // plug-in announced and withdrew again.
    undoJournal(log, UndoFailedStatus, undoLine);
    if (!nothingJournaled)
        copyProgress = 0;
    return ResultCode::Success;
}
