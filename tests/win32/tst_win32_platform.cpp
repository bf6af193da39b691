// The platform layer on Windows, built with MinGW-w64 and run under Wine: special folders from
// the shell with and without the create flag, the current directory of the process, and
// programs started through the shell, waited for and released. Plain C++ without Qt, like the
// code it checks; each case prints "PASS name" or "FAIL name: why".
//
// The program is also its own child process: started by itself with --write-marker, it waits,
// then writes its current directory and its arguments to a marker file.

#include "../commandlinecases.h"
#include "platform.h"
#include "win32_test.h"

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

using Platform::ErrorNumber;
using namespace Win32Test;

namespace {

const wchar_t childSwitch[] = L"--write-marker";
const wchar_t childVariable[] = L"ZEL_WIN32_TEST_CHILD";

// Wine's ERROR_INVALID_WINDOW_HANDLE: without a display, the error box that the shell shows for
// a failed start cannot be created, and that failure replaces the shell's own last error.
constexpr ErrorNumber wineNoErrorBox = 1400;

bool runningOnWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::wstring currentDirectory()
{
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(size, L'\0');
    buffer.resize(GetCurrentDirectoryW(size, buffer.data()));
    return buffer;
}

std::wstring environmentVariable(const wchar_t *name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

std::wstring programPath()
{
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size())));
    return buffer;
}

