// The file layer on Windows, in Win32 calls only, so that MinGW-w64 builds it and Wine runs its
// tests. Directories are held open by handle; Win32 has no *at calls, so names are joined to
// the path of the held directory, and every entry is opened by handle before it is changed.

#include "fileops.h"

#include <windows.h>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// Backups in the temporary directory; new contents beside their place, hidden until renamed.
constexpr wchar_t backupTemplate[] = L"XXXXXXXXXX.Tmp";
constexpr wchar_t besideTemplate[] = L".zel-XXXXXXXXXX.part";

// Windows numbers that the MinGW-w64 headers lack.
constexpr int stoppedOnLink = 681;         // ERROR_STOPPED_ON_SYMLINK
constexpr int directoryNotSupported = 336; // ERROR_DIRECTORY_NOT_SUPPORTED
// FileDispositionInfoEx and FileRenameInfoEx (Windows 10 1607 on), which the headers declare only
// for later versions, and what the headers lack of their flags and of the volume's.
constexpr auto fileDispositionInfoEx = FILE_INFO_BY_HANDLE_CLASS(21);
constexpr auto fileRenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
constexpr DWORD renameIgnoringReadOnly = 0x40;     // FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE
constexpr DWORD supportsPosixUnlinkRename = 0x400; // FILE_SUPPORTS_POSIX_UNLINK_RENAME

// How long a change that another program's hold on the file keeps out is tried again: virus
// scanners, indexers and backup programs hold a file for a moment.
constexpr ULONGLONG heldRetryMilliseconds = 3000;

// What a copy carries over; the other attributes say how a file is stored, not what it is.
constexpr DWORD copiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A held directory is shared for reading and writing but not for deleting: while it is open
// nobody can rename or remove it, so its path keeps naming it.
constexpr DWORD directoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD directoryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// 100-nanosecond ticks from 1601, where FILETIME counts from, to 1970.
constexpr std::int64_t unixEpochTicks = 116444736000000000;

// A Windows error number, or one of this layer's own codes (negative).
bool fail(FileError &error, int code)
{
    error = code < 0 ? FileError::own(code) : FileError::ofWindows(DWORD(code));
    return false;
}

bool failWithLastError(FileError &error)
{
    error = FileError::ofWindows(GetLastError());
    return false;
}

// The refusals that say another program holds the entry: open without sharing what was asked
// for, a locked range, a mapped file.
bool isSharingRefusal(DWORD code)
{
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

// Runs attempt, which sets the last error when it fails, again while held(code) says the failure
// comes from another program's hold, for a few seconds at most. On failure error is the last
// error, marked where it was such a hold, so that it reads as "in use" whatever its number.
template <typename Attempt, typename Held> bool retryWhileHeld(FileError &error, Attempt attempt, Held held)
{
    const ULONGLONG deadline = GetTickCount64() + heldRetryMilliseconds;
    for (DWORD pause = 10;; pause = std::min<DWORD>(pause * 2, 250)) {
        if (attempt())
            return true;
        const DWORD code = GetLastError();
        const bool byOther = held(code);
        if (!byOther || GetTickCount64() + pause > deadline) {
            error = FileError::ofWindows(code);
            error.heldByOther = byOther;
            return false;
        }
        Sleep(pause);
    }
}

template <typename Attempt> bool retryWhileShared(FileError &error, Attempt attempt)
{
    return retryWhileHeld(error, attempt, isSharingRefusal);
}

std::int64_t nanoseconds(const FILETIME &time)
{
    const std::int64_t ticks = std::int64_t((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - unixEpochTicks) * 100;
}

// Closes a handle when it goes out of scope.
class Handle
{
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    bool isValid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    HANDLE release()
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (isValid())
            CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle;
};

NativeString joined(const NativeString &base, const NativeString &name)
{
    NativeString path = base;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    // Held directories have long-path names ("\\?\C:\..."), which take backslashes only.
    for (const wchar_t c : name)
        path += c == L'/' ? L'\\' : c;
    return path;
}

NativeString pathOf(const Directory &dir, const NativeString &name)
{
    return joined(dir.path(), name);
}

bool startsWith(const NativeString &text, const wchar_t *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// A path as callers give it ("C:/Prog/app", relative, UNC) in the form that Win32 passes to the
// kernel without the MAX_PATH limit: absolute, with backslashes, "." and ".." resolved, and the
// prefix "\\?\" ("\\?\UNC\server\share\..." for a UNC path). Names given with a prefix
// already, devices ("\\.\NUL") included, stay as they are, as does a path Win32 cannot make
// absolute.
NativeString longPath(const NativeString &path)
{
    NativeString slashed = path;
    for (wchar_t &c : slashed)
        if (c == L'/')
            c = L'\\';
    if (slashed.empty() || startsWith(slashed, L"\\\\?\\") || startsWith(slashed, L"\\\\.\\"))
        return slashed;
    NativeString full(GetFullPathNameW(slashed.c_str(), 0, nullptr, nullptr), L'\0');
    full.resize(full.empty() ? 0
                             : GetFullPathNameW(slashed.c_str(), DWORD(full.size()), full.data(), nullptr));
    if (startsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + full;
    return full.empty() ? slashed : full;
}

// Opens the entry at path itself, a reparse point included, unless followLink; directories too.
HANDLE openEntry(const NativeString &path, DWORD access, DWORD share, bool followLink)
{
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// Junctions and symbolic links are links; other reparse points (deduplicated or cloud files)
// stand for their own contents.
bool isLinkReparsePoint(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return true;
    return tag.ReparseTag == DWORD(IO_REPARSE_TAG_SYMLINK) ||
           tag.ReparseTag == DWORD(IO_REPARSE_TAG_MOUNT_POINT);
}

// What the open handle is, with the times a copy needs beyond FileMeta.
struct HandleInfo
{
    EntryInfo entry;
    FILETIME creation = {};
    FILETIME access = {};
    FILETIME lastWrite = {};
};

// The 128-bit file id where the system gives it (from Windows 8 on): on ReFS the 64-bit file
// index is not unique. Else the 32-bit volume serial and the 64-bit index; one volume always
// answers the same way, so ids of one volume are alike.
FileId idOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION &data)
{
    FILE_ID_INFO full = {};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &full, sizeof full)) {
        std::uint64_t halves[2] = {};
        static_assert(sizeof halves == sizeof full.FileId.Identifier);
        std::memcpy(halves, full.FileId.Identifier, sizeof halves);
        return FileId{full.VolumeSerialNumber, halves[0], halves[1]};
    }
    return FileId{data.dwVolumeSerialNumber, (std::uint64_t(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
}

bool queryHandle(HANDLE handle, HandleInfo &info, FileError &error)
{
    info = HandleInfo{};
    // A device or a pipe is neither a file nor a directory; it may not even answer the query.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        info.entry.type = EntryType::Other;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION data = {};
    if (!GetFileInformationByHandle(handle, &data))
        return failWithLastError(error);
    EntryInfo &entry = info.entry;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkReparsePoint(handle))
        entry.type = EntryType::SymbolicLink;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        entry.type = EntryType::Directory;
    else
        entry.type = EntryType::File;
    entry.id = idOf(handle, data);
    entry.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.links = data.nNumberOfLinks;
    entry.meta.mode = data.dwFileAttributes;
    entry.meta.accessTime = nanoseconds(data.ftLastAccessTime);
    entry.meta.modificationTime = nanoseconds(data.ftLastWriteTime);
    info.creation = data.ftCreationTime;
    info.access = data.ftLastAccessTime;
    info.lastWrite = data.ftLastWriteTime;
    return true;
}

bool setAttributes(HANDLE handle, DWORD attributes, FileError &error)
{
    FILE_BASIC_INFO basic = {}; // times left at zero stay as they are
    basic.FileAttributes =
        (attributes & copiedAttributes) ? (attributes & copiedAttributes) : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic))
        return failWithLastError(error);
    return true;
}

// Marks the open entry for deletion, with POSIX semantics where the system has them: the name
// goes at once, also while another program (a scanner) still has the file open, so that its
// directory can be removed right after. Elsewhere (before Windows 10 1607, file systems other
// than NTFS) the name stays until the last handle is closed. Sets the last error on failure.
bool setDeleteDisposition(HANDLE handle)
{
    FILE_DISPOSITION_INFO_EX posix = {};
    posix.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    if (SetFileInformationByHandle(handle, fileDispositionInfoEx, &posix, sizeof posix))
        return true;
    const DWORD code = GetLastError();
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION)
        return false;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Deletes the entry open as handle, by that handle, so that no name is looked up again. A
// read-only file cannot be deleted; as an unlink does not look at the mode either, the
// attribute is cleared on the same handle first and put back when the deletion is refused.
// Held open by the handle, the entry refuses only while it is in use (a running program, a
// mapped file), which is waited out for a while.
bool deleteOpenEntry(HANDLE handle, DWORD attributes, FileError &error)
{
    const bool readOnly = attributes & FILE_ATTRIBUTE_READONLY;
    if (readOnly && !setAttributes(handle, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY), error))
        return false;
    if (retryWhileHeld(
            error, [&] { return setDeleteDisposition(handle); },
            [](DWORD code) { return isSharingRefusal(code) || code == ERROR_ACCESS_DENIED; }))
        return true;
    if (readOnly) {
        FileError ignored;
        setAttributes(handle, attributes, ignored);
    }
    return false;
}

// Deletes the entry at path if it is of the kind wanted and, with a valid expected id, that
// very entry.
bool deleteEntryAt(const NativeString &path, bool directory, const FileId &expected, int wrongKind,
                   FileError &error)
{
    Handle handle;
    if (!retryWhileShared(error, [&] {
            handle.reset(
                openEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, shareAll, false));
            return handle.isValid();
        }))
        return false;
    HandleInfo info;
    if (!queryHandle(handle.get(), info, error))
        return false;
    if ((info.entry.type == EntryType::Directory) != directory)
        return fail(error, wrongKind);
    if (expected.isValid() && info.entry.id != expected)
        return fail(error, FileErrorCode::Changed);
    return deleteOpenEntry(handle.get(), info.entry.meta.mode, error);
}

