// Reverting one journaled change: the checks that keep a revert to what the step itself made,
// shared by the undo walk of a plug-in and the recovery of an interrupted installation.

#include "journalentry.h"

#include "journalfile.h"
#include "safereplace.h"

#include <QObject>

#include <cerrno>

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
Parent openRecordedParent(const JournalEntry &entry, ParentDirectory &parent, RevertContext &context)
{
    FileError error;
    std::optional<ParentDirectory> opened = openParent(entry.path, error);
    if (!opened) {
        if (error.notFound())
            return Parent::Missing;
        context.reason = QString::fromStdString(Platform::describeFileError(error));
        return Parent::Other;
    }
    if (entry.guard.directoryId.isValid() && !(opened->directory.id() == entry.guard.directoryId)) {
        context.reason = QStringLiteral("the directory that held it was replaced");
        return Parent::Other;
    }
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

bool failed(RevertContext &context, const QString &reason)
{
    context.reason = reason;
    return false;
}

bool failed(RevertContext &context, const FileError &error)
{
    return failed(context, error.changed() ? QStringLiteral("someone else's file stands there now")
                                           : QString::fromStdString(Platform::describeFileError(error)));
}

// A recovery carries out only an entry that says what it is about: the directory it was made in,
// and the identity of what it would remove or replace; whatever else stands there is left alone.
// An entry announced just before a change that a kill prevented may still lack the identity of
// what the change would have made; that change never became visible (see below).
bool identitiesKnown(const JournalEntry &entry)
{
    const JournalGuard &guard = entry.guard;
    if (!guard.directoryId.isValid())
        return false;
    if (entry.kind == JournalKind::Moved)
        return guard.replacedId.isValid() && !entry.backupPath.isEmpty();
    if (entry.kind == JournalKind::Copied)
        return guard.madeId.isValid();
    if (entry.kind == JournalKind::Removed)
        return guard.replacedId.isValid() && !entry.backupPath.isEmpty();
    return true;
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

// Removes the hidden name of an interrupted change, if it still holds what the change made there
// (or, where that was not known yet, anything but a directory: the name was generated for the
// change and written down before it was made).
void removeHiddenName(const Directory &directory, const QString &hiddenName, const FileId &made)
{
    if (hiddenName.isEmpty())
        return;
    const NativeString hidden = toNative(hiddenName);
    const EntryInfo info = infoOf(directory, hidden);
    FileError error;
    if (info.type != EntryType::Missing && info.type != EntryType::Directory &&
        (!made.isValid() || info.id == made))
        Platform::removeFile(directory, hidden, made, error);
}

// A backup put back by a copy that a kill interrupted: the copy under its hidden name goes, and
// where the copy had taken the entry's place already, only the backup is left to go. True when
// the entry needs nothing more.
bool settledRestoringCopy(const RestoringCopy &restoring, const JournalEntry &entry,
                          const Directory &directory, const NativeString &name, const Directory &temp,
                          const NativeString &backupName)
{
    if (is(infoOf(directory, name), restoring.copy)) {
        FileError error;
        if (infoOf(temp, backupName).type != EntryType::Missing)
            Platform::removeFile(temp, backupName, entry.guard.backupId, error);
        return true;
    }
    removeHiddenName(directory, restoring.stagingName, restoring.copy);
    return false;
}

// What a recovery does with a "moved" entry before it puts anything back. An interrupted step
// announced the entry just before it replaced the file, so the replacement may never have
// happened (the old file is still at path, the backup is a spare) or the backup may already be
// back in place. Returns true when the entry needs nothing more, with done set to its outcome.
bool settledWithoutRestore(const JournalEntry &entry, const Directory &directory, const EntryInfo &atPath,
                           const EntryInfo &backup, const Directory &temp, const NativeString &backupName,
                           RevertContext &context, bool &done)
{
    const JournalGuard &guard = entry.guard;
    FileError error;
    if (!guard.backupId.isValid()) {
        // Stopped before the backup's id was written: the file was replaced only after that, so
        // it is still in place and the backup, in a directory of this user alone, is a spare.
        if (backup.type != EntryType::Missing && backup.type != EntryType::Directory)
            Platform::removeEntry(temp, backupName, error);
        done = true;
        return true;
    }
    if (backup.type == EntryType::Missing) {
        // Put back already, unless the step's own file stands there without its backup.
        done = !is(atPath, guard.madeId) ||
               failed(context, QStringLiteral("its backup is gone; the installed file stays"));
        return true;
    }
    if (!(backup.id == guard.backupId)) {
        done = failed(context, QStringLiteral("another file took its backup's name"));
        return true;
    }
    if (is(atPath, guard.replacedId) && !is(atPath, guard.madeId)) {
        done = Platform::removeFile(temp, backupName, guard.backupId, error) || failed(context, error);
        removeStrayCopy(directory, guard.madeId);
        return true;
    }
    if (atPath.type != EntryType::Missing && guard.madeId.isValid() && !is(atPath, guard.madeId)) {
        done = failed(context, atPath.type == EntryType::Directory
                                   ? QStringLiteral("a directory stands there now")
                                   : QStringLiteral("someone else's file stands there now"));
        return true;
    }
    return false;
}

// The directory of an entry's path, if it is still the recorded one, and that of its backup.
bool openWithBackup(const JournalEntry &entry, RevertContext &context, ParentDirectory &parent,
                    ParentDirectory &backupParent)
{
    switch (openRecordedParent(entry, parent, context)) {
    case Parent::Open:
        break;
    case Parent::Missing:
        return failed(context, QStringLiteral("its directory is gone"));
    case Parent::Other:
        return false;
    }
    FileError error;
    std::optional<ParentDirectory> opened = openParent(entry.backupPath, error);
    if (!opened)
        return failed(context, error);
    backupParent = std::move(*opened);
    return true;
}

bool restoreMoved(const JournalEntry &entry, RevertContext &context, RevertMode mode)
{
    ParentDirectory parent;
    ParentDirectory backupParent;
    if (!openWithBackup(entry, context, parent, backupParent))
        return false;
    FileError error;
    const auto &[directory, name] = parent;
    const auto &[temp, backupName] = backupParent;
    if (mode == RevertMode::Recover) {
        if (context.restoring) {
            const auto restoring = context.restoring->find(entry.sequence);
            if (restoring != context.restoring->end() &&
                settledRestoringCopy(restoring->second, entry, directory, name, temp, backupName))
                return true;
        }
        bool done = false;
        if (settledWithoutRestore(entry, directory, infoOf(directory, name), infoOf(temp, backupName), temp,
                                  backupName, context, done))
            return done;
    }
    // A copy that puts the backup back is written into the journal under its hidden name first.
    const Platform::HiddenNameNotice notice = [&](const NativeString &hiddenName, const FileId &made) {
        return context.journal->append(
            JournalFile::restoreRecord(entry.sequence, fromNative(hiddenName), made));
    };
    if (!Platform::restoreBackup(temp, backupName, entry.guard.backupId, directory, name, error,
                                 &context.removals(), context.journal ? &notice : nullptr))
        return failed(context, error);
    const EntryInfo restored = infoOf(directory, name);
    if (entry.guard.replacedId.isValid() && restored.type != EntryType::Missing)
        context.replaced(entry.guard.replacedId, restored.id);
    return true;
}

// An entry an uninstall took away goes back to its name, the very file or directory, as long as
// nothing stands there now. A recovery finds the entry still in place when the uninstall was
// stopped after announcing it and before the rename.
bool putBackRemoved(const JournalEntry &entry, RevertContext &context, RevertMode mode)
{
    ParentDirectory parent;
    ParentDirectory backupParent;
    if (!openWithBackup(entry, context, parent, backupParent))
        return false;
    FileError error;
    const auto &[directory, name] = parent;
    const auto &[temp, backupName] = backupParent;
    const EntryInfo atPath = infoOf(directory, name);
    const EntryInfo backup = infoOf(temp, backupName);
    if (backup.type == EntryType::Missing)
        return (mode == RevertMode::Recover && is(atPath, entry.guard.replacedId)) ||
               failed(context, QStringLiteral("it is gone from '%1'").arg(entry.backupPath));
    if (!is(backup, entry.guard.replacedId))
        return failed(context, QStringLiteral("another file took its backup's name"));
    if (atPath.type != EntryType::Missing)
        return failed(
            context,
            atPath.type == EntryType::Directory
                ? QStringLiteral("a directory stands there now; it stays in '%1'").arg(entry.backupPath)
                : QStringLiteral("someone else's file stands there now; it stays in '%1'")
                      .arg(entry.backupPath));
    return Platform::renameEntry(temp, backupName, directory, name, false, error) || failed(context, error);
}

bool removeMade(const JournalEntry &entry, RevertContext &context, bool isDirectory, RevertMode mode)
{
    ParentDirectory parent;
    const Parent found = openRecordedParent(entry, parent, context);
    // An interrupted step journals a change just before it makes it: what is not there was
    // never made.
    if (found == Parent::Missing)
        return mode == RevertMode::Recover || failed(context, QStringLiteral("its directory is gone"));
    if (found != Parent::Open)
        return false;
    const auto &[directory, name] = parent;
    const FileId made = context.current(entry.guard.madeId);
    if (mode == RevertMode::Recover) {
        const EntryInfo atPath = infoOf(directory, name);
        if (!is(atPath, made)) {
            removeStrayCopy(directory, made);
            if (atPath.type == EntryType::Missing)
                return true;
            // A file whose id was not written yet never took its place (a shortcut is renamed into
            // place only after its id is); a directory made just before a kill is removed if empty.
            if (!made.isValid() && !isDirectory)
                return true;
            if (made.isValid())
                return failed(context, QStringLiteral("someone else's file stands there now"));
        }
    }
    FileError error;
    const bool removed = isDirectory
                             ? Platform::removeDirectory(directory, name, made, error)
                             : Platform::removeFile(directory, name, made, error, &context.removals());
    return removed || failed(context, error);
}

} // namespace

FileId RevertContext::current(const FileId &recorded) const
{
    const auto found = m_renewed.find({recorded.device, recorded.inode, recorded.generation});
    return found == m_renewed.end() ? recorded : found->second;
}

void RevertContext::replaced(const FileId &recorded, const FileId &now)
{
    if (recorded.isValid() && !(recorded == now))
        m_renewed[{recorded.device, recorded.inode, recorded.generation}] = now;
}

bool revertJournalEntry(const JournalEntry &entry, RevertContext &context, RevertMode mode)
{
    context.reason.clear();
    if (mode == RevertMode::Recover) {
        if (!identitiesKnown(entry))
            return failed(context, QStringLiteral("the journal does not say what was made there"));
        ParentDirectory parent;
        if (openRecordedParent(entry, parent, context) == Parent::Open)
            removeHiddenName(parent.directory, entry.stagingName, entry.guard.madeId);
    }
    if (entry.kind == JournalKind::Moved)
        return restoreMoved(entry, context, mode);
    if (entry.kind == JournalKind::Copied || entry.kind == JournalKind::Created)
        return removeMade(entry, context, false, mode);
    if (entry.kind == JournalKind::Mkpath || entry.kind == JournalKind::BackupDirectory)
        return removeMade(entry, context, true, mode);
    if (entry.kind == JournalKind::Removed)
        return putBackRemoved(entry, context, mode);
    return failed(context, QStringLiteral("unknown kind of change '%1'").arg(entry.kind));
}

void removeHiddenNames(const JournalEntry &entry, const RevertContext &context)
{
    ParentDirectory parent;
    RevertContext unused;
    if (openRecordedParent(entry, parent, unused) != Parent::Open)
        return;
    removeHiddenName(parent.directory, entry.stagingName, entry.guard.madeId);
    if (!context.restoring)
        return;
    const auto restoring = context.restoring->find(entry.sequence);
    if (restoring != context.restoring->end())
        removeHiddenName(parent.directory, restoring->second.stagingName, restoring->second.copy);
}

bool revertJournalEntry(const JournalEntry &entry)
{
    RevertContext context;
    return revertJournalEntry(entry, context);
}
