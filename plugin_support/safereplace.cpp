// Safe file replacement: every path that gives up the target's old contents first makes
// sure they are back in place or held by a backup someone knows of.

#include "safereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {
const QLatin1String backupTemplate("XXXXXXXXXX.Tmp");

// How the source of a replacement gets to the target: a copy takes the contents a symbolic
// link points to, as cp does; a move takes the link itself, as mv does.
enum class Transfer { Contents, Entry };

// Copies the entry at from to to: a symbolic link as a link to the same place (its target
// made absolute), anything else byte for byte. A backup of a link so holds the link, not a
// copy of what it points to, and putting it back makes the link again.
bool copyEntry(const QString &from, const QString &to)
{
    const QFileInfo entry(from);
    if (entry.isSymbolicLink())
        return QFile::link(entry.symLinkTarget(), to);
    return QFile::copy(from, to);
}

bool transfer(Transfer how, const QString &source, const QString &target)
{
    return how == Transfer::Entry ? copyEntry(source, target) : QFile::copy(source, target);
}

// Puts the old file back after a failed copy. The backup goes only once its contents stand
// at target again; otherwise it is the last copy of the old file and is handed back.
void restoreFromBackup(const QString &backup, const QString &target, QString &backupPath)
{
    if (copyEntry(backup, target))
        QFile::remove(backup);
    else
        backupPath = backup;
}

bool replaceWithBackup(Transfer how, bool keepBackup, QString &backupPath, const QString &source,
                       const QString &target)
{
    if (how == Transfer::Entry ? !entryExists(source) : !QFile::exists(source))
        return false;

    QString backup;
    bool targetRemoved = false;
    if (entryExists(target) && backupToTemp(backup, target)) {
        if (!QFile::remove(target)) {
            QFile::remove(backup);
            return false;
        }
        targetRemoved = true;
    }
    // Without a backup the target still stands, so the copy below fails and leaves it.

    if (!transfer(how, source, target)) {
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
} // namespace

bool entryExists(const QString &path)
{
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymbolicLink();
}

bool backupToTemp(QString &backupPath, const QString &file)
{
    if (!entryExists(file))
        return false;

    // An empty temporary path would put the backup into the file-system root.
    const QString tempPath = QDir::tempPath();
    if (tempPath.isEmpty())
        return false;

    QTemporaryFile reserved(tempPath + QLatin1Char('/') + backupTemplate);
    reserved.setAutoRemove(false);
    if (!reserved.open())
        return false;

    // QFile::copy and QFile::link never overwrite, so the reserved name has to be free again.
    const QString name = reserved.fileName();
    reserved.close();
    reserved.remove();

    if (!copyEntry(file, name))
        return false;
    backupPath = name;
    return true;
}

bool copyOverWithBackup(bool keepBackup, QString &backupPath, const QString &source, const QString &target)
{
    return replaceWithBackup(Transfer::Contents, keepBackup, backupPath, source, target);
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
    if (!replaceWithBackup(Transfer::Entry, keepBackup, backupPath, source, target))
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
