// Where a plug-in keeps its state in a temporary directory: the backups of the files it replaced
// and its journal file. Every test finds them through these functions, so that where they lie
// is written down once.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace zeltest {

// The backups in the temporary directory tempDir, as absolute paths, sorted.
QStringList backupFiles(const QString &tempDir);

// The journal files in tempDir, as absolute paths, sorted; pluginName narrows them to the
// plug-in's own.
QStringList journalFiles(const QString &tempDir, const QString &pluginName = QString());

// What a run left in tempDir besides its journal files, the backups included: the names of the
// entries, sorted. Empty once a run has cleaned up after itself, with its journal still open.
QStringList strayEntries(const QString &tempDir);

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
// names of renames; the journal files themselves are none. Paths given without a directory
// descriptor are taken as they are written.
QList<MadeName> namesMade(const QList<QByteArray> &calls, const QStringList &roots);

// Whether path is a journal file or a backup, as the trace of a run names it.
bool isJournalFile(const QString &path);
bool isBackupFile(const QString &path);

} // namespace zeltest
