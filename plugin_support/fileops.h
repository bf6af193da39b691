// File operations below open directories: the layer under safe replacement, the copy pass and the
// undo walk. Declared once here; fileops_unix.cpp (POSIX) and fileops_win.cpp (Win32) implement it.
//
// A name is always looked up in an open directory, and a symbolic link at the name is not followed
// unless an operation says so: once a directory is open, nobody can redirect a change by swapping
// a name for a link. A walk down a tree follows only the links that nobody else could have put
// there (openBelowTrusted). New contents are prepared unseen beside their name and put in place
// in one step, so a path never stands empty; backups keep contents, mode, owner, group and times.
#pragma once

// No Qt here: the Win32 side is built and tested with a bare MinGW-w64 compiler.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

#if defined(_WIN32)
using NativeString = std::wstring; // UTF-16, as Win32 takes names
#else
using NativeString = std::string; // the bytes the file system holds
#endif

// What openBelow takes for the directory itself, and what separates the levels of a relative
// name, in either kind of string.
inline const NativeString thisDirectory(1, '.');
constexpr NativeString::value_type nameSeparator = '/';

// Whether two file names that differ only in letter case name the same file.
#if defined(_WIN32)
constexpr bool fileNamesIgnoreCase = true;
#else
constexpr bool fileNamesIgnoreCase = false;
#endif

// The support library's own failures, beside the system's; negative, so that the platform files
// tell them from the system's numbers by their sign.
namespace FileErrorCode {
constexpr int NotRegularFile = -1; // a FIFO, socket, device or directory where a file belongs
constexpr int Changed = -2;        // the entry is no longer the one that was recorded
constexpr int NotOwned = -3;       // a state entry that belongs to another user
constexpr int OthersMayWrite = -4; // a state entry that other users may change
constexpr int IsLink = -5;         // a symbolic link (or junction) where a state entry belongs
constexpr int SameFile = -6;       // source and target are one file: a copy would destroy it
constexpr int UntrustedLink = -7;  // a link that someone else could have put there (RefusedLink)
constexpr int NameNotText = -8;    // a name that no text names, so that no path reaches it
constexpr int NoName = -9;         // a path that names no entry in a directory (a root)
} // namespace FileErrorCode

// Why an operation failed, and in which numbering its number is: errno here, GetLastError() on
// Windows, or the support library's own (FileErrorCode). Only the platform files look at the
// system's numbers; everyone else asks the predicates, which mean the same on every system.
// (platform.h's ErrorNumber is another thing: the Windows numbering on every system, as the
// start-application step returns it.)
struct FileError
{
    enum class Numbering : std::uint8_t { None, Errno, Windows, Own };

    Numbering numbering = Numbering::None;
    int code = 0;
    // A refusal that came from another program's hold on the entry, where the system's number
    // does not say so by itself (Windows gives access denied for a file open elsewhere).
    bool heldByOther = false;

    static FileError ofErrno(int number) { return FileError{Numbering::Errno, number}; }
    static FileError ofWindows(unsigned long number) { return FileError{Numbering::Windows, int(number)}; }
    static FileError own(int fileErrorCode) { return FileError{Numbering::Own, fileErrorCode}; }

    bool failed() const { return numbering != Numbering::None; }
    // Nothing at the name, or a directory on the way to it missing.
    bool notFound() const;
    // The name is taken.
    bool alreadyExists() const;
    // The system refuses this process the access, whoever else holds the entry.
    bool accessDenied() const;
    // Another program holds the entry open, or runs it, in a way that keeps this change out.
    bool inUse() const;
    // One of the support library's own failures (FileErrorCode).
    bool is(int fileErrorCode) const { return numbering == Numbering::Own && code == fileErrorCode; }
    bool notRegularFile() const { return is(FileErrorCode::NotRegularFile); }
    bool changed() const { return is(FileErrorCode::Changed); }
};

