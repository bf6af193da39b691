// Where a run's state stands, as the tests look for it: the journals and backups that the plug-ins
// keep in directories of their own in the state (or temporary) directory, and the records of runs
// beside them; and what a traced run made in which order against what its journal said first.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace zeltest {

// The backups the plug-ins keep in stateDir, with their paths.
QStringList backupFiles(const QString &stateDir);
// The journal files of the plug-ins in stateDir, with their paths.
QStringList journalFiles(const QString &stateDir);
// The journal file of the named plug-in in stateDir; empty when there is none or more than one.
QString journalOf(const QString &stateDir, const QString &plugin);
// The plug-in a journal file belongs to, from its header.
QString pluginOfJournal(const QString &journal);
// What stateDir holds besides the lock that every run takes in turn and the records of finished
// installations, the journals' directories with their contents
// ("zelsetup-journal-XXXXXXXXXX/journal"): empty once every run has ended well.
QStringList stateEntries(const QString &stateDir);
// The records of finished installations in stateDir, with their paths.
QStringList installationRecords(const QString &stateDir);

// Whether path is a plug-in's journal file or a backup, as the trace of a run names it.
bool isJournalFile(const QString &path);
bool isBackupFile(const QString &path);

// What the change records among records (the bytes of a journal file, or those a run wrote to it
// so far) name: the paths changed, their backups and the hidden names beside a path that a change
// is made under first, as absolute paths.
QStringList journaledPaths(const QByteArray &records);

// A name a traced run made, and whether a journal record written before it named it.
struct MadeName
{
    QString path;
    bool journaledBefore = false;
};

// The names that the calls of one thread (strace with -y, whole buffers) made at or below one of
// the roots, in their order: directories, links, files given a name or created with one, the new
// names of renames; the journal files and their directories are none. Paths given without a
// directory descriptor are taken as they are written.
QList<MadeName> namesMade(const QList<QByteArray> &calls, const QStringList &roots);

} // namespace zeltest