// Whether a failed request was refused as one the system or its file system does not know.
bool isUnknownRequest(const FileError &error)
{
    return error.numbering == FileError::Numbering::Windows &&
           (error.code == ERROR_INVALID_PARAMETER || error.code == ERROR_NOT_SUPPORTED ||
            error.code == ERROR_INVALID_FUNCTION);
}

// Whether the access refusal of a change at path came from another program that has it open:
// alone, this process could delete it.
bool openElsewhere(const NativeString &path)
{
    Handle probe(openEntry(path, DELETE, shareAll, false));
    return probe.isValid() || isSharingRefusal(GetLastError());
}

// Opens the file with id, whatever its names are, on the volume that volume (a handle of
// anything there) is on.
HANDLE openById(HANDLE volume, const FileId &id, DWORD access)
{
    FILE_ID_DESCRIPTOR descriptor = {};
    descriptor.dwSize = sizeof descriptor;
    descriptor.Type = ExtendedFileIdType;
    const std::uint64_t halves[2] = {id.inode, id.generation};
    static_assert(sizeof halves == sizeof descriptor.ExtendedFileId);
    std::memcpy(&descriptor.ExtendedFileId, halves, sizeof halves);
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE handle = OpenFileById(volume, &descriptor, access, shareAll, nullptr, flags);
    if (handle != INVALID_HANDLE_VALUE || id.generation != 0)
        return handle;
    // Before Windows 8 there are only 64-bit ids.
    descriptor.Type = FileIdType;
    descriptor.FileId.QuadPart = LONGLONG(id.inode);
    return OpenFileById(volume, &descriptor, access, shareAll, nullptr, flags);
}

// Gives the file with id the attributes again, if it is still there.
void putAttributesBack(HANDLE volume, const FileId &id, DWORD attributes)
{
    Handle handle(openById(volume, id, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    HandleInfo info;
    FileError ignored;
    if (handle.isValid() && queryHandle(handle.get(), info, ignored) && info.entry.id == id)
        setAttributes(handle.get(), attributes, ignored);
}

// Runs move(posix), which puts another entry at target in one step, replacing what is there (and
// sets the last error when it fails). A directory at target is never replaced. A read-only
// target is replaced as it is by a POSIX rename; where the system has none, its attribute is
// cleared first, by a handle that is closed again before the move (a file that is open cannot
// be replaced), and put back on the file if the move fails, or if it lives on under another
// name (a backup that is a second name of it). volume is a handle of anything on target's
// volume. A target or source that another program holds is waited for a while.
template <typename Move>
bool replacingAt(HANDLE volume, const NativeString &target, FileError &error, Move move)
{
    const auto held = [&](DWORD code) {
        return isSharingRefusal(code) || (code == ERROR_ACCESS_DENIED && openElsewhere(target));
    };
    HandleInfo info;
    {
        Handle handle(openEntry(target, FILE_READ_ATTRIBUTES, shareAll, false));
        if (handle.isValid() && !queryHandle(handle.get(), info, error))
            return false;
    }
    if (info.entry.type == EntryType::Directory)
        return fail(error, directoryNotSupported);
    if (retryWhileHeld(
            error, [&] { return move(true); }, held))
        return true;
    if (!isUnknownRequest(error))
        return false;
    error = FileError{};

    FileId cleared;
    const DWORD attributes = info.entry.meta.mode;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        Handle handle(openEntry(target, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, shareAll, false));
        HandleInfo now;
        if (handle.isValid() && queryHandle(handle.get(), now, error) && now.entry.id == info.entry.id) {
            if (!setAttributes(handle.get(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY), error))
                return false;
            cleared = info.entry.id;
        }
    }
    const bool moved = retryWhileHeld(
        error, [&] { return move(false); }, held);
    if (cleared.isValid() && (!moved || info.entry.links > 1))
        putAttributesBack(volume, cleared, attributes);
    return moved;
}

// The NT name of a path ("\??\C:\..." for "\\?\C:\..." or "C:\..."), which a rename by
// handle takes: Windows passes it to the kernel as it is.
NativeString ntPath(const NativeString &path)
{
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return L"\\??\\" + path.substr(4);
    if (path.rfind(L"\\\\", 0) == 0)
        return L"\\??\\UNC\\" + path.substr(2);
    return L"\\??\\" + path;
}

// Renames the open file to targetPath, by its handle, which needs no other handle to the file
// and so no sharing for deleting. With posix, as Windows 10 1809 and later can: a file at
// targetPath is replaced also when it is read-only, its attribute untouched, or open elsewhere
// with deleting shared; where the system cannot, it refuses the request (an invalid parameter).
bool renameOpenFile(HANDLE file, const NativeString &targetPath, bool replace, bool posix)
{
    const NativeString target = ntPath(targetPath);
    const DWORD nameBytes = DWORD(target.size() * sizeof(wchar_t));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    if (posix)
        rename->Flags = FILE_RENAME_FLAG_POSIX_SEMANTICS | renameIgnoringReadOnly |
                        (replace ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0);
    else
        rename->ReplaceIfExists = replace;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = nameBytes;
    std::memcpy(rename->FileName, target.data(), nameBytes);
    return SetFileInformationByHandle(file, posix ? fileRenameInfoEx : FileRenameInfo, rename,
                                      DWORD(buffer.size()));
}

// Whether the volume of handle replaces a read-only file by a POSIX rename without touching its
// attribute: its file system does POSIX renames, which come with that on every system that
// reports them.
bool keepsReadOnlyWhenReplaced(HANDLE handle)
{
    DWORD flags = 0;
    return GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & supportsPosixUnlinkRename);
}

