// A change that a roll-back or a recovery could not revert, and the words for the backup that
// still keeps a replaced file's old contents, the same in the run's list and in recover's.
#pragma once

#include <QString>

// A change the roll-back of a run could not revert.
struct NotRestored
{
    QString plugin;
    QString line; // the plug-in's failed undo line
    // The change's path, where the plug-in's journal file names it, and for a replaced file the
    // backup that still holds the old contents.
    QString path;
    QString backupPath;
};

inline QString oldContentsText(const QString &backupPath)
{
    return QStringLiteral("its old contents stay in '%1'").arg(backupPath);
}
