// A run's own state on Windows, built with MinGW-w64 and run under Wine: private directories with
// an access list of the user, SYSTEM and Administrators only, the owner and access-list checks on
// what is opened, state files created exclusively and refused when they are directories or have a
// second name, locks that a second open file sees, and records written at their place. Wine keeps
// access lists where the file system keeps extended attributes; where it shows none, the cases
// that need them report themselves skipped.

#include "privatefiles.h"
#include "win32_test.h"

#include <windows.h>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include <string>
#include <vector>

using namespace Win32Test;
using Platform::Directory;
using Platform::FileError;

namespace {

std::string errorText(const FileError &error)
{
    return std::to_string(error.code) + " (" + Platform::describeFileError(error) + ")";
}

// Whether the access list of path grants the well-known group any of rights.
bool grants(const std::wstring &path, WELL_KNOWN_SID_TYPE group, bool &known,
            ACCESS_MASK rights = ~ACCESS_MASK(0))
{
    // Both start as null, so a failed query leaves nothing to walk and nothing to free.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A query can succeed and still hand back no list, which on Windows means that nobody is
    // restricted. That counts as not known here, so a false result says "no such entry" only while
    // known is true.
    known = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &descriptor) == ERROR_SUCCESS &&
            dacl;
    bool found = false;
    // The test of known also protects dacl, which may be null when it is false.
    for (DWORD i = 0; known && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        // Only plain allow entries are looked at; deny entries are passed over. The answer is
        // therefore whether some entry names the group, not what access the group ends up with. If
        // GetAce fails, the entry type is not read.
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER *>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        // The SID lies inside the entry and begins at SidStart, so its address serves as the PSID.
        // One shared bit is enough: full access, 0x1F01FF, asked for FILE_WRITE_DATA, 0x2, gives
        // 0x2 and counts as granted.
        found = found || (IsWellKnownSid(PSID(&allowed->SidStart), group) && (allowed->Mask & rights));
    }
    // The list points into this block, so it can be freed only after the loop.
    LocalFree(descriptor);
    return found;
}

// Members are destroyed in reverse order, so directory goes before the folder it was opened on.
// Keep them in this order: on Windows an open handle can stand in the way of removing a folder.
struct Fixture
{
    TemporaryFolder folder;
    Directory directory;
};

// Stops at the first failure, so an invalid folder is never opened. A false result has already
// been recorded in check, and the caller only has to return.
bool setUp(Fixture &fixture, Check &check)
{
    FileError error;
    return check.expect(fixture.folder.isValid(), "no temporary folder") &&
           check.expect(fixture.directory.open(fixture.folder.path(), error), "open: " + errorText(error));
}

// Each case builds a Fixture of its own, so the fixed names used below cannot meet those of
// another case.
void addDirectoryCases(std::vector<Case> &cases)
{
    cases.push_back(
        {"makePrivateDirectory/the user, SYSTEM and Administrators only", [](Check &check) {
             Fixture fixture;
             if (!setUp(fixture, check))
                 return;
             Directory made;
             FileError error;
             if (!check.expect(Platform::makePrivateDirectory(fixture.directory, L"state", made, error),
                               "make: " + errorText(error)))
                 return;
             check.expect(made.isOpen(), "not open");
             bool known = false;
             // The result is kept until known has been looked at, because an unreadable list gives
             // false as well and would pass as "Everyone has no access".
             const bool everyone = grants(fixture.folder.path(L"state"), WinWorldSid, known);
             if (!known) {
                 check.skip("Wine shows no access list here");
                 return;
             }
             check.expect(!everyone, "Everyone is granted access");
             check.expect(!grants(fixture.folder.path(L"state"), WinBuiltinUsersSid, known),
                          "Users are granted access");
             // An empty list would satisfy the two checks before this one. An entry for SYSTEM
             // shows that the list was really filled in.
             check.expect(grants(fixture.folder.path(L"state"), WinLocalSystemSid, known),
                          "SYSTEM is not granted access");
             // Opened while made is still open: what makePrivateDirectory creates has to pass the
             // checks of openPrivateDirectory.
             Directory again;
             check.expect(Platform::openPrivateDirectory(fixture.directory, L"state", again, error),
                          "open again: " + errorText(error));
             // The second attempt has to fail because the name is taken; a failure for another
             // reason does not satisfy the case.
             check.expect(!Platform::makePrivateDirectory(fixture.directory, L"state", made, error) &&
                              error.alreadyExists(),
                          "made twice: " + errorText(error));
         }});
    cases.push_back(
        {"openPrivateDirectory/others may write it", [](Check &check) {
             Fixture fixture;
             if (!setUp(fixture, check))
                 return;
             PSECURITY_DESCRIPTOR descriptor = nullptr;
             // The text describes a protected list, which inherits nothing from the parent, with a
             // single entry: full access for Everyone, passed on to files and subdirectories. If
             // the conversion fails, descriptor stays null, the directory gets the default access
             // list, and the check of grants below decides whether the case can go on.
             ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                  &descriptor, nullptr);
             SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
             const bool made = CreateDirectoryW(fixture.folder.path(L"open").c_str(), &attributes);
             // CreateDirectoryW reads the descriptor through attributes, so it must not be freed
             // any earlier.
             LocalFree(descriptor);
             // The check below asks for FILE_WRITE_DATA and not for any right at all, since a list
             // that lets Everyone only read would not be the situation this case is about. On a
             // directory the same bit is the right to add files.
             bool known = false;
             // Wine shows an access list made from the file's mode instead of the one given.
             if (!check.expect(made, "CreateDirectoryW failed") ||
                 !grants(fixture.folder.path(L"open"), WinWorldSid, known, FILE_WRITE_DATA) || !known) {
                 check.skip("Wine keeps no access list of its own here");
                 return;
             }
             Directory opened;
             FileError error;
             check.expect(!Platform::openPrivateDirectory(fixture.directory, L"open", opened, error),
                          "opened");
             // The reason matters as much as the refusal: an open that failed for something else
             // would otherwise look like a working check.
             check.expect(error.is(Platform::FileErrorCode::OthersMayWrite),
                          "failed with " + errorText(error));
         }});
}