// The text of no failure and of the support library's own codes; nullptr for a number of the
// system's.
inline const char *ownFileErrorText(const FileError &error)
{
    if (!error.failed())
        return "no error";
    if (error.numbering != FileError::Numbering::Own)
        return nullptr;
    switch (error.code) {
    case FileErrorCode::NotRegularFile:
        return "not a regular file";
    case FileErrorCode::Changed:
        return "the entry was changed by someone else";
    case FileErrorCode::NotOwned:
        return "it belongs to another user";
    case FileErrorCode::OthersMayWrite:
        return "other users may change it";
    case FileErrorCode::IsLink:
        return "it is a symbolic link";
    case FileErrorCode::SameFile:
        return "source and target are the same file";
    case FileErrorCode::UntrustedLink:
        return "untrusted symbolic link";
    case FileErrorCode::NameNotText:
        return "the name is not valid UTF-8";
    case FileErrorCode::NoName:
        return "the path names no entry";
    default:
        return nullptr;
    }
}

// The text for an error, for messages and logs: the system's own for its numbers.
std::string describeFileError(FileError error);

// What a file is, independent of its name: device and inode here; on Windows the volume serial
// and the 128-bit file id, its lower half as inode. An inode number is handed out again once its
// file is gone, so generation tells the file from a later one with the same number: its birth
// time here where the file system keeps one (0 where it does not); on Windows the upper half of
// the file id, which ReFS uses (0 on NTFS).
struct FileId
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t generation = 0;

    bool isValid() const { return device != 0 || inode != 0; }
    friend bool operator==(const FileId &a, const FileId &b) = default;
};

enum class EntryType { Missing, File, Directory, SymbolicLink, Other };

// What a restored file must have again besides its contents. Times are nanoseconds since the
// epoch. On Windows mode holds the file attributes and owner and group are not used.
struct FileMeta
{
    std::uint32_t mode = 0; // permission bits with setuid, setgid and sticky
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::int64_t accessTime = 0;
    std::int64_t modificationTime = 0;
};

struct EntryInfo
{
    EntryType type = EntryType::Missing;
    FileId id;
    std::uint64_t size = 0;
    std::uint32_t links = 0;
    FileMeta meta;
};

// A symbolic link (on Windows also a junction) that a walk met and did not follow.
struct RefusedLink
{
    // Where the walk met it: below the directory the walk started from ("a/b/link"), or from the
    // root of the file system when a followed link led there ("/srv/app/link").
    NativeString path;
    std::string owner; // by name where the system has one, UTF-8
};

// An open directory. Kept open, it stays the same directory whatever happens to its name.
class Directory
{
public:
    Directory() = default;
    ~Directory();
    Directory(Directory &&other) noexcept;
    Directory &operator=(Directory &&other) noexcept;
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;

    // Opens the directory at path; symbolic links on the way are followed, as the caller named
    // the path.
    bool open(const NativeString &path, FileError &error);
    // Opens the directory at relative below parent ("a/b/c"). With followLinks false no symbolic
    // link is followed on the way, and an entry that is one is refused.
    bool openBelow(const Directory &parent, const NativeString &relative, bool followLinks, FileError &error);
    // Opens the directory at relative below parent one level at a time, following a link on the
    // way only when it can be trusted, because nobody but the administrator (root; on Windows
    // SYSTEM, Administrators or TrustedInstaller) and the user this process runs as can have put
    // it there or can swap it: the link belongs to the administrator or to the owner of the
    // directory that holds it, that directory belongs to the administrator or to this user, and
    // nobody else may write it. A link's text is walked by the same rule. Any other link fails
    // with UntrustedLink, and refused names it.
    bool openBelowTrusted(const Directory &parent, const NativeString &relative, RefusedLink &refused,
                          FileError &error);

    bool isOpen() const;
    FileId id() const { return m_id; }
    // Whether this directory holds a file system of its own, for the one flush per file system.
    std::uint64_t device() const { return m_id.device; }

#if defined(_WIN32)
    const NativeString &path() const
    {
        return m_path;
    }
    void *handle() const
    {
        return m_handle;
    }
#else
    int descriptor() const
    {
        return m_fd;
    }
    // Takes over an open directory descriptor (closed here on failure).
    bool adopt(int descriptor, FileError &error);
#endif

private:
    void close();
#if defined(_WIN32)
    void *m_handle = nullptr;
    NativeString m_path;
#else
    int m_fd = -1;
#endif
    FileId m_id;
};

