// The platform layer on Windows, built with MinGW-w64 and run under Wine: special folders from
// the shell with and without the create flag, the current directory of the process, and
// programs started through the shell, waited for and released, or failing. Plain C++ without Qt,
// like the code it checks; each case prints "PASS name", "FAIL name: why" or "SKIP name: why".
//
// The program is also its own child process: started by itself with --write-marker, it waits,
// then writes its current directory and its arguments to a marker file.
//
// A failed start makes the shell show its error box. Under Wine that box decides what a test
// can see: without a display it cannot be created, and with one (run under Xvfb) dismissing it
// leaves 0 as the last error; in both cases the shell's own error is gone. The failure cases
// therefore read the box the shell shows, close it as a user would, and check its text.

#include "../commandlinecases.h"
#include "platform.h"
#include "win32_test.h"

#include <windows.h>

#include <ddeml.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <iterator>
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

// The text of Wine's shell box for a document whose type has no program; for the other errors it
// shows the system's text for the error number.
const wchar_t wineNoAssociationText[] = L"There is no Windows program configured to open this type of file.";

bool runningOnWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Whether this process can make windows: Wine without a display cannot, and then neither the
// shell's error box nor a DDE conversation, which runs through hidden windows, can happen.
bool windowsAvailable()
{
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!window)
        return false;
    DestroyWindow(window);
    return true;
}

const char noWindowsReason[] =
    "Wine has no display here (run it under Xvfb): the shell can show no error box "
    "and hold no DDE conversation";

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

// The system's text for an error number, without the line break it ends with.
std::wstring systemErrorText(ErrorNumber error)
{
    wchar_t text[1024] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        DWORD(error), 0, text, DWORD(std::size(text)), nullptr);
    std::wstring result(text, length);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r'))
        result.pop_back();
    return result;
}

// Texts that one thread notes and another reads.
class SharedTexts
{
public:
    SharedTexts() { InitializeCriticalSection(&m_lock); }
    ~SharedTexts() { DeleteCriticalSection(&m_lock); }
    SharedTexts(const SharedTexts &) = delete;
    SharedTexts &operator=(const SharedTexts &) = delete;

    void add(const std::wstring &text)
    {
        EnterCriticalSection(&m_lock);
        m_texts.push_back(text);
        LeaveCriticalSection(&m_lock);
    }
    std::vector<std::wstring> all()
    {
        EnterCriticalSection(&m_lock);
        std::vector<std::wstring> result = m_texts;
        LeaveCriticalSection(&m_lock);
        return result;
    }

private:
    CRITICAL_SECTION m_lock;
    std::vector<std::wstring> m_texts;
};

// While it lives, notes the text of every message box this process shows, once, and closes the
// box with OK as a user would. The shell's box is modal on the thread that asked for the start,
// so a thread of its own has to find it.
class MessageBoxCloser
{
public:
    MessageBoxCloser()
    {
        m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = CreateThread(nullptr, 0, &MessageBoxCloser::watch, this, 0, nullptr);
    }
    ~MessageBoxCloser()
    {
        SetEvent(m_stop);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        CloseHandle(m_stop);
    }
    MessageBoxCloser(const MessageBoxCloser &) = delete;
    MessageBoxCloser &operator=(const MessageBoxCloser &) = delete;

    std::vector<std::wstring> texts() { return m_texts.all(); }

private:
    static DWORD WINAPI watch(void *self)
    {
        auto *closer = static_cast<MessageBoxCloser *>(self);
        while (WaitForSingleObject(closer->m_stop, 20) == WAIT_TIMEOUT)
            closer->closeBoxes();
        return 0;
    }

    void closeBoxes()
    {
        HWND box = nullptr;
        while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr))) {
            DWORD owner = 0;
            GetWindowThreadProcessId(box, &owner);
            if (owner != GetCurrentProcessId() || !IsWindowVisible(box))
                continue;
            if (std::find(m_seen.begin(), m_seen.end(), box) == m_seen.end()) {
                m_seen.push_back(box);
                wchar_t text[2048] = {};
                GetDlgItemTextW(box, messageTextId, text, int(std::size(text)));
                std::wstring noted = text;
                while (!noted.empty() && (noted.back() == L'\n' || noted.back() == L'\r'))
                    noted.pop_back();
                m_texts.add(noted);
            }
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    }

    static constexpr int messageTextId = 0xFFFF; // the static control of a message box
    HANDLE m_stop = nullptr;
    HANDLE m_thread = nullptr;
    std::vector<HWND> m_seen;
    SharedTexts m_texts;
};