void addFileCases(std::vector<Case> &cases)
{
    cases.push_back({"createPrivateFile/exclusively, then open, write and cut", [](Check &check) {
                         Fixture fixture;
                         if (!setUp(fixture, check))
                             return;
                         FileError error;
                         const int fd = Platform::createPrivateFile(fixture.directory, L"journal", error);
                         if (!check.expect(fd >= 0, "create: " + errorText(error)))
                             return;
                         // The first descriptor is still open and the file is still empty; its
                         // existence alone has to make the second creation fail.
                         check.expect(Platform::createPrivateFile(fixture.directory, L"journal", error) < 0 &&
                                          error.alreadyExists(),
                                      "created twice: " + errorText(error));
                         // The records lie end to end: "first\n" takes bytes 0 to 5 and "second\n"
                         // bytes 6 to 12, 13 bytes in all. The second is written only if the first
                         // went well.
                         check.expect(Platform::writeAt(fd, 0, "first\n", 6, error) &&
                                          Platform::writeAt(fd, 6, "second\n", 7, error),
                                      "write: " + errorText(error));
                         // Cutting at 6, the offset where the second record began, leaves exactly
                         // the first one.
                         check.expect(Platform::truncateFile(fd, 6, error), "truncate: " + errorText(error));
                         std::uint64_t size = 0;
                         check.expect(Platform::fileSize(fd, size, error) && size == 6,
                                      "size " + std::to_string(size));
                         Platform::closePrivateFile(fd);
                         // Read back by name after closing, so the check sees what is in the file
                         // and does not depend on the descriptor that wrote it.
                         check.expect(readFile(fixture.folder.path(L"journal")) == "first\n",
                                      readFile(fixture.folder.path(L"journal")));
                         const int again = Platform::openPrivateFile(fixture.directory, L"journal", error);
                         check.expect(again >= 0, "open: " + errorText(error));
                         Platform::closePrivateFile(again);
                     }});
    cases.push_back({"openPrivateFile/a directory or a file with a second name is refused", [](Check &check) {
                         Fixture fixture;
                         if (!setUp(fixture, check))
                             return;
                         FileError error;
                         CreateDirectoryW(fixture.folder.path(L"dir").c_str(), nullptr);
                         // No particular code is asked for, only that the refusal leaves one
                         // behind.
                         check.expect(Platform::openPrivateFile(fixture.directory, L"dir", error) < 0 &&
                                          error.code != 0,
                                      "a directory opened");
                         // Made by createPrivateFile and then closed, so that the second name
                         // added below is the only thing about the file that changes before it is
                         // opened again.
                         const int fd = Platform::createPrivateFile(fixture.directory, L"linked", error);
                         Platform::closePrivateFile(fd);
                         // The new name comes first and the existing file second. Not every file
                         // system has hard links, so a failure here skips the case.
                         if (!CreateHardLinkW(fixture.folder.path(L"second").c_str(),
                                              fixture.folder.path(L"linked").c_str(), nullptr)) {
                             check.skip("no hard links here");
                             return;
                         }
                         // Opened under its first name, which nobody touched. Both names lead to
                         // the same file and share its link count, so the refusal has to come
                         // under this one too.
                         check.expect(Platform::openPrivateFile(fixture.directory, L"linked", error) < 0 &&
                                          error.changed(),
                                      "failed with " + errorText(error));
                     }});
    cases.push_back({"lockFile/a second open file finds it held", [](Check &check) {
                         Fixture fixture;
                         if (!setUp(fixture, check))
                             return;
                         FileError error;
                         // Two descriptors from separate opens in one process. The lock has to
                         // belong to the open file: one that belonged to the process would be
                         // granted to both.
                         const int first = Platform::createPrivateFile(fixture.directory, L"record", error);
                         const int second = Platform::openPrivateFile(fixture.directory, L"record", error);
                         if (!check.expect(first >= 0 && second >= 0, "open: " + errorText(error)))
                             return;
                         check.expect(Platform::lockFile(first, false, error) == Platform::LockResult::Taken,
                                      "first lock: " + errorText(error));
                         check.expect(Platform::lockFile(second, false, error) == Platform::LockResult::Busy,
                                      "second lock not refused");
                         // Nothing unlocks explicitly here; closing the descriptor has to give the
                         // lock up, which the next check relies on.
                         Platform::closePrivateFile(first);
                         check.expect(Platform::lockFile(second, false, error) == Platform::LockResult::Taken,
                                      "not free once the first is closed: " + errorText(error));
                         Platform::closePrivateFile(second);
                     }});
}

} // namespace

// MinGW-w64 links a wmain entry point only with -municode. The result of runCases becomes the exit
// code.
int wmain()
{
    std::vector<Case> cases;
    addDirectoryCases(cases);
    addFileCases(cases);
    return runCases(cases);
}
