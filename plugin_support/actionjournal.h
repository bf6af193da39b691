// The action journal: what a plug-in changed on disk, in order, so that undoWork can revert
// it newest first and cleanUp can delete the backups once the installation has succeeded.
#pragma once

#include "fileops.h"
#include "plugininterface.h"

#include <QLatin1String>
#include <QList>
#include <QString>

#include <functional>
#include <map>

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
} // namespace JournalKind

using ActionJournal = QList<JournalEntry>;

// The journal of this loaded plug-in: empty at load.
ActionJournal &actionJournal();

// The entries that the last undo walks could not revert, with their backups, which stay: what a
// later recovery can still put back.
const ActionJournal &unrevertedEntries();

// Appends an entry; call right after the change it describes has succeeded.
void appendJournalEntry(const QString &kind, const QString &path, const QString &backupPath = QString());
void appendJournalEntry(const JournalEntry &entry);

// What one undo walk learns as it goes: a backup put back by a copy (the temporary directory on
// another file system) is a new file with the old contents, which older entries know by the old
// file's id.
class RevertContext
{
public:
    Platform::FileId current(const Platform::FileId &recorded) const;
    void replaced(const Platform::FileId &recorded, const Platform::FileId &now);

private:
    std::map<std::pair<std::uint64_t, std::uint64_t>, Platform::FileId> m_renewed;
};

// Reverts one entry as its kind says; false when that failed or the kind is unknown. The
// directory that holds path must still be the one the entry was made in, and a file or
// directory to remove still the one the step made: a revert never follows a name that someone
// swapped for a link or another directory. A "moved" entry whose backup cannot be put back
// keeps its backup file.
bool revertJournalEntry(const JournalEntry &entry, RevertContext &context);
bool revertJournalEntry(const JournalEntry &entry);

// The walk of undoWork: reverts every entry newest first, logging one line per entry with
// the number of entries as total, the entry's index as position, the text lineFor gives for
// the entry and whether it was reverted, and status 0, or failureStatus when the revert
// failed. A failure does not stop the walk. The journal is empty afterwards. An empty
// journal logs nothing.
void undoJournal(LogCallback log, int failureStatus,
                 const std::function<QString(const JournalEntry &entry, bool reverted)> &lineFor);

// cleanUp (declared in plugininterface.h) is defined with the journal: it deletes the
// backups of the "moved" entries, newest first, and leaves the entries in place. A plug-in
// that uses the journal gets it with the journal and must not define its own; plug-ins
// without a journal never reference one and define their own.
