// Replacing a file so that the replaced contents survive: a backup into the temporary
// directory first, the old file put back when the copy fails, and the move variants.
#pragma once

#include <QString>

// Whether something stands at path. A symbolic link does, even one whose target is gone, for
// which QFile::exists, following the link, says no. Symbolic links are what QFile::link makes
// outside Windows; a Windows shortcut is a plain file.
bool entryExists(const QString &path);

// Copies file to a new file "XXXXXXXXXX.Tmp" (the X run replaced by generated characters)
// in QDir::tempPath(); a symbolic link is backed up as a link to the same place, not as a copy
// of what it points to. On success backupPath names the new file; on failure (file missing,
// no usable temporary directory, copy failed) backupPath is not touched.
bool backupToTemp(QString &backupPath, const QString &file);

// Copies source over target (the contents, where source is a symbolic link). Anything standing
// at target, a symbolic link included, is backed up first and removed; when the
// copy then fails the old file is copied back from the backup. The result is true only when
// the copy was made.
//
// On success with keepBackup, backupPath names the backup of the replaced file, or is
// cleared when no file stood at target; the caller owns that backup from then on. Without
// keepBackup the backup is deleted.
//
// On failure backupPath is left as it was, with one exception: when the old file could not
// be copied back, the backup is its only copy. It is then kept and backupPath names it,
// whatever keepBackup says, so that the caller can restore it later. Callers therefore pass
// an empty backupPath and treat a non-empty one after a failure as a replaced file.
bool copyOverWithBackup(bool keepBackup, QString &backupPath, const QString &source, const QString &target);

// copyOverWithBackup without keeping the backup. A backup that had to be kept because the
// old file could not be put back stays in the temporary directory.
bool copyOver(const QString &source, const QString &target);

// copyOverWithBackup keeping the backup.
bool copyOverKeepBackup(QString &backupPath, const QString &source, const QString &target);

// The copies above, followed by removing source once the copy was made; the result is the
// copy's, whether or not source could be removed. A symbolic link is moved as the link. moveOver(backup,
// original) is how a backup is restored: the backup replaces whatever stands at the original path, then it is
// removed.
bool moveOverWithBackup(bool keepBackup, QString &backupPath, const QString &source, const QString &target);
bool moveOverKeepBackup(QString &backupPath, const QString &source, const QString &target);
bool moveOver(const QString &source, const QString &target);