bool moveReplacing(HANDLE volume, const NativeString &source, const NativeString &target, FileError &error)
{
    return replacingAt(volume, target, error, [&](bool posix) {
        if (!posix)
            return MoveFileExW(source.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
        Handle moving(openEntry(source, DELETE | SYNCHRONIZE, shareAll, false));
        return moving.isValid() && renameOpenFile(moving.get(), target, true, true);
    });
}

bool copyContents(HANDLE from, HANDLE to, FileError &error)
{
    std::string buffer(std::size_t(1) << 20, '\0');
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(from, buffer.data(), DWORD(buffer.size()), &read, nullptr))
            return failWithLastError(error);
        if (read == 0)
            return true;
        for (DWORD done = 0; done < read;) {
            DWORD written = 0;
            if (!WriteFile(to, buffer.data() + done, read - done, &written, nullptr))
                return failWithLastError(error);
            done += written;
        }
    }
}

// Opens the regular file at path for reading; anything else is refused.
HANDLE openRegularFile(const NativeString &path, bool followLink, HandleInfo &info, FileError &error)
{
    // Writers are kept out while the contents are read, so that the copy is of one moment; one
    // that has the file open now is waited for a while.
    Handle handle;
    if (!retryWhileShared(error, [&] {
            handle.reset(openEntry(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, followLink));
            return handle.isValid();
        }))
        return INVALID_HANDLE_VALUE;
    if (!queryHandle(handle.get(), info, error))
        return INVALID_HANDLE_VALUE;
    if (info.entry.type == EntryType::SymbolicLink) {
        fail(error, stoppedOnLink);
        return INVALID_HANDLE_VALUE;
    }
    if (info.entry.type != EntryType::File) {
        fail(error, FileErrorCode::NotRegularFile);
        return INVALID_HANDLE_VALUE;
    }
    return handle.release();
}

// Runs make with fresh names from the template until one is free.
template <typename Make>
bool withFreshName(const wchar_t *nameTemplate, NativeString &name, FileError &error, Make make)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = generatedName(nameTemplate);
        if (make(name))
            return true;
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            return fail(error, int(code));
    }
    return fail(error, ERROR_FILE_EXISTS);
}

// Runs set, which returns a Win32 error, with the restore privilege switched on for this thread
// alone, where the process holds it (an administrator's does, switched off): it lets an owner be
// set that is not this process's user.
template <typename Set> DWORD withRestorePrivilege(Set set)
{
    if (!ImpersonateSelf(SecurityImpersonation))
        return set();
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES, TRUE, &token)) {
        TOKEN_PRIVILEGES privileges = {};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    const DWORD result = set();
    RevertToSelf();
    return result;
}

// Gives copy the owner, group and access list of source, as a backup and its restore must keep
// them: the access list with its own entries, and protected from inheritance where it was, else
// with the inheritable entries of copy's folder instead of those of source's (a backup takes the
// temporary directory's and loses them again when it is restored). An owner that is another
// user takes the restore privilege; without it owner and group stay this process's, as on POSIX
// systems where it may not set them. A file system without security (FAT) has none to keep.
bool copySecurity(HANDLE source, HANDLE copy, FileError &error)
{
    constexpr SECURITY_INFORMATION ownership = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD result = GetSecurityInfo(source, SE_FILE_OBJECT, ownership | DACL_SECURITY_INFORMATION, &owner,
                                   &group, &access, nullptr, &descriptor);
    if (result == ERROR_NOT_SUPPORTED || result == ERROR_INVALID_FUNCTION)
        return true;
    if (result != ERROR_SUCCESS)
        return fail(error, int(result));
    const std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION accessList =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
    // Rights on the security alone, which no sharing of the contents keeps out.
    Handle writable(ReOpenFile(copy, READ_CONTROL | WRITE_DAC | WRITE_OWNER, shareAll, 0));
    if (!writable.isValid())
        writable.reset(ReOpenFile(copy, READ_CONTROL | WRITE_DAC, shareAll, 0));
    if (!writable.isValid())
        return failWithLastError(error);
    result = withRestorePrivilege([&] {
        return SetSecurityInfo(writable.get(), SE_FILE_OBJECT, ownership | accessList, owner, group, access,
                               nullptr);
    });
    if (result == ERROR_INVALID_OWNER || result == ERROR_INVALID_PRIMARY_GROUP ||
        result == ERROR_ACCESS_DENIED || result == ERROR_PRIVILEGE_NOT_HELD)
        result =
            SetSecurityInfo(writable.get(), SE_FILE_OBJECT, accessList, nullptr, nullptr, access, nullptr);
    if (result != ERROR_SUCCESS)
        return fail(error, int(result));
    return true;
}