#if defined(_WIN32)
// The rule by which openBelowTrusted follows a link, on the owners and the DACL as Windows gives
// them (PSID, PACL): the link is the administrator's or the directory owner's, the directory the
// administrator's or user's, and its DACL lets nobody else write it.
bool isTrustedLink(void *linkOwner, void *directoryOwner, void *directoryDacl, void *user);
#endif

// What stands at name in dir; with followLink, what a symbolic link there leads to. Nothing there
// is no failure: info.type is then Missing.
bool entryInfo(const Directory &dir, const NativeString &name, bool followLink, EntryInfo &info,
               FileError &error);

struct ListedEntry
{
    NativeString name;
    EntryType type = EntryType::Missing; // with a symbolic link followed; Missing for a dangling one
    bool isLink = false;
    FileId id; // of the directory, for a directory (also one reached through a link)
    // Left out where the system's own listings leave it out: a name that starts with "." here,
    // the hidden attribute on Windows.
    bool hidden = false;
};

// Every entry of dir but "." and "..", in the order the file system delivers them.
bool listDirectory(const Directory &dir, std::vector<ListedEntry> &entries, FileError &error);

// Creates the directory name below parent with the default permissions.
bool makeDirectory(const Directory &parent, const NativeString &name, FileId &id, FileError &error);

// Many files removed one after the other: the name goes at once, but the removed file itself,
// whose freeing of space takes most of the time, is let go on worker threads. When the object
// goes, every removed file is gone.
class RemovalBatch
{
public:
    RemovalBatch();
    ~RemovalBatch();
    RemovalBatch(const RemovalBatch &) = delete;
    RemovalBatch &operator=(const RemovalBatch &) = delete;

    struct State;
    State *state() const { return m_state.get(); }

private:
    std::unique_ptr<State> m_state;
};

// Threads that let removed files go, and how many may wait for them (each holds a descriptor).
constexpr int RemovalWorkers = 4;
constexpr std::size_t RemovalBacklog = 256;

// Removes name from dir, but only while it is still the entry that was recorded: a file (or a
// symbolic link) with the id expected, or an empty directory with it. Changed otherwise.
bool removeFile(const Directory &dir, const NativeString &name, const FileId &expected, FileError &error,
                RemovalBatch *batch = nullptr);
bool removeDirectory(const Directory &dir, const NativeString &name, const FileId &expected,
                     FileError &error);
// Removes whatever file or link is at name; for backups, which are this process's own.
bool removeEntry(const Directory &dir, const NativeString &name, FileError &error);

// Renames from in fromDir to to in toDir, in one step. With replace a file or link standing at
// to is replaced; without, the rename fails when to is taken.
bool renameEntry(const Directory &fromDir, const NativeString &from, const Directory &toDir,
                 const NativeString &to, bool replace, FileError &error);

// Creates a symbolic link name in dir with exactly the text target.
bool createSymbolicLink(const Directory &dir, const NativeString &name, const NativeString &target,
                        FileError &error);
// The exact text of the symbolic link name in dir.
bool readSymbolicLink(const Directory &dir, const NativeString &name, NativeString &target, FileError &error);

// A free name in dir made from the template: its run of X replaced by generated characters.
NativeString generatedName(const NativeString &nameTemplate);

// Told of the hidden name that a new entry gets beside its place: before the name is made (made
// invalid), and with the entry's id once it exists, before it takes its place. False stops the
// change there, with nothing left behind.
using HiddenNameNotice = std::function<bool(const NativeString &hiddenName, const FileId &made)>;

// The new contents of a file, prepared unseen in the directory they are meant for and made
// visible under a name in one step; discarded unseen when the object goes without that.
// Preparing touches nothing but the new file, so it may run on worker threads.
class PreparedFile
{
public:
    PreparedFile() = default;
    ~PreparedFile();
    PreparedFile(PreparedFile &&other) noexcept;
    PreparedFile &operator=(PreparedFile &&other) noexcept;
    PreparedFile(const PreparedFile &) = delete;
    PreparedFile &operator=(const PreparedFile &) = delete;

