// The action journal of a loaded plug-in, its undo walk and the cleanUp export shared by
// the plug-ins that journal; plug-ins without a journal define their own cleanUp.

#include "actionjournal.h"

#include "hostcalls.h"
#include "safereplace.h"

#include <QDir>
#include <QFile>

using Platform::Directory;
using Platform::FileError;
using Platform::FileId;
using Platform::NativeString;

namespace {
ActionJournal journal;
ActionJournal unreverted;

// The directory that holds path, if it is still the one recorded.
bool openRecordedParent(const JournalEntry &entry, Directory &directory, NativeString &name)
{
    if (!openParent(entry.path, directory, name))
        return false;
    return !entry.guard.directoryId.isValid() || directory.id() == entry.guard.directoryId;
}

bool restoreMoved(const JournalEntry &entry, RevertContext &context)
{
    Directory directory;
    NativeString name;
    Directory temp;
    NativeString backupName;
    if (!openRecordedParent(entry, directory, name) || !openParent(entry.backupPath, temp, backupName))
        return false;
    FileError error;
    if (!Platform::restoreBackup(temp, backupName, entry.guard.backupId, directory, name, error))
        return false;
    Platform::EntryInfo restored;
    if (entry.guard.replacedId.isValid() && Platform::entryInfo(directory, name, false, restored, error))
        context.replaced(entry.guard.replacedId, restored.id);
    return true;
}

bool removeMade(const JournalEntry &entry, const RevertContext &context, bool isDirectory)
{
    Directory directory;
    NativeString name;
    if (!openRecordedParent(entry, directory, name))
        return false;
    FileError error;
    const FileId made = context.current(entry.guard.madeId);
    return isDirectory ? Platform::removeDirectory(directory, name, made, error)
                       : Platform::removeFile(directory, name, made, error);
}
} // namespace

FileId RevertContext::current(const FileId &recorded) const
{
    const auto found = m_renewed.find({recorded.device, recorded.inode});
    return found == m_renewed.end() ? recorded : found->second;
}

void RevertContext::replaced(const FileId &recorded, const FileId &now)
{
    if (recorded.isValid() && !(recorded == now))
        m_renewed[{recorded.device, recorded.inode}] = now;
}

ActionJournal &actionJournal()
{
    return journal;
}

const ActionJournal &unrevertedEntries()
{
    return unreverted;
}

void appendJournalEntry(const QString &kind, const QString &path, const QString &backupPath)
{
    journal.append(JournalEntry{kind, path, backupPath});
}

void appendJournalEntry(const JournalEntry &entry)
{
    journal.append(entry);
}

bool revertJournalEntry(const JournalEntry &entry, RevertContext &context)
{
    if (entry.kind == JournalKind::Moved)
        return restoreMoved(entry, context);
    if (entry.kind == JournalKind::Copied || entry.kind == JournalKind::Created)
        return removeMade(entry, context, false);
    if (entry.kind == JournalKind::Mkpath)
        return removeMade(entry, context, true);
    return false;
}

bool revertJournalEntry(const JournalEntry &entry)
{
    RevertContext context;
    return revertJournalEntry(entry, context);
}

void undoJournal(LogCallback log, int failureStatus,
                 const std::function<QString(const JournalEntry &entry, bool reverted)> &lineFor)
{
    const int total = int(journal.size());
    RevertContext context;
    ActionJournal failed;
    for (int i = total - 1; i >= 0; --i) {
        const JournalEntry &entry = journal.at(i);
        const bool reverted = revertJournalEntry(entry, context);
        if (!reverted)
            failed.prepend(entry);
        logLine(log, total, i, lineFor(entry, reverted), reverted ? LogStatus::Ordinary : failureStatus);
    }
    unreverted = failed;
    journal.clear();
}

void cleanUp()
{
    // The backups of a successful installation go; nothing is put back, whatever stands at an
    // entry's path now (a later step may have removed it on purpose).
    for (qsizetype i = journal.size() - 1; i >= 0; --i) {
        const JournalEntry &entry = journal.at(i);
        if (entry.kind == JournalKind::Moved)
            QFile::remove(entry.backupPath);
    }
}