// Copies the named streams of source, the file at sourcePath, to the file at copyPath, as a
// backup keeps everything of a file. A file system without streams (FAT), or a system that does
// not list them, has none to copy.
bool copyStreams(HANDLE source, const HandleInfo &sourceInfo, const NativeString &sourcePath,
                 const NativeString &copyPath, FileError &error)
{
    std::vector<std::uint64_t> buffer(8192); // FILE_STREAM_INFO records, 8-byte aligned
    while (!GetFileInformationByHandleEx(source, FileStreamInfo, buffer.data(),
                                         DWORD(buffer.size() * sizeof buffer[0]))) {
        const DWORD code = GetLastError();
        if (code == ERROR_MORE_DATA && buffer.size() < (std::size_t(1) << 21)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (code == ERROR_HANDLE_EOF || code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION ||
            code == ERROR_NOT_SUPPORTED)
            return true;
        return fail(error, int(code));
    }
    const char *const records = reinterpret_cast<const char *>(buffer.data());
    for (std::size_t offset = 0;;) {
        const auto *stream = reinterpret_cast<const FILE_STREAM_INFO *>(records + offset);
        const NativeString name(stream->StreamName, stream->StreamNameLength / sizeof(wchar_t));
        if (name != L"::$DATA") {
            Handle from;
            if (!retryWhileShared(error, [&] {
                    from.reset(openEntry(sourcePath + name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                         false));
                    return from.isValid();
                }))
                return false;
            HandleInfo fromInfo;
            if (!queryHandle(from.get(), fromInfo, error))
                return false;
            if (fromInfo.entry.id != sourceInfo.entry.id)
                return fail(error, FileErrorCode::Changed);
            Handle to(CreateFileW((copyPath + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!to.isValid())
                return failWithLastError(error);
            if (!copyContents(from.get(), to.get(), error))
                return false;
        }
        if (stream->NextEntryOffset == 0)
            return true;
        offset += stream->NextEntryOffset;
    }
}

// A new file in dirPath under a fresh name from the template with the contents of source (the
// file at sourcePath), its last-write time and attributes, plus extraAttributes; with exact also
// all three times, its named streams, owner, group and access list. Written through to the disk
// before anyone sees it under its final name. The new file stays open as the handle returned; on
// failure it is deleted again.
HANDLE createFilledFile(HANDLE source, const HandleInfo &sourceInfo, const NativeString &sourcePath,
                        const NativeString &dirPath, const wchar_t *nameTemplate, DWORD extraAttributes,
                        bool exact, NativeString &name, FileId &id, FileError &error)
{
    Handle file;
    if (!withFreshName(nameTemplate, name, error, [&](const NativeString &candidate) {
            // Not shared for deleting: while it is open nobody else can rename or remove it, so
            // its name is still this file when it is renamed into place, by this handle.
            file.reset(CreateFileW(joined(dirPath, candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | extraAttributes, nullptr));
            return file.isValid();
        }))
        return INVALID_HANDLE_VALUE;
    HandleInfo made;
    // Streams before the times, as writing one is a write of the file; the security before the
    // attributes, which Wine keeps in the same mode bits as the access list.
    const bool done = copyContents(source, file.get(), error) &&
                      (!exact || copyStreams(source, sourceInfo, sourcePath, joined(dirPath, name), error)) &&
                      (SetFileTime(file.get(), exact ? &sourceInfo.creation : nullptr,
                                   exact ? &sourceInfo.access : nullptr, &sourceInfo.lastWrite) ||
                       failWithLastError(error)) &&
                      (!exact || copySecurity(source, file.get(), error)) &&
                      setAttributes(file.get(), DWORD(sourceInfo.entry.meta.mode) | extraAttributes, error) &&
                      (FlushFileBuffers(file.get()) || failWithLastError(error)) &&
                      queryHandle(file.get(), made, error);
    if (!done) {
        FileError ignored;
        deleteOpenEntry(file.get(), DWORD(sourceInfo.entry.meta.mode) | extraAttributes, ignored);
        return INVALID_HANDLE_VALUE;
    }
    id = made.entry.id;
    return file.release();
}

// The reparse data of the link at path: its kind, its text as given and as resolved, and its
// flags, exactly as the file system holds them.
bool readReparseData(const NativeString &path, std::string &data, FileError &error)
{
    Handle handle(openEntry(path, FILE_READ_ATTRIBUTES, shareAll, false));
    if (!handle.isValid())
        return failWithLastError(error);
    data.assign(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, '\0');
    DWORD size = 0;
    if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), DWORD(data.size()),
                         &size, nullptr))
        return failWithLastError(error);
    data.resize(size);
    return true;
}

// A copy of the symbolic link or junction at source as a new link under a fresh name from the
// template in dirPath: an empty file or directory, as the source is one, that gets the source's
// reparse data, so that text, kind and flags are the same, then its times. Setting the data of
// a symbolic link takes the privilege that creating one does; a junction takes none.
bool copyLink(const NativeString &source, const HandleInfo &sourceInfo, const NativeString &dirPath,
              const wchar_t *nameTemplate, NativeString &name, FileId &id, FileError &error)
{
    std::string data;
    if (!readReparseData(source, data, error))
        return false;
    const bool directory = sourceInfo.entry.meta.mode & FILE_ATTRIBUTE_DIRECTORY;
    const DWORD access = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    Handle link;
    if (!withFreshName(nameTemplate, name, error, [&](const NativeString &candidate) {
            const NativeString path = joined(dirPath, candidate);
            if (!directory) {
                link.reset(CreateFileW(path.c_str(), access, 0, nullptr, CREATE_NEW,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
                return link.isValid();
            }
            if (!CreateDirectoryW(path.c_str(), nullptr))
                return false;
            link.reset(openEntry(path, access, 0, false));
            if (!link.isValid()) {
                const DWORD code = GetLastError();
                RemoveDirectoryW(path.c_str());
                SetLastError(code == ERROR_ALREADY_EXISTS ? ERROR_ACCESS_DENIED : code);
            }
            return link.isValid();
        }))
        return false;
    DWORD returned = 0;
    HandleInfo made;
    bool done = DeviceIoControl(link.get(), FSCTL_SET_REPARSE_POINT, data.data(), DWORD(data.size()), nullptr,
                                0, &returned, nullptr) ||
                failWithLastError(error);
    done = done &&
           (SetFileTime(link.get(), &sourceInfo.creation, &sourceInfo.access, &sourceInfo.lastWrite) ||
            failWithLastError(error)) &&
           queryHandle(link.get(), made, error);
    if (done && made.entry.type != EntryType::SymbolicLink)
        done = fail(error, ERROR_NOT_SUPPORTED);
    if (!done) {
        FileError ignored;
        deleteOpenEntry(link.get(), 0, ignored);
        return false;
    }
    id = made.entry.id;
    return true;
}

bool isAbsolutePath(const NativeString &path)
{
    return (!path.empty() && (path[0] == L'\\' || path[0] == L'/')) || (path.size() >= 2 && path[1] == L':');
}

} // namespace

std::string describeFileError(FileError error)
{
    if (const char *own = ownFileErrorText(error))
        return own;
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(error.code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring wide(text ? text : L"", length);
    if (text)
        LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
        wide.pop_back();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr, nullptr);
    // The number as well: the system's texts are in the language of its installation.
    const std::string number = "error " + std::to_string(DWORD(error.code));
    const std::string described = utf8.empty() ? number : utf8 + " (" + number + ")";
    return error.inUse() ? "in use by another program: " + described : described;
}

bool FileError::notFound() const
{
    return numbering == Numbering::Windows && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
}

bool FileError::alreadyExists() const
{
    return numbering == Numbering::Windows && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS);
}

bool FileError::accessDenied() const
{
    return numbering == Numbering::Windows &&
           ((code == ERROR_ACCESS_DENIED && !heldByOther) || code == ERROR_PRIVILEGE_NOT_HELD);
}

bool FileError::inUse() const
{
    return numbering == Numbering::Windows &&
           (heldByOther || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
            code == ERROR_USER_MAPPED_FILE);
}

NativeString generatedName(const NativeString &nameTemplate)
{
    // Letters of one case and digits: names that differ only in case are the same name here.
    static const wchar_t characters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof characters / sizeof characters[0] - 2);
    NativeString name = nameTemplate;
    std::size_t end = name.rfind(L'X');
    if (end == NativeString::npos)
        return name;
    for (std::size_t i = end + 1; i-- > 0 && name[i] == L'X';)
        name[i] = characters[pick(generator)];
    return name;
}

// ---- Directory ---------------------------------------------------------------------------

Directory::~Directory()
{
    close();
}

Directory::Directory(Directory &&other) noexcept
{
    *this = std::move(other);
}

Directory &Directory::operator=(Directory &&other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_path = std::exchange(other.m_path, NativeString());
        m_id = std::exchange(other.m_id, FileId{});
    }
    return *this;
}

void Directory::close()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
    m_path.clear();
    m_id = FileId{};
}

bool Directory::isOpen() const
{
    return m_handle != nullptr;
}

