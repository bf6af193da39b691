// The installation's own state on disk: the directories and files that hold journals, run
// records and backups. They belong to the user who runs the installation and nobody else may
// change them or look into them; each is opened without following a link and checked before it
// is trusted, and from then on it is used only through what was opened, never by its name again.
// Declared once here; privatefiles_unix.cpp and privatefiles_win.cpp implement it.
#pragma once

// No Qt here: the Win32 side is built and tested with a bare MinGW-w64 compiler.
#include "fileops.h"

#include <cstddef>
#include <cstdint>

namespace Platform {

// Creates name in parent as a directory of this user alone (mode 0700; on Windows with an access
// list of the user, SYSTEM and Administrators only) and opens it; fails when the name is taken.
bool makePrivateDirectory(const Directory &parent, const NativeString &name, Directory &made,
                          FileError &error);

// Opens the directory name in parent if it is one of this user's own that nobody else may change
// or enter: IsLink for a link (which is not followed), NotOwned or OthersMayWrite otherwise.
bool openPrivateDirectory(const Directory &parent, const NativeString &name, Directory &opened,
                          FileError &error);

// Opens the directory at path, an absolute path without links, as the place of this user's state.
// Each directory on the way must be one that only this user or the system's administrator (root)
// may change, or a shared one with the sticky bit (/tmp); the last one must be this user's own and
// nobody else may change it, and is narrowed to this user alone. With create, what is missing of
// path is created for this user alone. On failure refused is the directory that failed.
bool openStateDirectory(const NativeString &path, bool create, Directory &opened, NativeString &refused,
                        FileError &error);

// A new state file name in dir, created exclusively for this user alone (0600) and open for
// reading and writing, as a C runtime descriptor (what QFile::open takes); -1 on failure, also
// when the name is taken.
int createPrivateFile(const Directory &dir, const NativeString &name, FileError &error);

// Opens the state file name in dir for reading and writing, without following a link, only when it
// is a regular file of this user with one name that nobody else may write; -1 otherwise.
int openPrivateFile(const Directory &dir, const NativeString &name, FileError &error);

// Closes a descriptor of createPrivateFile or openPrivateFile that no QFile took over.
void closePrivateFile(int descriptor);

// An exclusive lock on the open file, for as long as this descriptor stays open (the system drops
// it when the process ends, however it ends). It is the sign, also to a process in another
// container, that the run which holds it is still going on. Busy: another open file holds it.
enum class LockResult { Taken, Busy, Failed };
LockResult lockFile(int descriptor, bool wait, FileError &error);

// The size of the open file.
bool fileSize(int descriptor, std::uint64_t &size, FileError &error);

// Writes all of data at offset of the open file, in as few calls as the system needs (one, but
// for a file system that fills up); false with the system's reason, with what was written then
// left for the caller to cut off.
bool writeAt(int descriptor, std::uint64_t offset, const char *data, std::size_t size, FileError &error);
// Cuts the open file to size.
bool truncateFile(int descriptor, std::uint64_t size, FileError &error);

} // namespace Platform
