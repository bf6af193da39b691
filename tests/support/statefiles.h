// Where a run's state stands, as the tests look for it: the journals and backups that the plug-ins
// keep in directories of their own in the state (or temporary) directory, and the records of runs
// beside them.
#pragma once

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

} // namespace zeltest
