// The installation's own state on Windows, in Win32 calls only: private directories and files
// carry an access list of this user, SYSTEM and Administrators alone, are checked by their owner
// and access list on the handle that was opened, and are locked with LockFileEx.

#include "privatefiles.h"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace Platform {

namespace {

// A Windows error number, or one of the support library's own codes (negative).
bool fail(FileError &error, int code)
{
    error = code < 0 ? FileError::own(code) : FileError::ofWindows(DWORD(code));
    return false;
}

bool failWithLastError(FileError &error)
{
    return fail(error, int(GetLastError()));
}

struct LocalFreer
{
    void operator()(void *memory) const { LocalFree(memory); }
};

// The user this process runs as.
std::vector<BYTE> currentUser()
{
    HANDLE token = nullptr;
    std::vector<BYTE> user;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
        user.assign(static_cast<BYTE *>(sid), static_cast<BYTE *>(sid) + GetLengthSid(sid));
    }
    CloseHandle(token);
    return user;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return IsWellKnownSid(sid, type);
}

// Whoever may change state besides the user: the system and the administrators.
bool isTrusted(PSID sid, const std::vector<BYTE> &user)
{
    return (!user.empty() && EqualSid(sid, PSID(user.data()))) || isWellKnown(sid, WinLocalSystemSid) ||
           isWellKnown(sid, WinBuiltinAdministratorsSid);
}

// Owner and access list of an open entry: its owner is this user (or the administrators, whose
// member owns what it creates), and no entry of the list lets anyone else change it.
bool ownedPrivately(HANDLE handle, FileError &error)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result =
        GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (result != ERROR_SUCCESS)
        return fail(error, int(result));
    const std::unique_ptr<void, LocalFreer> held(descriptor);
    const std::vector<BYTE> user = currentUser();
    if (!owner || !isTrusted(owner, user))
        return fail(error, FileErrorCode::NotOwned);
    // No list at all lets everybody in.
    if (!dacl)
        return fail(error, FileErrorCode::OthersMayWrite);
    constexpr ACCESS_MASK changing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return failWithLastError(error);
        const auto *header = static_cast<ACE_HEADER *>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        const PSID sid = PSID(const_cast<DWORD *>(&allowed->SidStart));
        if ((allowed->Mask & changing) && !isTrusted(sid, user))
            return fail(error, FileErrorCode::OthersMayWrite);
    }
    return true;
}

// The same for the entry at path, opened for reading its security (which a held directory's own
// handle is not), itself and not what a link there leads to.
bool ownedPrivatelyAt(const std::wstring &path, FileError &error)
{
    const HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failWithLastError(error);
    BY_HANDLE_FILE_INFORMATION info = {};
    bool owned = GetFileInformationByHandle(handle, &info) != 0;
    if (!owned)
        failWithLastError(error);
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        owned = fail(error, FileErrorCode::IsLink);
    else
        owned = ownedPrivately(handle, error);
    CloseHandle(handle);
    return owned;
}

// The security of a new private entry: owned by this user, and a protected list of this user,
// SYSTEM and Administrators, inherited by what is created inside.
class PrivateSecurity
{
public:
    PrivateSecurity()
    {
        const std::vector<BYTE> user = currentUser();
        LPWSTR sidText = nullptr;
        if (user.empty() || !ConvertSidToStringSidW(PSID(user.data()), &sidText))
            return;
        const std::unique_ptr<void, LocalFreer> heldSid(sidText);
        const std::wstring sddl =
            std::wstring(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + sidText + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                  nullptr))
            return;
        m_descriptor.reset(descriptor);
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = descriptor;
        m_attributes.bInheritHandle = FALSE;
    }
    SECURITY_ATTRIBUTES *attributes() { return m_descriptor ? &m_attributes : nullptr; }

private:
    std::unique_ptr<void, LocalFreer> m_descriptor;
    SECURITY_ATTRIBUTES m_attributes = {};
};

std::wstring joined(const Directory &dir, const NativeString &name)
{
    std::wstring path = dir.path();
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    return path + name;
}

// A C runtime descriptor for handle, which owns it from then on; -1 (and the handle closed) when
// none can be had.
int descriptorOf(HANDLE handle, FileError &error)
{
    const int fd = _open_osfhandle(intptr_t(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        fail(error, ERROR_TOO_MANY_OPEN_FILES);
    }
    return fd;
}

} // namespace