namespace {
// Opens the directory at path for holding; with followLink false a link there is refused.
HANDLE openDirectoryHandle(const NativeString &path, bool followLink, FileId &id, FileError &error)
{
    Handle handle(CreateFileW(path.c_str(), directoryAccess, directoryShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                              nullptr));
    if (!handle.isValid()) {
        failWithLastError(error);
        return nullptr;
    }
    HandleInfo info;
    if (!queryHandle(handle.get(), info, error))
        return nullptr;
    if (info.entry.type != EntryType::Directory) {
        fail(error, info.entry.type == EntryType::SymbolicLink ? stoppedOnLink : int(ERROR_DIRECTORY));
        return nullptr;
    }
    id = info.entry.id;
    return handle.release();
}

// The names of the levels of a relative path ("a/b\c"), without empty ones and ".".
std::vector<NativeString> levelsOf(const NativeString &relative)
{
    std::vector<NativeString> levels;
    std::size_t begin = 0;
    while (begin <= relative.size()) {
        std::size_t end = relative.find_first_of(L"/\\", begin);
        if (end == NativeString::npos)
            end = relative.size();
        NativeString level = relative.substr(begin, end - begin);
        begin = end + 1;
        if (!level.empty() && level != L".")
            levels.push_back(std::move(level));
    }
    return levels;
}

// The directory's own path, with every link on the way resolved, so that later joined names
// do not depend on links that someone could point elsewhere.
NativeString finalPath(HANDLE handle, const NativeString &given)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            break;
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
    return longPath(given);
}
} // namespace

bool Directory::open(const NativeString &path, FileError &error)
{
    const NativeString full = longPath(path);
    FileId id;
    const HANDLE handle = openDirectoryHandle(full, true, id, error);
    if (!handle)
        return false;
    close();
    m_handle = handle;
    m_path = finalPath(handle, full);
    m_id = id;
    return true;
}

bool Directory::openBelow(const Directory &parent, const NativeString &relative, bool followLinks,
                          FileError &error)
{
    FileId id;
    if (followLinks) {
        const NativeString path = joined(parent.m_path, relative);
        const HANDLE handle = openDirectoryHandle(path, true, id, error);
        if (!handle)
            return false;
        close();
        m_handle = handle;
        m_path = finalPath(handle, path);
        m_id = id;
        return true;
    }
    // One level at a time, none of them a link, each held open until the next one is, so that
    // no level can be swapped for a link while the walk goes on.
    NativeString path = parent.m_path;
    Handle held;
    for (const NativeString &level : levelsOf(relative)) {
        if (level == L"..")
            return fail(error, ERROR_INVALID_NAME);
        path = joined(path, level);
        held.reset(openDirectoryHandle(path, false, id, error));
        if (!held.isValid())
            return false;
    }
    if (!held.isValid()) {
        held.reset(openDirectoryHandle(path, false, id, error));
        if (!held.isValid())
            return false;
    }
    close();
    m_handle = held.release();
    m_path = std::move(path);
    m_id = id;
    return true;
}

// ---- Trusted links -----------------------------------------------------------------------

namespace {

// The SID of NT SERVICE\TrustedInstaller, which owns what Windows installs.
bool isTrustedInstaller(PSID sid)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID installer = nullptr;
    if (!AllocateAndInitializeSid(&nt, 6, 80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464, 0, 0,
                                  &installer))
        return false;
    const bool same = EqualSid(sid, installer);
    FreeSid(installer);
    return same;
}

// The accounts that stand where root stands elsewhere.
bool isAdministrator(PSID sid)
{
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           isTrustedInstaller(sid);
}

bool isOneOf(PSID sid, std::initializer_list<PSID> others)
{
    for (const PSID other : others) {
        if (other && EqualSid(sid, other))
            return true;
    }
    return false;
}

// Rights that let an account put another entry in a directory's place or in it.
constexpr DWORD writingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                                WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// Whether the DACL lets nobody write the directory but the administrator, its owner and user.
// An entry that is only handed down to what is created below does not count; one whose account
// cannot be read out counts as someone else's.
bool onlyTrustedMayWrite(PACL dacl, PSID owner, PSID user)
{
    if (!dacl)
        return false; // no DACL: everyone may do everything
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER *ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&ace)))
            return false;
        if ((ace->AceFlags & INHERIT_ONLY_ACE) || ace->AceType == ACCESS_DENIED_ACE_TYPE ||
            ace->AceType == SYSTEM_AUDIT_ACE_TYPE)
            continue;
        const bool plain =
            ace->AceType == ACCESS_ALLOWED_ACE_TYPE || ace->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        const auto *allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE *>(ace);
        if (!(allowed->Mask & writingRights))
            continue;
        if (!plain)
            return false;
        const PSID sid = PSID(&allowed->SidStart);
        // CREATOR OWNER and OWNER RIGHTS stand for the owner.
        if (!isAdministrator(sid) && !isOneOf(sid, {owner, user}) &&
            !IsWellKnownSid(sid, WinCreatorOwnerSid) && !IsWellKnownSid(sid, WinCreatorOwnerRightsSid))
            return false;
    }
    return true;
}

// The account the process runs as; empty when it cannot be read.
std::vector<char> processUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    if (!size || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    CloseHandle(token);
    return user;
}

// The security of the entry at path itself: owner, and with dacl the DACL; freed with the object.
struct Security
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    ~Security()
    {
        if (descriptor)
            LocalFree(descriptor);
    }
    bool read(const NativeString &path, bool withDacl, FileError &error)
    {
        Handle handle(openEntry(path, READ_CONTROL, shareAll, false));
        if (!handle.isValid())
            return failWithLastError(error);
        const DWORD code =
            GetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | (withDacl ? DACL_SECURITY_INFORMATION : 0), &owner,
                            nullptr, withDacl ? &dacl : nullptr, nullptr, &descriptor);
        return code == ERROR_SUCCESS || fail(error, int(code));
    }
};

// An account by name, DOMAIN\name where it has a domain, else as its SID.
std::string accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    std::wstring text;
    if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
        text = domainLength ? std::wstring(domain) + L'\\' + name : std::wstring(name);
    } else {
        wchar_t *string = nullptr;
        if (ConvertSidToStringSidW(sid, &string)) {
            text = string;
            LocalFree(string);
        }
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

// The root that an absolute link text starts from ("C:\", "\\server\share\"), and the rest.
bool splitRoot(const NativeString &text, const NativeString &currentPath, NativeString &root,
               NativeString &rest)
{
    if (text.size() >= 2 && text[1] == L':') {
        root = text.substr(0, 2) + L'\\';
        rest = text.substr(std::min<std::size_t>(text.size(), 3));
        return true;
    }
    if (text.rfind(L"\\\\", 0) == 0) {
        const std::size_t server = text.find(L'\\', 2);
        const std::size_t share = server == NativeString::npos ? server : text.find(L'\\', server + 1);
        root = share == NativeString::npos ? text + L'\\' : text.substr(0, share + 1);
        rest = share == NativeString::npos ? NativeString() : text.substr(share + 1);
        return true;
    }
    // "\dir": the root of the volume the walk is on, as "\\?\C:\" of a held directory.
    const std::size_t volume = currentPath.find(L'\\', currentPath.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0);
    if (volume == NativeString::npos)
        return false;
    root = currentPath.substr(0, volume + 1);
    rest = text.substr(1);
    return true;
}

// As many links as one walk follows before it gives up, as the system does.
constexpr int maxLinksFollowed = 40;
constexpr int cannotResolve = 1921; // ERROR_CANT_RESOLVE_FILENAME

} // namespace

bool isTrustedLink(void *linkOwner, void *directoryOwner, void *directoryDacl, void *user)
{
    const PSID owner = PSID(directoryOwner);
    if (!linkOwner || !owner)
        return false;
    const bool trustedLink = isAdministrator(PSID(linkOwner)) || EqualSid(PSID(linkOwner), owner);
    const bool trustedDirectory = (isAdministrator(owner) || (user && EqualSid(owner, PSID(user)))) &&
                                  onlyTrustedMayWrite(PACL(directoryDacl), owner, PSID(user));
    return trustedLink && trustedDirectory;
}

