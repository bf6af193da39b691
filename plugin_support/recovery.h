// The host's side of the journals in the state directory: the record and lock of a run that goes
// on, and the recovery of installations that were interrupted (killed, crashed, a power loss),
// rolled back as their host would have.
#pragma once

#include "journalfile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace Recovery {

// The state directory zelsetup keeps its runs' journals in, open.
struct StateDirectory
{
    Platform::Directory directory;
    QString path;
};

// A plug-in's journal, its file open and locked by this process, so that nobody else uses it
// while it is read, asked about and reverted, and what it says.
struct PluginJournal
{
    QString directoryPath; // the journal's private directory
    Platform::Directory directory;
    std::unique_ptr<JournalFile::Writer> file;
    JournalFile::Contents contents;
};

// The journals of one run, ordered as its host would have undone them: the plug-in used last
// first.
struct Installation
{
    Platform::ProcessIdentity process;
    std::vector<PluginJournal> journals;
    bool succeeded = false;     // the run record says every step succeeded
    QString target = {};        // the run's target, where its record could be read
    std::int64_t startedAt = 0; // when the run's record was made
    // The plug-ins without a journal that ran a step, as the run record names them: only their
    // own undoWork could have undone it, and that is gone with the run.
    QStringList unjournaled = {};
    // Whether the run succeeded (a plug-in's cleanUp had begun, or the host said so), and only
    // its backups are left.
    bool committed() const;
    int pendingCount() const;
    // The plug-ins whose steps a recovery cannot undo: none for a run that succeeded.
    QStringList notUndoable() const;
    // Whether a change of it lies at or below directory, or a step that cannot be undone ran on a
    // target that holds directory or lies inside it.
    bool touches(const QString &directory) const;
    // When its newest journal was made, which orders runs.
    std::int64_t createdAt() const;
    // The id a user names it by (`zelsetup recover --discard ID`): see installationId.
    QString id() const;
};

// Eight hexadecimal digits from the identity of the process that ran an installation (its id,
// its start and the machine's boot): the same in every recovery for as long as anything of the
// installation is left, and different for the installations of a state directory.
QString installationId(const Platform::ProcessIdentity &process);

// Whether one of the changes lies at or below directory (paths compared as the file system does).
bool touches(const QList<JournalEntry> &changes, const QString &directory);

// A journal that is not used: damaged, not this user's alone, or of a run that goes on.
struct SkippedJournal
{
    QString path;
    QString reason;
};

struct Interrupted
{
    std::vector<Installation> installations; // the newest first
    QList<SkippedJournal> damaged;           // cannot be read or trusted; nothing of it is touched
    // Journals that another process holds (a run that goes on, a recovery), with the target of
    // their changes where it could be read: not touched.
    QList<JournalFile::Contents> inProgress;
};

// The journals in the state directory whose run is no longer going on (nobody holds their lock),
// each locked by this process until the result goes. Journals of runs that ended without a change
// left are cleared away on the way, as are the records of runs that left nothing.
Interrupted findInterrupted(const StateDirectory &state);

// Reverts every pending entry of installation, each plug-in newest entry first, and reports
// each with why it failed; a committed run only loses its backups. A journal whose entries are all
// reverted is removed with its directory; one with entries left keeps them, with their backups.
// True when nothing is left.
bool recover(const StateDirectory &state, Installation &installation,
             const std::function<void(const QString &plugin, const JournalEntry &entry, bool reverted,
                                      const QString &reason)> &report);

// Drops installation as it stands: its journals, their backups (the old contents of the files it
// replaced) and the hidden names of changes it was making go, and its run record; whatever it
// changed stays. Reports each entry whose backup could not be deleted, with the reason. True when
// nothing is left.
bool discard(const StateDirectory &state, Installation &installation,
             const std::function<void(const QString &plugin, const JournalEntry &entry,
                                      const QString &reason)> &report);

// What the named plug-in of this process left in its journal after its undo walk: the changes
// that could not be reverted (pending), with their backups, in the order they were made, and why
// each stayed (failures). Empty when it left none.
JournalFile::Contents keptByThisProcess(const StateDirectory &state, const QString &plugin);
// The journals of this process's plug-ins as they stand, each with the changes it holds.
QList<JournalFile::Contents> journalsOfThisProcess(const StateDirectory &state);

// A journal file of a plug-in of this process, open for reading: what its plug-in writes can be
// read through it as it grows, also once the plug-in has removed the file. The descriptor is the
// caller's to close (Platform::closePrivateFile).
struct OwnJournal
{
    QString directoryName; // the journal's private directory in the state directory
    int descriptor = -1;
};

// The journal files of the named plug-in of this process whose directories are not in known.
std::vector<OwnJournal> openOwnJournals(const StateDirectory &state, const QString &plugin,
                                        const QStringList &known);
// What the journal says now; false when it cannot be read.
bool readOwnJournal(const OwnJournal &journal, JournalFile::Contents &contents);

// The record of this run in the state directory, locked for as long as the run goes on: it keeps a
// second run off the same target, tells a recovery that the run is alive, and says at its end that
// every step succeeded, so that a kill between two plug-ins' cleanUp never rolls back the ones not
// cleaned up yet.
class RunRecord
{
public:
    enum class Start { Started, Busy, Failed };
    // Registers the run on target unless a run that goes on works on target, inside it or on a
    // directory that holds it: Busy then, and message names that run. Failed when the record cannot
    // be written, with the reason.
    Start start(const StateDirectory &state, const QString &target, QString &message);
    // A plug-in that keeps no journal is about to run a step, which a recovery could not undo;
    // false when that cannot be written.
    bool markUnjournaled(const QString &plugin);
    // Every step succeeded; false when that cannot be written to the disk.
    bool markSucceeded();
    // The run ends: the record goes.
    void finish();

private:
    JournalFile::Writer m_file;
};

} // namespace Recovery
