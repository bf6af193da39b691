// Reverting one journaled change: the checks that keep a revert to what the step itself made,
// shared by the undo walk of a plug-in and the recovery of an interrupted installation.

#include "journalentry.h"

#include "safereplace.h"

#include <QFileInfo>

#include <optional>
#include <utility>
#include <vector>

using Platform::Directory;
using Platform::EntryInfo;
using Platform::EntryType;
using Platform::FileError;
using Platform::FileId;
using Platform::NativeString;

namespace {

enum class Parent { Open, Missing, Other };

// The directory that holds path, if it is still the one recorded; parent is set when it is.
Parent openRecordedParent(const JournalEntry &entry, ParentDirectory &parent)
{
    std::optional<ParentDirectory> opened = openParent(entry.path);
    if (!opened)
        return QFileInfo::exists(splitPath(entry.path).directory) ? Parent::Other : Parent::Missing;
    if (entry.guard.directoryId.isValid() && !(opened->directory.id() == entry.guard.directoryId))
        return Parent::Other;
    parent = std::move(*opened);
    return Parent::Open;
}

EntryInfo infoOf(const Directory &directory, const NativeString &name)
{
    EntryInfo info;
    FileError error;
    if (!Platform::entryInfo(directory, name, false, info, error))
        info.type = EntryType::Missing;
    return info;
}

bool is(const EntryInfo &info, const FileId &id)
{
    return info.type != EntryType::Missing && id.isValid() && info.id == id;
}

// A file the step had prepared under a hidden name beside path when it was stopped, which took
// path's place only in the next instant: it goes with the change that did not happen.
void removeStrayCopy(const Directory &directory, const FileId &made)
{
    std::vector<Platform::ListedEntry> entries;
    FileError error;
    if (!made.isValid() || !Platform::listDirectory(directory, entries, error))
        return;
    for (const Platform::ListedEntry &listed : entries) {
        if (listed.name.rfind(toNative(QStringLiteral(".zel-")), 0) == 0 &&
            is(infoOf(directory, listed.name), made))
            Platform::removeFile(directory, listed.name, made, error);
    }
}

// What a recovery does with a "moved" entry before it puts anything back. An interrupted step
// announced the entry just before it replaced the file, so the replacement may never have
// happened (the old file is still at path, the backup is a spare) or the backup may already be
// back in place. Returns true when the entry needs nothing more, with done set to its outcome.
bool settledWithoutRestore(const JournalEntry &entry, const Directory &directory, const EntryInfo &atPath,
                           const EntryInfo &backup, const Directory &temp, const NativeString &backupName,
                           bool &done)
{
    const JournalGuard &guard = entry.guard;
    if (backup.type == EntryType::Missing) {
        // Put back already, unless the step's own file stands there without its backup.
        done = !is(atPath, guard.madeId);
        return true;
    }
    if (guard.backupId.isValid() && !(backup.id == guard.backupId)) {
        done = false; // another file took the backup's name: nothing of it is ours
        return true;
    }
    if (is(atPath, guard.replacedId) && !is(atPath, guard.madeId)) {
        FileError error;
        done = Platform::removeFile(temp, backupName, guard.backupId, error);
        removeStrayCopy(directory, guard.madeId);
        return true;
    }
    if (atPath.type != EntryType::Missing && guard.madeId.isValid() && !is(atPath, guard.madeId)) {
        done = false; // someone else's file stands there now; the backup stays for them
        return true;
    }
    return false;
}

bool restoreMoved(const JournalEntry &entry, RevertContext &context, RevertMode mode)
{
    ParentDirectory parent;
    if (openRecordedParent(entry, parent) != Parent::Open)
        return false;
    const std::optional<ParentDirectory> backupParent = openParent(entry.backupPath);
    if (!backupParent)
        return false;
    const auto &[directory, name] = parent;
    const auto &[temp, backupName] = *backupParent;
    if (mode == RevertMode::Recover) {
        bool done = false;
        if (settledWithoutRestore(entry, directory, infoOf(directory, name), infoOf(temp, backupName), temp,
                                  backupName, done))
            return done;
    }
    FileError error;
    if (!Platform::restoreBackup(temp, backupName, entry.guard.backupId, directory, name, error,
                                 &context.removals()))
        return false;
    const EntryInfo restored = infoOf(directory, name);
    if (entry.guard.replacedId.isValid() && restored.type != EntryType::Missing)
        context.replaced(entry.guard.replacedId, restored.id);
    return true;
}

bool removeMade(const JournalEntry &entry, RevertContext &context, bool isDirectory, RevertMode mode)
{
    ParentDirectory parent;
    const Parent found = openRecordedParent(entry, parent);
    // An interrupted step journals a change just before it makes it: what is not there was
    // never made.
    if (found == Parent::Missing)
        return mode == RevertMode::Recover;
    if (found != Parent::Open)
        return false;
    const auto &[directory, name] = parent;
    if (mode == RevertMode::Recover && !is(infoOf(directory, name), entry.guard.madeId)) {
        removeStrayCopy(directory, entry.guard.madeId);
        if (infoOf(directory, name).type == EntryType::Missing)
            return true;
    }
    FileError error;
    const FileId made = context.current(entry.guard.madeId);
    return isDirectory ? Platform::removeDirectory(directory, name, made, error)
                       : Platform::removeFile(directory, name, made, error, &context.removals());
}

// The hidden name a stopped step made its change under, before it took path's place.
void removeStaging(const JournalEntry &entry)
{
    ParentDirectory parent;
    if (entry.stagingName.isEmpty() || openRecordedParent(entry, parent) != Parent::Open)
        return;
    const Directory &directory = parent.directory;
    const NativeString staging = toNative(entry.stagingName);
    const EntryInfo info = infoOf(directory, staging);
    FileError error;
    // Without the made file's id (stopped before it was recorded) the name is still the step's
    // own: generated for this change, and never given to anything else.
    if (info.type != EntryType::Missing && info.type != EntryType::Directory &&
        (!entry.guard.madeId.isValid() || info.id == entry.guard.madeId))
        Platform::removeFile(directory, staging, entry.guard.madeId, error);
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

bool revertJournalEntry(const JournalEntry &entry, RevertContext &context, RevertMode mode)
{
    if (mode == RevertMode::Recover)
        removeStaging(entry);
    if (entry.kind == JournalKind::Moved)
        return restoreMoved(entry, context, mode);
    if (entry.kind == JournalKind::Copied || entry.kind == JournalKind::Created)
        return removeMade(entry, context, false, mode);
    if (entry.kind == JournalKind::Mkpath)
        return removeMade(entry, context, true, mode);
    return false;
}

bool revertJournalEntry(const JournalEntry &entry)
{
    RevertContext context;
    return revertJournalEntry(entry, context);
}