namespace {

// A walk down names from a held directory, one level at a time, that follows only trusted links
// and walks their texts by the same rule.
class TrustedWalk
{
public:
    TrustedWalk(RefusedLink &refused, FileError &error) : m_refused(refused), m_error(error) {}

    // The directory that relative names from from; shown is the path from is reached by.
    bool walk(Directory from, const NativeString &relative, NativeString shown, Directory &reached)
    {
        Directory current = std::move(from);
        for (const NativeString &level : levelsOf(relative)) {
            shown = shown.empty() || shown.back() == L'\\' ? shown + level : shown + L'\\' + level;
            Directory next;
            if (level == L"..") {
                // The parent of a held directory's resolved path, which no link leads through.
                const std::size_t slash = current.path().find_last_of(L'\\');
                if (slash == NativeString::npos || !next.open(current.path().substr(0, slash + 1), m_error))
                    return false;
            } else if (!next.openBelow(current, level, false, m_error)) {
                if (m_error.code != stoppedOnLink || !follow(current, level, shown, next))
                    return false;
            }
            current = std::move(next);
        }
        reached = std::move(current);
        return true;
    }

private:
    // The directory that the link level in holder leads to, if the link can be trusted.
    bool follow(const Directory &holder, const NativeString &level, const NativeString &shown,
                Directory &reached)
    {
        Security link;
        Security directory;
        if (!link.read(joined(holder.path(), level), false, m_error) ||
            !directory.read(holder.path(), true, m_error))
            return false;
        static const std::vector<char> user = processUser();
        const PSID userSid =
            user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid;
        if (!isTrustedLink(link.owner, directory.owner, directory.dacl, userSid)) {
            m_refused = RefusedLink{shown, accountName(link.owner)};
            return fail(m_error, FileErrorCode::UntrustedLink);
        }
        if (++m_followed > maxLinksFollowed)
            return fail(m_error, cannotResolve);
        NativeString text;
        if (!readSymbolicLink(holder, level, text, m_error))
            return false;
        NativeString root;
        NativeString rest;
        Directory start;
        if (isAbsolutePath(text)) {
            if (!splitRoot(text, holder.path(), root, rest) || !start.open(root, m_error))
                return false;
            return walk(std::move(start), rest, root, reached);
        }
        const std::size_t slash = shown.find_last_of(L'\\');
        if (!start.openBelow(holder, L".", false, m_error))
            return false;
        return walk(std::move(start), text,
                    slash == NativeString::npos ? NativeString() : shown.substr(0, slash), reached);
    }

    RefusedLink &m_refused;
    FileError &m_error;
    int m_followed = 0;
};

} // namespace

bool Directory::openBelowTrusted(const Directory &parent, const NativeString &relative, RefusedLink &refused,
                                 FileError &error)
{
    Directory start;
    Directory reached;
    TrustedWalk walk(refused, error);
    if (!start.openBelow(parent, L".", false, error) ||
        !walk.walk(std::move(start), relative, NativeString(), reached))
        return false;
    *this = std::move(reached);
    return true;
}

// ---- Entries -----------------------------------------------------------------------------

bool entryInfo(const Directory &dir, const NativeString &name, bool followLink, EntryInfo &info,
               FileError &error)
{
    Handle handle(openEntry(pathOf(dir, name), FILE_READ_ATTRIBUTES, shareAll, followLink));
    if (!handle.isValid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            info = EntryInfo{};
            return true;
        }
        return fail(error, int(code));
    }
    HandleInfo full;
    if (!queryHandle(handle.get(), full, error))
        return false;
    info = full.entry;
    return true;
}

bool listDirectory(const Directory &dir, std::vector<ListedEntry> &entries, FileError &error)
{
    entries.clear();
    WIN32_FIND_DATAW data = {};
    const HANDLE search = FindFirstFileExW(pathOf(dir, L"*").c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return true;
        return failWithLastError(error);
    }
    bool ok = true;
    do {
        const NativeString name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        ListedEntry listed;
        listed.name = name;
        listed.hidden = data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN;
        // With the reparse-point attribute, dwReserved0 holds the reparse tag.
        const bool reparse = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        listed.isLink = reparse && (data.dwReserved0 == DWORD(IO_REPARSE_TAG_SYMLINK) ||
                                    data.dwReserved0 == DWORD(IO_REPARSE_TAG_MOUNT_POINT));
        const bool directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        listed.type = directory ? EntryType::Directory : EntryType::File;
        if (listed.isLink || directory) {
            // The search data has no file index; what a directory (or a link) is takes a look at
            // the entry itself, through the link. A directory that cannot be opened stays one
            // without an id; a link that leads nowhere is Missing.
            EntryInfo reached;
            FileError ignored;
            if (entryInfo(dir, name, true, reached, ignored))
                listed.type = reached.type;
            else if (listed.isLink)
                listed.type = EntryType::Missing;
            if (listed.type == EntryType::Directory)
                listed.id = reached.id;
        }
        entries.push_back(std::move(listed));
    } while (FindNextFileW(search, &data));
    if (GetLastError() != ERROR_NO_MORE_FILES)
        ok = failWithLastError(error);
    FindClose(search);
    return ok;
}

bool makeDirectory(const Directory &parent, const NativeString &name, FileId &id, FileError &error)
{
    const NativeString path = pathOf(parent, name);
    if (!CreateDirectoryW(path.c_str(), nullptr))
        return failWithLastError(error);
    Handle handle(openEntry(path, FILE_READ_ATTRIBUTES, shareAll, false));
    HandleInfo info;
    if (!handle.isValid())
        return failWithLastError(error);
    if (!queryHandle(handle.get(), info, error))
        return false;
    id = info.entry.id;
    return true;
}

// Deleting a file here frees its space at once: a batch has nothing to hand to other threads.
struct RemovalBatch::State
{
};

RemovalBatch::RemovalBatch() : m_state(std::make_unique<State>()) {}

RemovalBatch::~RemovalBatch() = default;

bool removeFile(const Directory &dir, const NativeString &name, const FileId &expected, FileError &error,
                RemovalBatch *)
{
    return deleteEntryAt(pathOf(dir, name), false, expected, FileErrorCode::Changed, error);
}

bool removeDirectory(const Directory &dir, const NativeString &name, const FileId &expected, FileError &error)
{
    return deleteEntryAt(pathOf(dir, name), true, expected, FileErrorCode::Changed, error);
}

bool removeEntry(const Directory &dir, const NativeString &name, FileError &error)
{
    return deleteEntryAt(pathOf(dir, name), false, FileId{}, directoryNotSupported, error);
}

bool renameEntry(const Directory &fromDir, const NativeString &from, const Directory &toDir,
                 const NativeString &to, bool replace, FileError &error)
{
    const NativeString source = pathOf(fromDir, from);
    const NativeString target = pathOf(toDir, to);
    if (replace)
        return moveReplacing(toDir.handle(), source, target, error);
    // Without MOVEFILE_REPLACE_EXISTING a taken name fails the rename, and without
    // MOVEFILE_COPY_ALLOWED so does another volume: nothing is copied behind the caller's back.
    return retryWhileShared(
        error, [&] { return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH); });
}