// A document type whose "open" the shell hands to a running program by DDE, registered while it
// lives: for the current user, and under Wine, whose shell reads only the machine's classes, in
// the private prefix's machine classes. The shell falls back to the command when nobody answers.
class DdeDocumentType
{
public:
    DdeDocumentType(const std::wstring &extension, const std::wstring &command)
        : m_extension(extension), m_ok(true)
    {
        const std::wstring type = std::wstring(classesKey) + progId;
        const std::wstring open = type + L"\\shell\\open";
        m_ok = setValue(std::wstring(classesKey) + extension, nullptr, progId) &&
               setValue(open + L"\\command", nullptr, command) &&
               setValue(open + L"\\ddeexec", nullptr, L"[open(\"%1\")]") &&
               setValue(open + L"\\ddeexec\\application", nullptr, ddeService) &&
               setValue(open + L"\\ddeexec\\topic", nullptr, ddeTopic);
    }
    ~DdeDocumentType()
    {
        RegDeleteTreeW(root(), (std::wstring(classesKey) + progId).c_str());
        RegDeleteTreeW(root(), (std::wstring(classesKey) + m_extension).c_str());
    }
    DdeDocumentType(const DdeDocumentType &) = delete;
    DdeDocumentType &operator=(const DdeDocumentType &) = delete;

    bool isValid() const { return m_ok; }

