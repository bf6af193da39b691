// The action journal of a loaded plug-in, its undo walk and the cleanUp export shared by
// the plug-ins that journal; plug-ins without a journal define their own cleanUp.

#include "actionjournal.h"

#include "hostcalls.h"
#include "safereplace.h"

#include <QDir>
#include <QFile>

namespace {
ActionJournal journal;
} // namespace

ActionJournal &actionJournal()
{
    return journal;
}

void appendJournalEntry(const QString &kind, const QString &path, const QString &backupPath)
{
    journal.append(JournalEntry{kind, path, backupPath});
}

bool revertJournalEntry(const JournalEntry &entry)
{
    if (entry.kind == JournalKind::Moved)
        return moveOver(entry.backupPath, entry.path);
    if (entry.kind == JournalKind::Copied || entry.kind == JournalKind::Created)
        return QFile::remove(entry.path);
    if (entry.kind == JournalKind::Mkpath)
        return QDir().rmdir(entry.path);
    return false;
}

void undoJournal(LogCallback log, int failureStatus,
                 const std::function<QString(const JournalEntry &entry, bool reverted)> &lineFor)
{
    const int total = int(journal.size());
    for (int i = total - 1; i >= 0; --i) {
        const JournalEntry &entry = journal.at(i);
        const bool reverted = revertJournalEntry(entry);
        logLine(log, total, i, lineFor(entry, reverted), reverted ? LogStatus::Ordinary : failureStatus);
    }
    journal.clear();
}

void cleanUp()
{
    for (qsizetype i = journal.size() - 1; i >= 0; --i) {
        const JournalEntry &entry = journal.at(i);
        if (entry.kind != JournalKind::Moved)
            continue;
        // Nothing in the backup's place: the write over the old file failed and the old file
        // could not be put back then, under "ignoreerr". The backup is its only copy; it goes
        // back to where it belongs instead of being deleted, and stays where it is when that
        // fails too.
        if (entryExists(entry.path))
            QFile::remove(entry.backupPath);
        else
            moveOver(entry.backupPath, entry.path);
    }
}