bool createSymbolicLink(const Directory &dir, const NativeString &name, const NativeString &target,
                        FileError &error)
{
    // Windows links are of a kind, file or directory, taken from what the text names now.
    const NativeString resolved = isAbsolutePath(target) ? longPath(target) : pathOf(dir, target);
    const DWORD attributes = GetFileAttributesW(resolved.c_str());
    const DWORD kind = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                           ? SYMBOLIC_LINK_FLAG_DIRECTORY
                           : 0;
    const NativeString link = pathOf(dir, name);
    // Without developer mode, or before Windows 10, only a privileged process may create links;
    // older versions reject the flag that asks for the unprivileged way.
    bool made = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                    kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (!made && GetLastError() == ERROR_INVALID_PARAMETER)
        made = CreateSymbolicLinkW(link.c_str(), target.c_str(), kind);
    if (!made)
        return failWithLastError(error);
    // Wine reports success without creating anything: only a link that is there counts.
    EntryInfo info;
    if (!entryInfo(dir, name, false, info, error))
        return false;
    if (info.type != EntryType::SymbolicLink)
        return fail(error, ERROR_NOT_SUPPORTED);
    return true;
}

bool readSymbolicLink(const Directory &dir, const NativeString &name, NativeString &target, FileError &error)
{
    std::string buffer;
    if (!readReparseData(pathOf(dir, name), buffer, error))
        return false;
    const std::size_t size = buffer.size();

    // The reparse data: tag, data length and a reserved word; for both kinds of link then the
    // offsets and lengths (in bytes) of the substitute and the print name; a symbolic link has
    // a flags word more; then the names.
    DWORD tag = 0;
    WORD names[4] = {};
    if (size < 16)
        return fail(error, ERROR_INVALID_DATA);
    std::memcpy(&tag, buffer.data(), sizeof tag);
    std::memcpy(names, buffer.data() + 8, sizeof names);
    std::size_t pathBuffer = 16;
    if (tag == DWORD(IO_REPARSE_TAG_SYMLINK))
        pathBuffer += 4;
    else if (tag != DWORD(IO_REPARSE_TAG_MOUNT_POINT))
        return fail(error, ERROR_NOT_A_REPARSE_POINT);
    auto nameAt = [&](WORD offset, WORD length, NativeString &text) {
        if (pathBuffer + offset + length > size)
            return false;
        text.assign(length / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), buffer.data() + pathBuffer + offset, length);
        return true;
    };
    NativeString substitute;
    NativeString print;
    if (!nameAt(names[0], names[1], substitute) || !nameAt(names[2], names[3], print))
        return fail(error, ERROR_INVALID_DATA);
    // The print name is the text as it was given; the substitute name is the NT path behind it,
    // the only text of links whose creator left the print name empty.
    if (print.empty()) {
        if (substitute.rfind(L"\\??\\UNC\\", 0) == 0)
            print = L"\\\\" + substitute.substr(8);
        else if (substitute.rfind(L"\\??\\", 0) == 0)
            print = substitute.substr(4);
        else
            print = substitute;
    }
    target = std::move(print);
    return true;
}

// ---- PreparedFile ------------------------------------------------------------------------

PreparedFile::~PreparedFile()
{
    discard();
}

// A moved-from file is left without anything to discard.
PreparedFile::PreparedFile(PreparedFile &&other) noexcept
{
    *this = std::move(other);
}

PreparedFile &PreparedFile::operator=(PreparedFile &&other) noexcept
{
    if (this != &other) {
        discard();
        m_target = std::exchange(other.m_target, nullptr);
        m_id = std::exchange(other.m_id, FileId{});
        m_notice = std::exchange(other.m_notice, nullptr);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_tempName = std::exchange(other.m_tempName, NativeString());
        m_attributes = std::exchange(other.m_attributes, 0);
    }
    return *this;
}

void PreparedFile::discard()
{
    if (m_handle) {
        // Still under its hidden name: deleted by the handle, whatever has the name now.
        if (!m_tempName.empty()) {
            FileError ignored;
            deleteOpenEntry(m_handle, m_attributes | FILE_ATTRIBUTE_HIDDEN, ignored);
        }
        CloseHandle(m_handle);
    }
    m_handle = nullptr;
    m_tempName.clear();
    m_target = nullptr;
    m_id = FileId{};
    m_attributes = 0;
}

bool PreparedFile::isPrepared() const
{
    return m_handle != nullptr;
}

namespace {
// The new file for a PreparedFile, hidden beside its place in target: from the file at
// sourcePath, with a link there followed, or, exact, from that very entry with all its times.
HANDLE prepareBeside(const NativeString &sourcePath, bool exact, const Directory &target,
                     NativeString &tempName, FileId &id, std::uint32_t &attributes, FileError &error)
{
    HandleInfo info;
    Handle source(openRegularFile(sourcePath, !exact, info, error));
    if (!source.isValid())
        return nullptr;
    const HANDLE file = createFilledFile(source.get(), info, sourcePath, target.path(), besideTemplate,
                                         FILE_ATTRIBUTE_HIDDEN, exact, tempName, id, error);
    if (file == INVALID_HANDLE_VALUE) {
        tempName.clear();
        return nullptr;
    }
    attributes = info.entry.meta.mode & copiedAttributes;
    return file;
}
} // namespace

bool PreparedFile::prepare(const NativeString &sourcePath, const Directory &target, FileError &error)
{
    discard();
    m_handle = prepareBeside(longPath(sourcePath), false, target, m_tempName, m_id, m_attributes, error);
    m_target = m_handle ? &target : nullptr;
    return m_handle != nullptr;
}

bool PreparedFile::prepareExactCopy(const Directory &dir, const NativeString &name, const Directory &target,
                                    FileError &error)
{
    discard();
    m_handle = prepareBeside(pathOf(dir, name), true, target, m_tempName, m_id, m_attributes, error);
    m_target = m_handle ? &target : nullptr;
    return m_handle != nullptr;
}

namespace {
// The file takes its own attributes, losing the hidden one of its preparation (unless its source
// had it), before it takes the name: once it has the name nothing is left that could fail, as a
// failure reported then would be taken for a file that did not replace the old one, and its
// backup let go.
bool showPrepared(HANDLE handle, DWORD attributes, FileError &error)
{
    return (attributes & FILE_ATTRIBUTE_HIDDEN) || setAttributes(handle, attributes, error);
}

// The file has its name now: it lets go of its handle, without being deleted.
void closePrepared(void *&handle, NativeString &tempName)
{
    tempName.clear();
    CloseHandle(handle);
    handle = nullptr;
}
} // namespace

bool PreparedFile::syncData(FileError &error)
{
    if (!m_handle)
        return fail(error, ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(m_handle))
        return failWithLastError(error);
    return true;
}

bool PreparedFile::link(const NativeString &name, FileError &error)
{
    if (!m_handle || !m_target)
        return fail(error, ERROR_INVALID_HANDLE);
    if (!showPrepared(m_handle, m_attributes, error))
        return false;
    if (!renameOpenFile(m_handle, pathOf(*m_target, name), false, false))
        return failWithLastError(error);
    m_target = nullptr;
    closePrepared(m_handle, m_tempName);
    return true;
}

bool PreparedFile::replace(const NativeString &name, FileError &error)
{
    if (!m_handle || !m_target)
        return fail(error, ERROR_INVALID_HANDLE);
    const HANDLE file = m_handle;
    const Directory &dir = *m_target;
    // The copy is made under its hidden name at once here; it is told before it takes the place.
    if (m_notice && !(*m_notice)(m_tempName, m_id))
        return fail(error, ERROR_CANCELLED);
    if (!showPrepared(file, m_attributes, error))
        return false;
    const NativeString target = pathOf(dir, name);
    if (!replacingAt(dir.handle(), target, error,
                     [&](bool posix) { return renameOpenFile(file, target, true, posix); }))
        return false;
    m_target = nullptr;
    closePrepared(m_handle, m_tempName);
    return true;
}

