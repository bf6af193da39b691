// The action journal of a loaded plug-in: every change on disk in order, so that undoWork can
// revert it newest first and cleanUp can delete the backups once the installation has succeeded.
// Each entry is also written ahead to the plug-in's journal file, before the change it describes
// is made, for a recovery after a kill or a power loss. The file and the backups of replaced files
// live in a directory of the plug-in's own that only the installing user may enter, made in the
// state directory that zelsetup names (ZELSETUP_STATE_DIR) or else the temporary directory.
#pragma once

#include "journalentry.h"
#include "journalfile.h"
#include "plugininterface.h"
#include "safereplace.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

using ActionJournal = QList<JournalEntry>;

// A directory for backups beside replaced files on a file system other than the journal's, with
// the entry that announced it.
struct BackupDirectory
{
    JournalEntry entry;
    TempDirectory place;
};

// The journal part of a plug-in's state: its entries, its file and the directories it keeps
// backups in. The functions below work on the journal of the plug-in's one state (PluginState,
// pluginstate.h).
struct JournalState
{
    ActionJournal entries;
    JournalFile::Writer file;
    std::optional<TempDirectory> directory; // the journal's own, with the file and backups
    std::map<std::uint64_t, BackupDirectory> backupDirectories; // by device
    std::uint64_t lastStep = 0;
    bool fileHoldsUnreverted = false; // entries that an undo walk could not revert stay in the file
    QString failure;                  // why the journal could not be made or written, naming where
};

// The journal of this loaded plug-in: empty at load.
ActionJournal &actionJournal();

// Marks the start of a doWork in the journal file, which orders the plug-ins for a recovery as
// the host orders them for a roll-back: the one used last first.
void beginJournalStep();

// A change about to be made: writes entry (numbered here) to the journal file; false, and the
// change must not be made, when it cannot be written.
bool announceJournalEntry(JournalEntry &entry);
// Announces several changes with one write, in their order; false, and none of them may be made,
// when that cannot be written.
bool announceJournalEntries(std::vector<JournalEntry *> &entries);
// Writes an announced entry again with what is known now (the id of what was made); the new
// record takes the place of the first. False when it cannot be written.
bool updateJournalEntry(const JournalEntry &entry);
// The announced change was made: it joins the journal that undoWork walks.
void confirmJournalEntry(const JournalEntry &entry);
// The announced change was not made, and the attempt left nothing behind.
void withdrawJournalEntry(const JournalEntry &entry);

// The journal's own directory, which holds the journal file and the backups, made with the file on
// first use (unless create is false); nothing when there is none, and journalFailure() says why
// where it cannot be made.
const TempDirectory *journalDirectory(bool create = true);
// Why the journal could not be made or written, naming the directory it was to be in; empty when
// nothing failed.
QString journalFailure();

// Backs up the file at name in dir for entry, a "moved" entry with its path and replacedId set:
// the backup is named in the journal file before it exists and with its id once it does, so that
// a recovery finds it whenever the process is stopped. It is a second name of the file where the
// file system allows, in the journal's directory or, on another file system, in a directory for
// backups beside the file; else a copy in the journal's directory. On success entry has its
// backup and is announced; the caller replaces the file and confirms, or withdraws the backup. On
// failure nothing is left behind, and error says why the file could not be backed up (where the
// journal itself failed, journalFailure() says so).
bool makeAnnouncedBackup(const Platform::Directory &dir, const Platform::NativeString &name,
                         JournalEntry &entry, Platform::Backup &backup, Platform::FileError &error);
// The replacement a backup was made for does not happen: the backup goes and its entry is
// withdrawn.
void withdrawBackup(const JournalEntry &entry, const Platform::Backup &backup);

// Announces and confirms at once, for a change that is already made (used by tests and where
// there is nothing a kill in between could lose).
void appendJournalEntry(const QString &kind, const QString &path, const QString &backupPath = QString());
void appendJournalEntry(const JournalEntry &entry);

// Puts the journal file and the backups beside it on the disk, with everything else of its file
// system; the end of a pass.
bool makeJournalDurable();

// Puts the journal's records and the backups announced so far on the disk before a batch of
// replacements, so that a power loss cannot take the old files: just the records and the new
// names where every backup is a second name of its file, the whole temporary file system where
// some are copies.
bool makeBackupsDurable(bool someCopied);

// The walk of undoWork: reverts every entry newest first, logging one line per entry with
// the number of entries as total, the entry's index as position, the text lineFor gives for
// the entry and whether it was reverted, and status 0, or failureStatus when the revert
// failed. A failure does not stop the walk. The journal is empty afterwards; its file goes
// when every entry was reverted and keeps the rest otherwise. An empty journal logs nothing.
void undoJournal(LogCallback log, int failureStatus,
                 const std::function<QString(const JournalEntry &entry, bool reverted)> &lineFor);

// The end of a successful installation, what cleanUp does: deletes the backups of the "moved"
// entries, newest first, leaves the entries in place and removes the journal file. A journal
// that was never used has nothing to do.
void commitJournal();
