// Replacing a file so that the replaced contents survive: a backup into the temporary
// directory first, the new contents put in place in one step, and the move variants.
#pragma once

#include "fileops.h"

#include <QString>

#include <optional>

// How paths compare as names of files: on Windows without regard to letter case.
constexpr Qt::CaseSensitivity fileNameCase =
    Platform::fileNamesIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;

// Paths as the file layer takes them, and back.
Platform::NativeString toNative(const QString &path);
QString fromNative(const Platform::NativeString &path);

// Whether a name decodes to text and back to the same bytes. A name that does not is one that no
// path of this text can reach, so it cannot be copied or named in a log line as it is.
bool isRepresentable(const Platform::NativeString &name);
// The name for a log line: as text where it is one, with every byte that is not shown as \xNN.
QString displayName(const Platform::NativeString &name);

// Why a file operation failed, as log lines and messages end with it: the system's own text for
// its numbers, the support library's for its own codes.
QString fileErrorText(const Platform::FileError &error);
// The same, where error may be a link that a walk from the directory at base did not follow:
// then the link is named with its path and its owner.
QString fileErrorText(const Platform::FileError &error, const Platform::RefusedLink &refused,
                      const QString &base);

// The directory that holds path and the name of path in it.
struct PathParts
{
    QString directory;
    QString name;
};
PathParts splitPath(const QString &path);

// The open directory that holds an entry, and the entry's name in it.
struct ParentDirectory
{
    Platform::Directory directory;
    Platform::NativeString name;
};
// Opens the directory that holds path; nothing when path names no entry or the directory
// cannot be opened, with the reason in error.
std::optional<ParentDirectory> openParent(const QString &path, Platform::FileError &error);
std::optional<ParentDirectory> openParent(const QString &path);

// A fresh name for a backup in the temporary directory: "XXXXXXXXXX.Tmp" with the X run
// generated.
Platform::NativeString freshBackupName();

// The open temporary directory and its path, which the backups in it are named by.
struct TempDirectory
{
    Platform::Directory directory;
    QString path;
};
// Opens QDir::tempPath(); nothing when there is none (an empty temporary path would put backups
// into the file-system root) or it cannot be opened.
std::optional<TempDirectory> openTempDirectory();

// Whether something stands at path. A symbolic link does, even one whose target is gone, for
// which QFile::exists, following the link, says no. Symbolic links are what QFile::link makes
// outside Windows; a Windows shortcut is a plain file.
bool entryExists(const QString &path);

// Copies file to a new file "XXXXXXXXXX.Tmp" (the X run replaced by generated characters) in
// QDir::tempPath(), with its contents, mode, owner and group (where this process may set them)
// and times; a symbolic link is backed up as a link with the same text. On success backupPath
// names the new file; on failure (file missing, not a regular file or link, no usable temporary
// directory, copy failed) backupPath is not touched.
bool backupToTemp(QString &backupPath, const QString &file);

// How a replacement keeps the replaced file.
enum class BackupKind {
    Copy,             // a copy of its own, whatever the file systems
    LinkWherePossible // a second name of the old file where the temporary directory is on its
                      // file system: the same file, nothing copied
};

// What a replacement did, for the journal: the identities a revert checks before it touches
// anything.
struct Replacement
{
    bool done = false;
    QString backupPath;           // the backup of the replaced entry; empty when none stood there
    Platform::FileId directoryId; // the directory that holds the target
    Platform::FileId installedId; // what stands at the target now
    Platform::FileId backupId;    // the backup
    Platform::FileId replacedId;  // what stood at the target before
};

// The one replacement under all functions below: puts the contents of source (moveSource false;
// a symbolic link's target, as cp copies) or source itself (moveSource true, as mv moves; it is
// gone afterwards) in place of whatever file or link stands at target, in one step, so that
// target never stands empty and a failure leaves it untouched. With keepBackup the replaced
// entry is backed up first, and the replacement is not made when the backup cannot be.
Replacement replaceEntry(bool moveSource, bool keepBackup, BackupKind backupKind, const QString &source,
                         const QString &target);

// Copies source over target (the contents, where source is a symbolic link); the result is true
// only when the copy was made. A failed copy leaves target as it was. With keepBackup, whatever
// stood at target, a symbolic link included, is backed up first, and on success backupPath
// names that backup (the caller owns it from then on) or is cleared when nothing stood there;
// on failure backupPath is left as it was and no backup is left. Source and target naming one
// file is a failure that changes nothing.
bool copyOverWithBackup(bool keepBackup, QString &backupPath, const QString &source, const QString &target);

// copyOverWithBackup without keeping a backup.
bool copyOver(const QString &source, const QString &target);

// copyOverWithBackup keeping the backup.
bool copyOverKeepBackup(QString &backupPath, const QString &source, const QString &target);

// The same with source moved rather than copied: renamed where source and target share a file
// system, else copied with everything it has and then removed; a symbolic link is moved as the
// link. moveOver(backup, original) is how a backup is restored: it needs no room in the
// temporary directory, since nothing is backed up on the way.
bool moveOverWithBackup(bool keepBackup, QString &backupPath, const QString &source, const QString &target);
bool moveOverKeepBackup(QString &backupPath, const QString &source, const QString &target);
bool moveOver(const QString &source, const QString &target);