// ---- Backups -----------------------------------------------------------------------------

namespace {
// What stands at path itself, when it is a file or a link, the kinds a backup is made of; with
// a valid expected id, only when it is that entry.
bool lookAtFileOrLink(const NativeString &path, const FileId &expected, HandleInfo &info, FileError &error)
{
    Handle handle(openEntry(path, FILE_READ_ATTRIBUTES, shareAll, false));
    if (!handle.isValid())
        return failWithLastError(error);
    if (!queryHandle(handle.get(), info, error))
        return false;
    if (expected.isValid() && info.entry.id != expected)
        return fail(error, FileErrorCode::Changed);
    if (info.entry.type != EntryType::File && info.entry.type != EntryType::SymbolicLink)
        return fail(error, FileErrorCode::NotRegularFile);
    return true;
}
} // namespace

bool makeBackup(const Directory &dir, const NativeString &name, const Directory &temp, bool allowLink,
                Backup &backup, FileError &error)
{
    // A name chosen beforehand holds no X run, so the fresh names it gives are that name alone.
    const NativeString nameTemplate = backup.name.empty() ? NativeString(backupTemplate) : backup.name;
    const NativeString path = pathOf(dir, name);
    HandleInfo info;
    if (!lookAtFileOrLink(path, FileId{}, info, error))
        return false;
    const EntryType type = info.entry.type;

    // All names of a file share its attributes, and replacing a read-only file clears them where
    // there is no POSIX rename: there a read-only file gets a copy that keeps the attribute. A
    // link is copied as a link, exactly.
    const bool readOnly = info.entry.meta.mode & FILE_ATTRIBUTE_READONLY;
    if (allowLink && type == EntryType::File && (!readOnly || keepsReadOnlyWhenReplaced(dir.handle())) &&
        info.entry.id.device == temp.device()) {
        NativeString linkName;
        if (withFreshName(nameTemplate.c_str(), linkName, error, [&](const NativeString &candidate) {
                return CreateHardLinkW(pathOf(temp, candidate).c_str(), path.c_str(), nullptr) != FALSE;
            })) {
            EntryInfo linked;
            FileError ignored;
            if (entryInfo(temp, linkName, false, linked, ignored) && linked.id == info.entry.id) {
                backup = Backup{std::move(linkName), info.entry.id, true};
                return true;
            }
            // Someone put another file at the name between the look and the link.
            removeEntry(temp, linkName, ignored);
            return fail(error, FileErrorCode::Changed);
        }
        // A file system without hard links, another volume behind the same serial number, a
        // file with the most links it may have, or no right to link: a copy will do.
        const int code = error.code;
        if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED && code != ERROR_NOT_SAME_DEVICE &&
            code != ERROR_TOO_MANY_LINKS && code != ERROR_ACCESS_DENIED)
            return false;
        error = FileError{};
    }

    if (type == EntryType::SymbolicLink) {
        NativeString copyName;
        FileId copyId;
        if (!copyLink(path, info, temp.path(), nameTemplate.c_str(), copyName, copyId, error))
            return false;
        backup = Backup{std::move(copyName), copyId, false};
        return true;
    }

    HandleInfo opened;
    Handle source(openRegularFile(path, false, opened, error));
    if (!source.isValid())
        return false;
    if (opened.entry.id != info.entry.id)
        return fail(error, FileErrorCode::Changed);
    NativeString copyName;
    FileId copyId;
    Handle copy(createFilledFile(source.get(), opened, path, temp.path(), nameTemplate.c_str(), 0, true,
                                 copyName, copyId, error));
    if (!copy.isValid())
        return false;
    backup = Backup{std::move(copyName), copyId, false};
    return true;
}

bool restoreBackup(const Directory &temp, const NativeString &backupName, const FileId &backupId,
                   const Directory &dir, const NativeString &name, FileError &error, RemovalBatch *,
                   const HiddenNameNotice *notice)
{
    const NativeString backupPath = pathOf(temp, backupName);
    HandleInfo info;
    if (!lookAtFileOrLink(backupPath, backupId, info, error))
        return false;
    const EntryType type = info.entry.type;

    if (info.entry.id.device == dir.device()) {
        if (renameEntry(temp, backupName, dir, name, true, error))
            return true;
        // Volume serial numbers are not unique: another volume behind the same one is copied.
        if (error.code != ERROR_NOT_SAME_DEVICE)
            return false;
        error = FileError{};
    }

    if (type == EntryType::SymbolicLink) {
        NativeString besideName;
        FileId besideId;
        if (!copyLink(backupPath, info, dir.path(), besideTemplate, besideName, besideId, error))
            return false;
        if (!renameEntry(dir, besideName, dir, name, true, error)) {
            FileError ignored;
            removeFile(dir, besideName, besideId, ignored);
            return false;
        }
    } else {
        PreparedFile copy;
        copy.setHiddenNameNotice(notice);
        if (!copy.prepareExactCopy(temp, backupName, dir, error) || !copy.replace(name, error))
            return false;
    }
    FileError ignored;
    removeFile(temp, backupName, info.entry.id, ignored);
    return true;
}

// Only a privileged process may open a volume for writing, which flushing it takes; anyone else
// gets the refusal. What this layer writes does not wait for this: the contents of every new
// file are flushed before it is renamed into place, and renames are written through.
bool syncDescriptor(int descriptor, FileError &error)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE)
        return fail(error, ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(handle))
        return failWithLastError(error);
    return true;
}

bool syncFileSystem(const Directory &dir, FileError &error)
{
    if (!dir.isOpen())
        return fail(error, ERROR_INVALID_HANDLE);
    std::wstring volume(MAX_PATH + 1, L'\0');
    if (!GetVolumePathNameW(dir.path().c_str(), volume.data(), DWORD(volume.size())))
        return failWithLastError(error);
    volume.resize(std::wcslen(volume.c_str()));
    // The root "C:\" or "\\?\C:\" names the drive's directory; the volume itself is "\\.\C:",
    // and "\\?\Volume{...}" without its backslash.
    if (!volume.empty() && volume.back() == L'\\')
        volume.pop_back();
    if (volume.rfind(L"\\\\?\\", 0) == 0 && volume.size() == 6)
        volume.erase(0, 4);
    if (volume.size() == 2 && volume[1] == L':')
        volume = L"\\\\.\\" + volume;
    Handle handle(CreateFileW(volume.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    if (!handle.isValid() || !FlushFileBuffers(handle.get()))
        return failWithLastError(error);
    return true;
}

bool canSyncFileSystem()
{
    // A volume is flushed only with administrator rights, and then everything on it; a file at a
    // time works for everyone.
    return false;
}

namespace {
bool flushPath(const NativeString &path, DWORD flags, FileError &error)
{
    Handle handle(CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              flags, nullptr));
    if (!handle.isValid() || !FlushFileBuffers(handle.get()))
        return failWithLastError(error);
    return true;
}
} // namespace

bool syncEntry(const Directory &dir, const NativeString &name, FileError &error)
{
    return flushPath(pathOf(dir, name), FILE_FLAG_OPEN_REPARSE_POINT, error);
}

bool syncDirectory(const Directory &dir, FileError &error)
{
    if (!dir.isOpen())
        return fail(error, ERROR_INVALID_HANDLE);
    return flushPath(dir.path(), FILE_FLAG_BACKUP_SEMANTICS, error);
}

} // namespace Platform
