// A change that a roll-back or a recovery could not revert, and the words for the backup that
// still keeps a replaced file's old contents, the same in the run's list and in recover's.
#pragma once

#include "safereplace.h"

#include <QString>
#include <QStringList>

// A change the roll-back of a run could not revert.
struct NotRestored
{
    QString plugin;
    QString line; // the plug-in's failed undo line
    // The change's path, where the plug-in's journal file names it, and for a replaced file the
    // backup that still holds the old contents.
    QString path = {};
    QString backupPath = {};
    QString reason = {}; // why it stays, where the journal says
};

inline QString oldContentsText(const QString &backupPath)
{
    return QStringLiteral("its old contents stay in '%1'").arg(backupPath);
}

// Where the old contents are, for a backup that is still there; nothing for one that is gone.
inline QString oldContentsNote(const QString &backupPath)
{
    return !backupPath.isEmpty() && entryExists(backupPath) ? oldContentsText(backupPath) : QString();
}

// The plug-in's undo line with why the change stays and where the old contents are, as the lists
// of what a roll-back left show it.
inline QString notRestoredText(const NotRestored &item)
{
    QStringList notes;
    if (!item.reason.isEmpty())
        notes.append(item.reason);
    if (const QString where = oldContentsNote(item.backupPath); !where.isEmpty())
        notes.append(where);
    const QString line = QStringLiteral("%1: %2").arg(item.plugin, item.line);
    return notes.isEmpty() ? line : QStringLiteral("%1 (%2)").arg(line, notes.join(QStringLiteral("; ")));
}
