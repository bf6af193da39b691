// Safe file replacement: every path that gives up the target's old contents first makes
// sure they are back in place or held by a backup someone knows of.

#include "safereplace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace {
const QLatin1String backupTemplate("XXXXXXXXXX.Tmp");

// Puts the old file back after a failed copy. The backup goes only once its contents stand
// at target again; otherwise it is the last copy of the old file and is handed back.
void restoreFromBackup(const QString &backup, const QString &target, QString &backupPath)
{
    if (QFile::copy(backup, target))
        QFile::remove(backup);
    else
        backupPath = backup;
}
} // namespace

bool backupToTemp(QString &backupPath, const QString &file)
{
    if (!QFile::exists(file))
        return false;

    // An empty temporary path would put the backup into the file-system root.
    const QString tempPath = QDir::tempPath();
    if (tempPath.isEmpty())
        return false;

    QTemporaryFile reserved(tempPath + QLatin1Char('/') + backupTemplate);
    reserved.setAutoRemove(false);
    if (!reserved.open())
        return false;

    // QFile::copy never overwrites, so the reserved name has to be free again.
    const QString name = reserved.fileName();
    reserved.close();
    reserved.remove();

    if (!QFile::copy(file, name))
        return false;
    backupPath = name;
    return true;
}

bool copyOverWithBackup(bool keepBackup, QString &backupPath, const QString &source, const QString &target)
{
    if (!QFile::exists(source))
        return false;

    QString backup;
    bool targetRemoved = false;
    if (QFile::exists(target) && backupToTemp(backup, target)) {
        if (!QFile::remove(target)) {
            QFile::remove(backup);
            return false;
        }
        targetRemoved = true;
    }
    // Without a backup the target still stands, so the copy below fails and leaves it.

    if (!QFile::copy(source, target)) {
        if (targetRemoved)
            restoreFromBackup(backup, target, backupPath);
        return false;
    }

    if (keepBackup)
        backupPath = backup;
    else if (!backup.isEmpty())
        QFile::remove(backup);
    return true;
}

bool copyOver(const QString &source, const QString &target)
{
    QString backupPath;
    return copyOverWithBackup(false, backupPath, source, target);
}

bool copyOverKeepBackup(QString &backupPath, const QString &source, const QString &target)
{
    return copyOverWithBackup(true, backupPath, source, target);
}

bool moveOverWithBackup(bool keepBackup, QString &backupPath, const QString &source, const QString &target)
{
    if (!copyOverWithBackup(keepBackup, backupPath, source, target))
        return false;
    QFile::remove(source);
    return true;
}

bool moveOverKeepBackup(QString &backupPath, const QString &source, const QString &target)
{
    return moveOverWithBackup(true, backupPath, source, target);
}

bool moveOver(const QString &source, const QString &target)
{
    QString backupPath;
    return moveOverWithBackup(false, backupPath, source, target);
}
