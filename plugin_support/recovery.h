// Finding installations that were interrupted (killed, crashed, a power loss) by the journal
// files they left in the temporary directory, and rolling them back as their host would have.
#pragma once

#include "journalfile.h"

#include <QList>
#include <QString>

#include <functional>

namespace Recovery {

// One plug-in's journal file and what it says.
struct PluginJournal
{
    QString path;
    JournalFile::Contents contents;
};

// The journals of one run, ordered as its host would have undone them: the plug-in used last
// first.
struct Installation
{
    Platform::ProcessIdentity process;
    QList<PluginJournal> journals;
    // Whether the run succeeded (a plug-in's cleanUp had begun, or the host said so), and only
    // its backups are left.
    bool committed() const;
    bool succeeded = false; // the host's mark
    int pendingCount() const;
    // Whether a change of it lies at or below directory.
    bool touches(const QString &directory) const;
};

// A journal that cannot be read; nothing of it is touched.
struct DamagedJournal
{
    QString path;
    QString reason;
};

struct Interrupted
{
    QList<Installation> installations;
    QList<DamagedJournal> damaged;
};

// The journals in directory whose run is no longer going on: its process has ended, or its
// process id now belongs to another program.
Interrupted findInterrupted(const QString &directory);

// A successful run of this process is about to end its plug-ins' journals one after the other:
// a mark beside them says that the whole run succeeded, so that a kill between two cleanUp calls
// never rolls back the plug-ins not cleaned up yet. Removed again by unmarkSucceeded.
bool markSucceeded(const QString &directory);
void unmarkSucceeded(const QString &directory);

// What the named plug-in of this process left in its journal file in directory after its undo
// walk: the changes that could not be reverted, with their backups, in the order they were made.
// Empty when the file is gone (everything was reverted) or cannot be read.
QList<JournalEntry> keptByThisProcess(const QString &directory, const QString &plugin);

// Reverts every pending entry of installation, each plug-in newest entry first, and reports
// each; a committed run only loses its backups. A journal whose entries are all reverted is
// removed; one with entries left keeps them, with their backups. True when nothing is left.
bool recover(
    const Installation &installation,
    const std::function<void(const QString &plugin, const JournalEntry &entry, bool reverted)> &report);

} // namespace Recovery
