// The one place where the plug-ins reach the operating system beyond Qt: special folders, the
// current directory, and starting a file and waiting for the process. Declared once here,
// implemented by platform_win.cpp (the Win32 shell) or platform_unix.cpp (a freedesktop system).
#pragma once

// No Qt here: the Win32 side is built and tested with a bare MinGW-w64 compiler.
#include <string>

namespace Platform {

// Error numbers in the Windows numbering (winerror.h), which both sides report, so that the
// plug-ins map one set of numbers to their results.
using ErrorNumber = unsigned long;

namespace Error {
constexpr ErrorNumber None = 0;
constexpr ErrorNumber FileNotFound = 2;      // ERROR_FILE_NOT_FOUND
constexpr ErrorNumber PathNotFound = 3;      // ERROR_PATH_NOT_FOUND
constexpr ErrorNumber AccessDenied = 5;      // ERROR_ACCESS_DENIED
constexpr ErrorNumber NotEnoughMemory = 8;   // ERROR_NOT_ENOUGH_MEMORY
constexpr ErrorNumber SharingViolation = 32; // ERROR_SHARING_VIOLATION
constexpr ErrorNumber NoAssociation = 1155;  // ERROR_NO_ASSOCIATION
constexpr ErrorNumber DdeFail = 1156;        // ERROR_DDE_FAIL
constexpr ErrorNumber DllNotFound = 1157;    // ERROR_DLL_NOT_FOUND
constexpr ErrorNumber Cancelled = 1223;      // ERROR_CANCELLED
// Bit 29 marks application-defined numbers; no Windows error has it. The POSIX side reports a
// failure without a Windows counterpart as this bit, or'ed with the errno where there is one.
constexpr ErrorNumber ApplicationDefined = 0x20000000;
} // namespace Error

// The special folders the placeholders name, by their CSIDL number (shlobj.h).
namespace Csidl {
constexpr int Favorites = 0x06;
constexpr int Startup = 0x07;
constexpr int BitBucket = 0x0A;
constexpr int StartMenu = 0x0B;
constexpr int MyMusic = 0x0D;
constexpr int MyVideo = 0x0E;
constexpr int DesktopDirectory = 0x10;
constexpr int Templates = 0x15;
constexpr int CommonStartMenu = 0x16;
constexpr int CommonPrograms = 0x17;
constexpr int CommonStartup = 0x18;
constexpr int CommonDesktopDirectory = 0x19;
constexpr int AppData = 0x1A;
constexpr int LocalAppData = 0x1C;
constexpr int CommonFavorites = 0x1F;
constexpr int CommonAppData = 0x23;
constexpr int Windows = 0x24;
constexpr int System = 0x25;
constexpr int ProgramFiles = 0x26;
constexpr int MyPictures = 0x27;
constexpr int SystemX86 = 0x29;
constexpr int ProgramFilesX86 = 0x2A;
constexpr int CommonTemplates = 0x2D;
constexpr int CommonDocuments = 0x2E;
constexpr int CommonAdminTools = 0x2F;
constexpr int CommonMusic = 0x35;
constexpr int CommonPictures = 0x36;
constexpr int CommonVideo = 0x37;
} // namespace Csidl

// The path of the special folder with the CSIDL number. With create, a missing folder is
// created, as the shell does. False when the folder has no file-system path, is missing
// (without create) or cannot be created; path is then left as it was.
bool specialFolderPath(int csidl, bool create, std::wstring &path, ErrorNumber &error);

// Makes path the current directory of the whole process. On failure the current directory
// stays as it was.
bool setCurrentDirectory(const std::wstring &path, ErrorNumber &error);

// The current directory of the process when the object is made, made current again when it
// goes: a step that enters a working directory for the program it starts leaves the host where
// it was. On Windows a current directory is held open, so that nobody could remove it (a
// roll-back removing the directory it created, for one).
class CurrentDirectoryKept
{
public:
    CurrentDirectoryKept();
    ~CurrentDirectoryKept();
    CurrentDirectoryKept(const CurrentDirectoryKept &) = delete;
    CurrentDirectoryKept &operator=(const CurrentDirectoryKept &) = delete;

private:
#if defined(_WIN32)
    std::wstring m_path;
#else
    int m_descriptor; // the directory itself, wherever its name is by then
#endif
};

// A started process, until it is released with closeProcess.
struct Process;
using ProcessHandle = Process *;

// Starts file the way the shell does with its default verb: a program is run with parameters
// as its command line, a document is opened with the application associated with its type.
// True with a handle of the started process; false with a null handle and the reason in error
// when no process was started (which may also happen when the start itself went through).
bool startFile(const std::wstring &file, const std::wstring &parameters, ProcessHandle &process,
               ErrorNumber &error);

// Returns once the process has ended, however long that takes.
void waitForProcess(ProcessHandle process);

// Releases the handle; a process still running goes on running.
void closeProcess(ProcessHandle process);

} // namespace Platform
