// One change on disk as a plug-in records it, and how it is reverted: by the undo walk of the
// plug-in, and by a later recovery of an installation that was interrupted.
#pragma once

#include "fileops.h"

#include <QLatin1String>
#include <QString>

#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>

namespace JournalFile {
class Writer;
}

// What a revert checks before it touches anything, so that it reverts only what the step made:
// an invalid id is not checked (entries journaled by path alone).
struct JournalGuard
{
    Platform::FileId directoryId; // the directory that holds path
    Platform::FileId madeId;      // what the step made at path: file, link or directory
    Platform::FileId backupId;    // "moved": the backup
    Platform::FileId replacedId;  // "moved": what stood at path before
};

// One change on disk.
struct JournalEntry
{
    QString kind;       // one of JournalKind
    QString path;       // the file or directory that was written or created
    QString backupPath; // for "moved": the backup holding the previous contents of path
    JournalGuard guard = {};
    // A hidden name beside path under which the change is made before it takes path's place;
    // a recovery removes what a stopped step left there. Empty when the change has none.
    QString stagingName = {};
    std::uint64_t sequence = 0; // orders the entry in the journal file, across the plug-ins of a run
};

// What was done, compared as whole texts, case-sensitively. Each reverts as follows:
namespace JournalKind {
// A file was written over an existing one, whose contents are in backupPath.
// Reverted by putting the backup back in place of whatever file stands at path (which needs no
// room in the temporary directory); cleanUp deletes backupPath.
inline constexpr QLatin1String Moved("moved");
// A file was copied to a path where no file stood. Reverted by removing path.
inline constexpr QLatin1String Copied("copied");
// One directory was created (absolute path). The copy pass records every directory it
// creates, outermost first, so reverting removes just this directory, and only if it is
// empty; parents that existed before stay.
inline constexpr QLatin1String Mkpath("mkpath");
// A shortcut file was created where no file stood. Reverted by removing path.
inline constexpr QLatin1String Created("created");
// A directory for backups, made beside replaced files where the state directory is on another
// file system, so that a backup can be a second name of the file it keeps. Not part of the
// journal that an undo walk logs: the walk and cleanUp remove it once it is empty.
inline constexpr QLatin1String BackupDirectory("backupdir");
// A file, link or empty directory that an uninstall took away: renamed to backupPath, the same
// entry under another name (replacedId and backupId are its id), until the uninstall ends and
// deletes it. Reverted by renaming it back, where nothing stands at path now.
inline constexpr QLatin1String Removed("removed");
} // namespace JournalKind

// A backup being put back by a copy (it is on another file system than its place): the hidden name
// beside the entry's path that the copy has until it takes the path's place, and the copy's id
// once it exists.
struct RestoringCopy
{
    QString stagingName;
    Platform::FileId copy;
};

// What one undo walk learns as it goes: a backup put back by a copy (the temporary directory on
// another file system) is a new file with the old contents, which older entries know by the old
// file's id.
class RevertContext
{
public:
    Platform::FileId current(const Platform::FileId &recorded) const;
    void replaced(const Platform::FileId &recorded, const Platform::FileId &now);
    // The files the walk removes are let go together, so a long walk does not wait for each one.
    Platform::RemovalBatch &removals() { return m_removals; }

    // The journal of the entries: a backup put back by a copy is written into it under its hidden
    // name before that name is made, so that a kill in between leaves nothing a recovery does not
    // know of. None: nothing is written.
    JournalFile::Writer *journal = nullptr;
    // What an interrupted walk had begun to put back by a copy, by entry number.
    const std::unordered_map<std::uint64_t, RestoringCopy> *restoring = nullptr;
    // Why the last revert that failed did not happen, for the user.
    QString reason;

private:
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, Platform::FileId> m_renewed;
    Platform::RemovalBatch m_removals;
};

// How a revert treats a change that is not there: the undo walk of a plug-in reports it, since
// the plug-in journals a change only once it is made; a recovery takes it for a change that
// never happened, because an interrupted step journals its change just before making it.
enum class RevertMode { Undo, Recover };

// Reverts one entry as its kind says; false when that failed or the kind is unknown. The
// directory that holds path must still be the one the entry was made in, and a file or
// directory to remove still the one the step made: a revert never follows a name that someone
// swapped for a link or another directory. A "moved" entry whose backup cannot be put back
// keeps its backup file.
bool revertJournalEntry(const JournalEntry &entry, RevertContext &context,
                        RevertMode mode = RevertMode::Undo);
bool revertJournalEntry(const JournalEntry &entry);

// An interrupted installation whose changes are kept as they are: the hidden names that an entry's
// change, or the copy that was putting its backup back, had beside its path go, if they still hold
// what the journal says. The change itself, and its backup, are left alone.
void removeHiddenNames(const JournalEntry &entry, const RevertContext &context);