    // Copies the regular file at sourcePath (symbolic links followed) into a new file in target,
    // with the source's permission bits and modification time. A FIFO, socket or device is
    // refused (NotRegularFile) without blocking.
    bool prepare(const NativeString &sourcePath, const Directory &target, FileError &error);
    // Copies the regular file at name in dir into a new file in target that keeps everything of
    // it: contents, mode, owner and group (where this process may set them) and times.
    bool prepareExactCopy(const Directory &dir, const NativeString &name, const Directory &target,
                          FileError &error);

    bool isPrepared() const;
    FileId id() const { return m_id; }
    // From now on every hidden name of the file is told to notice first (which must outlive it).
    void setHiddenNameNotice(const HiddenNameNotice *notice) { m_notice = notice; }

    // Writes the new contents to the disk now, for where a whole file system cannot be flushed.
    bool syncData(FileError &error);

    // Gives the file the name; fails when the name is taken.
    bool link(const NativeString &name, FileError &error);
    // Puts the file in place of the file or link that stands at name, in one step.
    bool replace(const NativeString &name, FileError &error);

private:
    void discard();

    const Directory *m_target = nullptr;
    FileId m_id;
    const HiddenNameNotice *m_notice = nullptr;
#if defined(_WIN32)
    void *m_handle = nullptr;
    NativeString m_tempName;
    std::uint32_t m_attributes = 0; // the source's, given once the file has its name
#else
    int m_fd = -1;
    NativeString m_tempName; // empty while the file has no name (O_TMPFILE)
#endif
};

// A backup of an entry, in the directory the caller keeps backups in.
struct Backup
{
    NativeString name;
    FileId id;                            // what the backup is: its own file, or the backed-up file itself
    bool linked = false;                  // a second name of the backed-up file, not a copy
    const Directory *directory = nullptr; // where it stands
};

// Backs up the file or symbolic link at name in dir as a new entry "XXXXXXXXXX.Tmp" in temp:
// with allowLink, where both are on one file system and the system permits it, as a second
// name of the file itself (which keeps everything, copies nothing, and stays exactly the old
// file once the name gets new contents by replace); else as a copy with contents, mode, owner
// and group (where this process may set them) and times, and a symbolic link with its exact
// text. A FIFO, socket, device or directory is refused (NotRegularFile). A name set in backup
// beforehand is the one the backup gets, or it fails (alreadyExists() when taken); else a fresh one.
bool makeBackup(const Directory &dir, const NativeString &name, const Directory &temp, bool allowLink,
                Backup &backup, FileError &error);

// Puts the backup backupName in temp back at name in dir, in place of whatever file or link
// stands there now, and removes it from temp: by a rename where both are on one file system,
// else by a copy under a hidden name beside name (told to notice) that is then renamed over it.
// Needs no room in temp. Refuses (Changed) when backupName is not the entry backupId names, if
// that is valid. In a batch, the file the backup takes the place of is let go by the batch.
bool restoreBackup(const Directory &temp, const NativeString &backupName, const FileId &backupId,
                   const Directory &dir, const NativeString &name, FileError &error,
                   RemovalBatch *batch = nullptr, const HiddenNameNotice *notice = nullptr);

// Writes everything of the file system that holds dir to the disk.
bool syncFileSystem(const Directory &dir, FileError &error);
// Whether syncFileSystem works here. Where it does not, each written file (PreparedFile::syncData,
// syncEntry) and each directory that got names (syncDirectory) is flushed on its own instead.
bool canSyncFileSystem();
// Writes the file at name in dir to the disk; a symbolic link is not followed.
bool syncEntry(const Directory &dir, const NativeString &name, FileError &error);
// Writes the names of dir to the disk.
bool syncDirectory(const Directory &dir, FileError &error);

// Writes the contents of the open file behind descriptor (a C runtime descriptor, as
// QFile::handle gives it) to the disk.
bool syncDescriptor(int descriptor, FileError &error);

} // namespace Platform
