// The platform layer on Windows: the shell and kernel calls the plug-ins rely on, in wide
// strings and without Qt, so that it also builds and is tested with MinGW-w64 under Wine.

#include "platform.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

namespace Platform {

struct Process
{
    HANDLE handle;
};

// The numbers of platform.h are the ones of the headers; a typo there would go unnoticed.
static_assert(Error::FileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(Error::PathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(Error::AccessDenied == ERROR_ACCESS_DENIED);
static_assert(Error::NotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(Error::SharingViolation == ERROR_SHARING_VIOLATION);
static_assert(Error::NoAssociation == ERROR_NO_ASSOCIATION);
static_assert(Error::DdeFail == ERROR_DDE_FAIL);
static_assert(Error::DllNotFound == ERROR_DLL_NOT_FOUND);
static_assert(Error::Cancelled == ERROR_CANCELLED);
static_assert(Csidl::Favorites == CSIDL_FAVORITES && Csidl::Startup == CSIDL_STARTUP);
static_assert(Csidl::BitBucket == CSIDL_BITBUCKET && Csidl::StartMenu == CSIDL_STARTMENU);
static_assert(Csidl::MyMusic == CSIDL_MYMUSIC && Csidl::MyVideo == CSIDL_MYVIDEO);
static_assert(Csidl::DesktopDirectory == CSIDL_DESKTOPDIRECTORY && Csidl::Templates == CSIDL_TEMPLATES);
static_assert(Csidl::CommonStartMenu == CSIDL_COMMON_STARTMENU);
static_assert(Csidl::CommonPrograms == CSIDL_COMMON_PROGRAMS && Csidl::CommonStartup == CSIDL_COMMON_STARTUP);
static_assert(Csidl::CommonDesktopDirectory == CSIDL_COMMON_DESKTOPDIRECTORY);
static_assert(Csidl::AppData == CSIDL_APPDATA && Csidl::LocalAppData == CSIDL_LOCAL_APPDATA);
static_assert(Csidl::CommonFavorites == CSIDL_COMMON_FAVORITES &&
              Csidl::CommonAppData == CSIDL_COMMON_APPDATA);
static_assert(Csidl::Windows == CSIDL_WINDOWS && Csidl::System == CSIDL_SYSTEM);
static_assert(Csidl::ProgramFiles == CSIDL_PROGRAM_FILES && Csidl::MyPictures == CSIDL_MYPICTURES);
static_assert(Csidl::SystemX86 == CSIDL_SYSTEMX86 && Csidl::ProgramFilesX86 == CSIDL_PROGRAM_FILESX86);
static_assert(Csidl::CommonTemplates == CSIDL_COMMON_TEMPLATES &&
              Csidl::CommonDocuments == CSIDL_COMMON_DOCUMENTS);
static_assert(Csidl::CommonAdminTools == CSIDL_COMMON_ADMINTOOLS && Csidl::CommonMusic == CSIDL_COMMON_MUSIC);
static_assert(Csidl::CommonPictures == CSIDL_COMMON_PICTURES && Csidl::CommonVideo == CSIDL_COMMON_VIDEO);

bool specialFolderPath(int csidl, bool create, std::wstring &path, ErrorNumber &error)
{
    wchar_t buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, create ? TRUE : FALSE)) {
        // The shell documents no last-error value for this call; whatever it left is passed on.
        error = GetLastError();
        return false;
    }
    path = buffer;
    return true;
}

bool setCurrentDirectory(const std::wstring &path, ErrorNumber &error)
{
    if (!SetCurrentDirectoryW(path.c_str())) {
        error = GetLastError();
        return false;
    }
    return true;
}

CurrentDirectoryKept::CurrentDirectoryKept()
{
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    m_path.assign(size, L'\0');
    m_path.resize(size ? GetCurrentDirectoryW(size, m_path.data()) : 0);
}

CurrentDirectoryKept::~CurrentDirectoryKept()
{
    if (!m_path.empty())
        SetCurrentDirectoryW(m_path.c_str());
}

bool startFile(const std::wstring &file, const std::wstring &parameters, ProcessHandle &process,
               ErrorNumber &error)
{
    SHELLEXECUTEINFOW request = {};
    request.cbSize = sizeof(request);
    request.fMask = SEE_MASK_NOCLOSEPROCESS;
    request.hwnd = nullptr;
    request.lpVerb = nullptr; // the file's default verb
    request.lpFile = file.c_str();
    request.lpParameters = parameters.c_str();
    request.lpDirectory = nullptr; // the process inherits our current directory
    request.nShow = SW_SHOW;

    // Only the handle tells whether a process was started: the shell may report success for a
    // start it handed to a running application (DDE) without a process to wait for.
    ShellExecuteExW(&request);
    if (!request.hProcess) {
        error = GetLastError();
        process = nullptr;
        return false;
    }
    process = new Process{request.hProcess};
    return true;
}

void waitForProcess(ProcessHandle process)
{
    WaitForSingleObject(process->handle, INFINITE);
}

void closeProcess(ProcessHandle process)
{
    CloseHandle(process->handle);
    delete process;
}

} // namespace Platform