    static constexpr const wchar_t *ddeService = L"ZelSetupTest";
    static constexpr const wchar_t *ddeTopic = L"System";

private:
    static HKEY root() { return runningOnWine() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
    static bool setValue(const std::wstring &key, const wchar_t *name, const std::wstring &value)
    {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(root(), key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
            ERROR_SUCCESS)
            return false;
        const LONG result =
            RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                           DWORD((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
        return result == ERROR_SUCCESS;
    }

    static constexpr const wchar_t *classesKey = L"Software\\Classes\\";
    static constexpr const wchar_t *progId = L"ZelSetupTest.DdeDocument";
    std::wstring m_extension;
    bool m_ok;
};

// A DDE server on a thread of its own, as a running program that takes "open" commands: it
// notes every command it is sent.
class DdeServer
{
public:
    DdeServer()
    {
        m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = CreateThread(nullptr, 0, &DdeServer::serve, this, 0, &m_threadId);
        WaitForSingleObject(m_ready, 10000);
    }
    ~DdeServer()
    {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        CloseHandle(m_ready);
    }
    DdeServer(const DdeServer &) = delete;
    DdeServer &operator=(const DdeServer &) = delete;

    bool isValid() const { return m_registered; }
    std::vector<std::wstring> commands() { return m_commands.all(); }

private:
    static DWORD WINAPI serve(void *self)
    {
        auto *server = static_cast<DdeServer *>(self);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue, for WM_QUIT
        current = server;
        DWORD instance = 0;
        HSZ service = nullptr;
        if (DdeInitializeW(&instance, &DdeServer::callback,
                           APPCLASS_STANDARD | CBF_FAIL_ADVISES | CBF_FAIL_POKES | CBF_FAIL_REQUESTS |
                               CBF_SKIP_ALLNOTIFICATIONS,
                           0) == DMLERR_NO_ERROR) {
            server->m_instance = instance;
            service = DdeCreateStringHandleW(instance, DdeDocumentType::ddeService, CP_WINUNICODE);
            server->m_registered = service && DdeNameService(instance, service, nullptr, DNS_REGISTER);
        }
        SetEvent(server->m_ready);
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (instance) {
            if (service) {
                DdeNameService(instance, service, nullptr, DNS_UNREGISTER);
                DdeFreeStringHandle(instance, service);
            }
            DdeUninitialize(instance);
        }
        current = nullptr;
        return 0;
    }

    static HDDEDATA CALLBACK callback(UINT type, UINT, HCONV, HSZ topic, HSZ, HDDEDATA data, ULONG_PTR,
                                      ULONG_PTR)
    {
        DdeServer *server = current;
        if (!server)
            return nullptr;
        if (type == XTYP_CONNECT) {
            wchar_t name[64] = {};
            DdeQueryStringW(server->m_instance, topic, name, DWORD(std::size(name)), CP_WINUNICODE);
            return reinterpret_cast<HDDEDATA>(UINT_PTR(std::wstring(name) == DdeDocumentType::ddeTopic));
        }
        if (type == XTYP_EXECUTE) {
            const DWORD size = DdeGetData(data, nullptr, 0, 0);
            std::wstring command(size / sizeof(wchar_t), L'\0');
            DdeGetData(data, reinterpret_cast<BYTE *>(command.data()), size, 0);
            while (!command.empty() && command.back() == L'\0')
                command.pop_back();
            server->m_commands.add(command);
            return reinterpret_cast<HDDEDATA>(UINT_PTR(DDE_FACK));
        }
        return nullptr;
    }

    static inline DdeServer *current = nullptr;
    HANDLE m_ready = nullptr;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    DWORD m_instance = 0;
    bool m_registered = false;
    SharedTexts m_commands;
};

// A start that is to fail: what startFile reported, with the texts of the boxes the shell showed
// meanwhile. The handle starts out stale, so that one left as it was is seen.
struct StartAttempt
{
    bool started = false;
    bool handleCleared = false;
    ErrorNumber error = 0;
    std::vector<std::wstring> boxes;
};

StartAttempt attemptStart(const std::wstring &file)
{
    StartAttempt attempt;
    MessageBoxCloser closer;
    Platform::Process *const stale = reinterpret_cast<Platform::Process *>(&attempt);
    Platform::ProcessHandle process = stale;
    attempt.started = Platform::startFile(file, L"", process, attempt.error);
    attempt.handleCleared = process == nullptr;
    attempt.boxes = closer.texts();
    return attempt;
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

    // A working directory entered for a start only: the program runs in it, the process is back
    // where it was afterwards, and the directory can be removed, which Windows refuses (32) for
    // a current directory.
    cases.push_back(
        {"CurrentDirectoryKept/a program started in a working directory", [](Check &check) {
             TemporaryFolder folder;
             if (!check.expect(folder.isValid(), "no temporary folder"))
                 return;
             CurrentDirectoryScope scope;
             const std::wstring work = folder.path(L"Arbeitsverzeichnis \u00e4");
             const std::wstring marker = folder.path(L"marke.txt");
             if (!check.expect(CreateDirectoryW(work.c_str(), nullptr) &&
                                   SetCurrentDirectoryW(folder.path().c_str()),
                               "fixture not set up"))
                 return;
             {
                 const Platform::CurrentDirectoryKept kept;
                 ErrorNumber error = 0;
                 Platform::ProcessHandle process = nullptr;
                 if (!check.expect(
                         Platform::setCurrentDirectory(work, error) &&
                             Platform::startFile(programPath(),
                                                 std::wstring(childSwitch) + L" 0 \"" + marker + L"\"",
                                                 process, error),
                         "not started, error " + std::to_string(error)))
                     return;
                 Platform::waitForProcess(process);
                 Platform::closeProcess(process);
                 check.expect(!RemoveDirectoryW(work.c_str()) && GetLastError() == ERROR_SHARING_VIOLATION,
                              "the current directory is not held");
             }
             const std::string marked = readFile(marker);
             check.expect(marked.rfind(utf8(work) + '\n', 0) == 0, "the program ran in \"" + marked + '"');
             check.expect(samePath(currentDirectory(), folder.path()),
                          "current directory " + quoted(currentDirectory()));
             // Wine lets the ended child's hold on it go a moment after the wait has returned.
             bool removed = false;
             DWORD code = ERROR_SHARING_VIOLATION;
             for (int attempt = 0; attempt < 100 && !removed && code == ERROR_SHARING_VIOLATION; ++attempt) {
                 removed = RemoveDirectoryW(work.c_str());
                 code = removed ? 0 : GetLastError();
                 if (!removed)
                     Sleep(50);
             }
             check.expect(removed, "the working directory not removed, error " + std::to_string(code));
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

    // Each start failure once for real. On Windows the number is the shell's; under Wine the box
    // the shell shows tells which failure it saw, and the last error is what the box left.
    struct Row
    {
        const char *name;
        std::wstring file;     // in the case's folder
        bool present;          // created there first
        ErrorNumber error;     // the one Windows gives
        std::wstring wineText; // the text of Wine's box
    };
    const Row rows[] = {
        {"missing program", L"fehlt.exe", false, ERROR_FILE_NOT_FOUND, systemErrorText(ERROR_FILE_NOT_FOUND)},
        {"program in a missing folder", L"fehlt\\programm.exe", false, ERROR_PATH_NOT_FOUND,
         systemErrorText(ERROR_PATH_NOT_FOUND)},
        {"document without a program", L"brief.zelsetupdoc", true, ERROR_NO_ASSOCIATION,
         wineNoAssociationText},
    };
    for (const Row &row : rows) {
        cases.push_back(
            {std::string("startFile/") + row.name, [row](Check &check) {
                 TemporaryFolder folder;
                 if (!check.expect(folder.isValid(), "no temporary folder"))
                     return;
                 const std::wstring file = folder.path(row.file);
                 if (row.present &&
                     !check.expect(writeFile(file, "Sehr geehrte Damen und Herren\n"), "fixture not set up"))
                     return;
                 const StartAttempt attempt = attemptStart(file);
                 const ErrorNumber error = attempt.error;
                 check.expect(!attempt.started, "reported a start");
                 check.expect(attempt.handleCleared, "handed back a process handle");
                 const std::vector<std::wstring> &boxes = attempt.boxes;
                 if (!runningOnWine()) {
                     check.expect(error == row.error, "error " + std::to_string(error) + " instead of " +
                                                          std::to_string(row.error));
                     return;
                 }
                 if (!windowsAvailable()) {
                     check.expect(error == wineNoErrorBox, "error " + std::to_string(error) + " instead of " +
                                                               std::to_string(wineNoErrorBox));
                     check.skip(noWindowsReason);
                     return;
                 }
                 if (!check.expect(boxes.size() == 1,
                                   std::to_string(boxes.size()) + " error boxes instead of 1"))
                     return;
                 check.expect(boxes.front() == row.wineText, "the box says " + quoted(boxes.front()) +
                                                                 " instead of " + quoted(row.wineText));
                 // A Wine that keeps the shell's error gives the Windows number.
                 check.expect(error == 0 || error == row.error, "error " + std::to_string(error) +
                                                                    " instead of 0 or " +
                                                                    std::to_string(row.error));
             }});
    }

    // The shell hands the document to a running program by DDE and reports success, but there
    // is no process to wait for: the start counts as failed, with whatever the last error is.
    cases.push_back(
        {"startFile/document handed to a running program", [](Check &check) {
             if (!windowsAvailable()) {
                 check.skip(noWindowsReason);
                 return;
             }
             TemporaryFolder folder;
             if (!check.expect(folder.isValid(), "no temporary folder"))
                 return;
             const std::wstring document = folder.path(L"brief.zsd");
             DdeDocumentType type(L".zsd", L'"' + programPath() + L"\" --not-the-running-program \"%1\"");
             DdeServer server;
             if (!check.expect(type.isValid() && server.isValid() && writeFile(document, "Brief\n"),
                               "fixture not set up"))
                 return;
             const StartAttempt attempt = attemptStart(document);
             check.expect(!attempt.started, "reported a start");
             check.expect(attempt.handleCleared, "handed back a process handle");
             check.expect(attempt.boxes.empty(),
                          "the shell showed the error box " +
                              quoted(attempt.boxes.empty() ? std::wstring() : attempt.boxes.front()));
             const std::vector<std::wstring> commands = server.commands();
             const std::wstring expected = L"[open(\"" + document + L"\")]";
             check.expect(commands.size() == 1 && commands.front() == expected,
                          "the running program got " + std::to_string(commands.size()) + " commands, not " +
                              quoted(expected));
         }});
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