// Windows paths compare without regard to letter case: %SystemRoot% says C:\WINDOWS where the
// shell says C:\Windows.
bool samePath(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

bool isAbsolute(const std::wstring &path)
{
    const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
                       ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    return drive || path.rfind(L"\\\\", 0) == 0;
}

// Puts the current directory back, so that no case runs in another one's folder and every
// temporary folder can be removed.
class CurrentDirectoryScope
{
public:
    CurrentDirectoryScope() : m_saved(currentDirectory()) {}
    ~CurrentDirectoryScope() { SetCurrentDirectoryW(m_saved.c_str()); }
    CurrentDirectoryScope(const CurrentDirectoryScope &) = delete;
    CurrentDirectoryScope &operator=(const CurrentDirectoryScope &) = delete;

private:
    std::wstring m_saved;
};

// The child: --write-marker <milliseconds> <marker file> [arguments...]. The marker holds the
// current directory and the arguments from the marker file on, one a line. It is written under
// another name and renamed, so that a reader never sees half of it.
int writeMarkerLater(int argc, wchar_t **argv)
{
    if (argc < 4)
        return 2;
    Sleep(DWORD(_wtoi(argv[2])));
    std::wstring text = currentDirectory() + L'\n';
    for (int i = 3; i < argc; ++i)
        text += std::wstring(argv[i]) + L'\n';
    const std::wstring marker = argv[3];
    const std::wstring partial = marker + L".partial";
    if (!writeFile(partial, utf8(text)) || !MoveFileW(partial.c_str(), marker.c_str()))
        return 1;
    return 3; // not 0: whoever waits must not depend on the child's exit code
}

const std::wstring unchanged = L"<unchanged>";

void addSpecialFolderCases(std::vector<Case> &cases)
{
    // Each folder against the environment variable that Windows (and Wine) sets for it.
    struct Row
    {
        const char *name;
        int csidl;
        const wchar_t *variable;
    };
    using namespace Platform;
    const Row rows[] = {
        {"AppData", Csidl::AppData, L"APPDATA"},
        {"LocalAppData", Csidl::LocalAppData, L"LOCALAPPDATA"},
        {"CommonAppData", Csidl::CommonAppData, L"ProgramData"},
        {"Windows", Csidl::Windows, L"SystemRoot"},
    };
    for (const Row &row : rows) {
        cases.push_back({std::string("specialFolderPath/") + row.name, [row](Check &check) {
                             std::wstring path = unchanged;
                             ErrorNumber error = 0;
                             const bool ok = Platform::specialFolderPath(row.csidl, true, path, error);
                             const std::wstring expected = environmentVariable(row.variable);
                             if (!check.expect(ok, "failed with error " + std::to_string(error)))
                                 return;
                             check.expect(!path.empty() && path != unchanged, "no path handed back");
                             check.expect(isAbsolute(path), quoted(path) + " is not absolute");
                             check.expect(!expected.empty(), "the environment does not name the folder");
                             check.expect(samePath(path, expected),
                                          quoted(path) + " is not the environment's " + quoted(expected));
                             check.expect(isDirectory(path), quoted(path) + " is no folder");
                         }});
    }

    // A folder that a fresh Wine prefix has and leaves empty, so that it can be made missing. On
    // Windows removing it would need an administrator; this runs in a private prefix only.
    cases.push_back({"specialFolderPath/create only when asked", [](Check &check) {
                         std::wstring path;
                         ErrorNumber error = 0;
                         const int csidl = Platform::Csidl::CommonTemplates;
                         if (!check.expect(Platform::specialFolderPath(csidl, true, path, error),
                                           "no path at first, error " + std::to_string(error)))
                             return;
                         if (!check.expect(RemoveDirectoryW(path.c_str()),
                                           "could not remove " + quoted(path) + ", error " +
                                               std::to_string(GetLastError())))
                             return;

                         std::wstring missing = unchanged;
                         check.expect(!Platform::specialFolderPath(csidl, false, missing, error),
                                      "succeeded without create for the missing folder");
                         check.expect(missing == unchanged, "path changed to " + quoted(missing));
                         check.expect(!exists(path), "created " + quoted(path) + " without create");

                         std::wstring created = unchanged;
                         check.expect(Platform::specialFolderPath(csidl, true, created, error),
                                      "failed with create, error " + std::to_string(error));
                         check.expect(created == path, quoted(created) + " instead of " + quoted(path));
                         check.expect(isDirectory(path), quoted(path) + " was not created");
                     }});

    // The recycle bin is a virtual folder without a file-system path. The shell documents no
    // last-error value for this failure (Wine leaves whatever was there), so none is checked.
    for (const bool create : {true, false}) {
        cases.push_back(
            {std::string("specialFolderPath/BitBucket ") + (create ? "create" : "no create"),
             [create](Check &check) {
                 std::wstring path = unchanged;
                 ErrorNumber error = 0;
                 check.expect(!Platform::specialFolderPath(Platform::Csidl::BitBucket, create, path, error),
                              "succeeded with " + quoted(path));
                 check.expect(path == unchanged, "path changed to " + quoted(path));
             }});
    }
}

void addCurrentDirectoryCases(std::vector<Case> &cases)
{
    struct Row
    {
        const char *name;
        std::wstring argument; // "@" at the start stands for the case's folder
        bool ok;
        std::wstring expected; // the current directory afterwards, "@" as above
        ErrorNumber error;     // on failure; 0: any error
    };
    const std::wstring work = L"@\\Arbeitsverzeichnis \u00e4";
    const Row rows[] = {
        {"existing folder", work, true, work, 0},
        {"relative folder", L"Arbeitsverzeichnis \u00e4\\unten", true, work + L"\\unten", 0},
        {"missing folder", L"@\\fehlt", false, L"@", ERROR_FILE_NOT_FOUND},
        {"missing parent", L"@\\fehlt\\auch", false, L"@", ERROR_PATH_NOT_FOUND},
        {"file, not a folder", L"@\\datei.txt", false, L"@", ERROR_DIRECTORY},
        // Windows documents no error for this; Wine gives ERROR_INVALID_NAME.
        {"empty path", L"", false, L"@", 0},
    };
    for (const Row &row : rows) {
        cases.push_back(
            {std::string("setCurrentDirectory/") + row.name, [row](Check &check) {
                 TemporaryFolder folder;
                 if (!check.expect(folder.isValid(), "no temporary folder"))
                     return;
                 CurrentDirectoryScope scope;
                 auto resolve = [&](const std::wstring &text) {
                     return text.rfind(L'@', 0) == 0 ? folder.path() + text.substr(1) : text;
                 };
                 const std::wstring start = folder.path();
                 if (!check.expect(
                         CreateDirectoryW(resolve(L"@\\Arbeitsverzeichnis \u00e4").c_str(), nullptr) &&
                             CreateDirectoryW(resolve(L"@\\Arbeitsverzeichnis \u00e4\\unten").c_str(),
                                              nullptr) &&
                             writeFile(resolve(L"@\\datei.txt"), "x") && SetCurrentDirectoryW(start.c_str()),
                         "fixture not set up"))
                     return;

                 ErrorNumber error = 0;
                 const bool ok = Platform::setCurrentDirectory(resolve(row.argument), error);
                 const std::wstring now = currentDirectory();
                 const std::wstring expected = resolve(row.expected);
                 if (row.ok) {
                     check.expect(ok, "failed with error " + std::to_string(error));
                 } else {
                     check.expect(!ok, "succeeded");
                     if (row.error)
                         check.expect(error == row.error, "error " + std::to_string(error) + " instead of " +
                                                              std::to_string(row.error));
                     else
                         check.expect(error != 0, "no error number");
                 }
                 check.expect(samePath(now, expected),
                              "current directory " + quoted(now) + " instead of " + quoted(expected));
             }});
    }
}

void addStartCases(std::vector<Case> &cases)
{
    // The child waits a second before it writes its marker: the marker is there once the wait
    // has returned, and not before. The child also shows that it got the current directory and
    // a quoted argument with blanks as they were given.
    cases.push_back(
        {"startFile/program waited for", [](Check &check) {
             TemporaryFolder folder;
             if (!check.expect(folder.isValid(), "no temporary folder"))
                 return;
             CurrentDirectoryScope scope;
             const std::wstring work = folder.path(L"Arbeitsverzeichnis \u00e4");
             const std::wstring marker = folder.path(L"Marke mit Blank.txt");
             if (!check.expect(CreateDirectoryW(work.c_str(), nullptr) && SetCurrentDirectoryW(work.c_str()),
                               "fixture not set up"))
                 return;

             const auto started = std::chrono::steady_clock::now();
             Platform::ProcessHandle process = nullptr;
             ErrorNumber error = 0;
             const bool ok = Platform::startFile(
                 programPath(), std::wstring(childSwitch) + L" 1000 \"" + marker + L"\" zwei", process,
                 error);
             if (!check.expect(ok && process, "not started, error " + std::to_string(error)))
                 return;
             check.expect(!exists(marker), "marker there right after the start");
             Platform::waitForProcess(process);
             const auto waited = std::chrono::steady_clock::now() - started;
             Platform::closeProcess(process);

             check.expect(
                 waited >= std::chrono::milliseconds(900),
                 "returned after " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) +
                     " ms");
             const std::string expected = utf8(work) + '\n' + utf8(marker) + "\nzwei\n";
             const std::string marked = readFile(marker);
             check.expect(marked == expected,
                          "marker holds \"" + marked + "\" instead of \"" + expected + '"');
         }});

    cases.push_back(
        {"startFile/closed process goes on", [](Check &check) {
             TemporaryFolder folder;
             if (!check.expect(folder.isValid(), "no temporary folder"))
                 return;
             const std::wstring marker = folder.path(L"marke.txt");
             Platform::ProcessHandle process = nullptr;
             ErrorNumber error = 0;
             if (!check.expect(Platform::startFile(programPath(),
                                                   std::wstring(childSwitch) + L" 500 \"" + marker + L'"',
                                                   process, error) &&
                                   process,
                               "not started, error " + std::to_string(error)))
                 return;
             Platform::closeProcess(process);
             check.expect(!exists(marker), "marker there right after the start");
             const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             while (!exists(marker) && std::chrono::steady_clock::now() < deadline)
                 Sleep(50);
             check.expect(exists(marker), "the child did not go on after closeProcess");
         }});

    struct Row
    {
        const char *name;
        std::wstring file; // below the case's folder
        ErrorNumber error; // the one Windows gives
    };
    const Row rows[] = {
        {"missing program", L"fehlt.exe", ERROR_FILE_NOT_FOUND},
        {"program in a missing folder", L"fehlt\\programm.exe", ERROR_PATH_NOT_FOUND},
    };
    for (const Row &row : rows) {
        cases.push_back({std::string("startFile/") + row.name, [row](Check &check) {
                             TemporaryFolder folder;
                             if (!check.expect(folder.isValid(), "no temporary folder"))
                                 return;
                             Platform::Process *const stale = reinterpret_cast<Platform::Process *>(&check);
                             Platform::ProcessHandle process = stale;
                             ErrorNumber error = 0;
                             check.expect(!Platform::startFile(folder.path(row.file), L"", process, error),
                                          "reported a start");
                             check.expect(process == nullptr, "handed back a process handle");
                             // Under Wine without a display, ERROR_INVALID_WINDOW_HANDLE from the error
                             // box stands in for the shell's own error; a Wine that keeps the shell's
                             // error gives the Windows number.
                             const bool expected =
                                 error == row.error || (runningOnWine() && error == wineNoErrorBox);
                             check.expect(expected, "error " + std::to_string(error) + " instead of " +
                                                        std::to_string(row.error));
                         }});
    }
}