bool makePrivateDirectory(const Directory &parent, const NativeString &name, Directory &made,
                          FileError &error)
{
    PrivateSecurity security;
    if (!security.attributes())
        return failWithLastError(error);
    if (!CreateDirectoryW(joined(parent, name).c_str(), security.attributes()))
        return failWithLastError(error);
    return openPrivateDirectory(parent, name, made, error);
}

bool openPrivateDirectory(const Directory &parent, const NativeString &name, Directory &opened,
                          FileError &error)
{
    // Below its parent without following a junction or link; held open, it cannot be renamed.
    Directory candidate;
    if (!candidate.openBelow(parent, name, false, error)) {
        const DWORD attributes = GetFileAttributesW(joined(parent, name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            error = FileError::own(FileErrorCode::IsLink);
        return false;
    }
    // Held open, the directory cannot be renamed: its path still names it.
    if (!ownedPrivatelyAt(candidate.path(), error))
        return false;
    opened = std::move(candidate);
    return true;
}

bool openStateDirectory(const NativeString &path, bool create, Directory &opened, NativeString &refused,
                        FileError &error)
{
    refused = path;
    // What is missing of the path is created for this user alone; the folders on the way that
    // exist already are the system's (ProgramData, the user's profile) and keep their lists.
    if (create) {
        PrivateSecurity security;
        for (std::size_t slash = path.find_first_of(L"\\/", 3); slash != NativeString::npos;
             slash = path.find_first_of(L"\\/", slash + 1)) {
            const NativeString level = path.substr(0, slash);
            CreateDirectoryW(level.c_str(), security.attributes());
        }
        if (!CreateDirectoryW(path.c_str(), security.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS)
            return failWithLastError(error);
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(error, FileErrorCode::IsLink);
    Directory candidate;
    if (!candidate.open(path, error) || !ownedPrivatelyAt(candidate.path(), error))
        return false;
    opened = std::move(candidate);
    return true;
}

int createPrivateFile(const Directory &dir, const NativeString &name, FileError &error)
{
    PrivateSecurity security;
    const HANDLE handle = CreateFileW(joined(dir, name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, security.attributes(), CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failWithLastError(error);
        return -1;
    }
    return descriptorOf(handle, error);
}

int openPrivateFile(const Directory &dir, const NativeString &name, FileError &error)
{
    const HANDLE handle = CreateFileW(joined(dir, name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failWithLastError(error);
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    bool trusted = GetFileInformationByHandle(handle, &info) != 0;
    if (!trusted)
        failWithLastError(error);
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        trusted = fail(error, FileErrorCode::IsLink);
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        trusted = fail(error, FileErrorCode::NotRegularFile);
    else if (info.nNumberOfLinks != 1)
        trusted = fail(error, FileErrorCode::Changed);
    else
        trusted = ownedPrivately(handle, error);
    if (!trusted) {
        CloseHandle(handle);
        return -1;
    }
    return descriptorOf(handle, error);
}

void closePrivateFile(int descriptor)
{
    if (descriptor >= 0)
        _close(descriptor);
}

LockResult lockFile(int descriptor, bool wait, FileError &error)
{
    const HANDLE handle = HANDLE(_get_osfhandle(descriptor));
    OVERLAPPED whole = {};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole))
        return LockResult::Taken;
    if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING)
        return LockResult::Busy;
    failWithLastError(error);
    return LockResult::Failed;
}

bool fileSize(int descriptor, std::uint64_t &size, FileError &error)
{
    LARGE_INTEGER bytes = {};
    if (!GetFileSizeEx(HANDLE(_get_osfhandle(descriptor)), &bytes))
        return failWithLastError(error);
    size = std::uint64_t(bytes.QuadPart);
    return true;
}

bool writeAt(int descriptor, std::uint64_t offset, const char *data, std::size_t size, FileError &error)
{
    const HANDLE handle = HANDLE(_get_osfhandle(descriptor));
    for (std::size_t done = 0; done < size;) {
        OVERLAPPED at = {};
        at.Offset = DWORD((offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        if (!WriteFile(handle, data + done, chunk, &written, &at))
            return failWithLastError(error);
        if (written == 0)
            return fail(error, ERROR_DISK_FULL);
        done += written;
    }
    return true;
}

bool truncateFile(int descriptor, std::uint64_t size, FileError &error)
{
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = LONGLONG(size);
    if (!SetFileInformationByHandle(HANDLE(_get_osfhandle(descriptor)), FileEndOfFileInfo, &end, sizeof end))
        return failWithLastError(error);
    return true;
}

} // namespace Platform