// The table the Linux side splits command lines by, against Windows' own parser. The text is
// what follows the program name, as the shell puts lpParameters after it.
void addCommandLineCases(std::vector<Case> &cases)
{
    for (const CommandLineCase &row : commandLineCases()) {
        cases.push_back(
            {std::string("CommandLineToArgvW/") + row.name, [&row](Check &check) {
                 int count = 0;
                 LPWSTR *argv = CommandLineToArgvW((L"program.exe " + row.commandLine).c_str(), &count);
                 if (!check.expect(argv != nullptr, "failed, error " + std::to_string(GetLastError())))
                     return;
                 const std::vector<std::wstring> arguments(argv + (count > 0 ? 1 : 0), argv + count);
                 LocalFree(argv);
                 std::string got;
                 for (const std::wstring &argument : arguments)
                     got += '[' + utf8(argument) + ']';
                 std::string expected;
                 for (const std::wstring &argument : row.arguments)
                     expected += '[' + utf8(argument) + ']';
                 check.expect(arguments == row.arguments, got + " instead of " + expected);
             }});
    }
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    // A child started with a broken command line must not run the cases and start children in
    // turn; the variable, inherited from the parent, tells it that it is one.
    if (!environmentVariable(childVariable).empty())
        return argc >= 2 && std::wstring(argv[1]) == childSwitch ? writeMarkerLater(argc, argv) : 2;
    SetEnvironmentVariableW(childVariable, L"1");

    std::vector<Case> cases;
    addSpecialFolderCases(cases);
    addCurrentDirectoryCases(cases);
    addStartCases(cases);
    addCommandLineCases(cases);

    return runCases(cases);
}
