// The platform layer on a freedesktop system: the Windows special folders mapped to the XDG
// base and user directories and the file-system hierarchy; programs started directly and
// documents opened with the desktop's default application (GIO), as processes to wait for.

#include "platform.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace Platform {

struct Process
{
    pid_t pid;
    bool ended;
};

namespace {

static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 here");

// File names are UTF-8 on this side, as Qt takes them, so that the plug-ins' own existence
// checks and these calls see the same file.
std::string toUtf8(const std::wstring &text)
{
    std::string bytes;
    for (wchar_t wide : text) {
        const auto c = static_cast<char32_t>(wide);
        if (c < 0x80) {
            bytes += char(c);
        } else if (c < 0x800) {
            bytes += char(0xC0 | (c >> 6));
            bytes += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += char(0xE0 | (c >> 12));
            bytes += char(0x80 | ((c >> 6) & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            bytes += char(0xF0 | (c >> 18));
            bytes += char(0x80 | ((c >> 12) & 0x3F));
            bytes += char(0x80 | ((c >> 6) & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

// The length of the UTF-8 sequence that starts with lead, and the bits lead contributes;
// 0 for a byte that cannot start one.
int sequenceLength(unsigned char lead, char32_t &bits)
{
    if (lead < 0x80) {
        bits = lead;
        return 1;
    }
    for (int length = 2; length <= 4; ++length) {
        const unsigned mask = 0xFFu >> (length + 1);
        const unsigned marker = (0xFF00u >> length) & 0xFFu;
        if ((lead & ~mask & 0xFFu) == marker) {
            bits = lead & mask;
            return length;
        }
    }
    return 0;
}

// Malformed sequences (a file name that is not UTF-8) become U+FFFD, as Qt decodes them.
std::wstring fromUtf8(const std::string &bytes)
{
    std::wstring text;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const int length = sequenceLength(static_cast<unsigned char>(bytes[i]), c);
        bool valid = length > 0 && i + std::size_t(length) <= bytes.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + std::size_t(k)]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            text += wchar_t(0xFFFD);
            ++i;
            continue;
        }
        text += wchar_t(c);
        i += std::size_t(length);
    }
    return text;
}

ErrorNumber fromErrno(int number)
{
    switch (number) {
    case ENOENT:
        return Error::FileNotFound;
    case ENOTDIR:
        return Error::PathNotFound;
    case EACCES:
    case EPERM:
        return Error::AccessDenied;
    case ENOMEM:
        return Error::NotEnoughMemory;
    case ETXTBSY: // the program is open for writing: the nearest Windows notion
        return Error::SharingViolation;
    default:
        return Error::ApplicationDefined | ErrorNumber(number);
    }
}

ErrorNumber fromGError(const GError *failure)
{
    if (failure && failure->domain == G_SPAWN_ERROR) {
        switch (failure->code) {
        case G_SPAWN_ERROR_NOENT:
            return Error::FileNotFound;
        case G_SPAWN_ERROR_NOTDIR:
            return Error::PathNotFound;
        case G_SPAWN_ERROR_ACCES:
        case G_SPAWN_ERROR_PERM:
            return Error::AccessDenied;
        case G_SPAWN_ERROR_NOMEM:
            return Error::NotEnoughMemory;
        case G_SPAWN_ERROR_TXTBUSY:
            return Error::SharingViolation;
        default:
            break;
        }
    }
    if (failure && failure->domain == G_IO_ERROR) {
        switch (failure->code) {
        case G_IO_ERROR_NOT_FOUND:
            return Error::FileNotFound;
        case G_IO_ERROR_NOT_DIRECTORY:
            return Error::PathNotFound;
        case G_IO_ERROR_PERMISSION_DENIED:
            return Error::AccessDenied;
        default:
            break;
        }
    }
    return Error::ApplicationDefined;
}

// ---- Special folders -------------------------------------------------------------------

// Where each special folder lives on a freedesktop system. Per-user folders follow the XDG
// base directories ($XDG_CONFIG_HOME, $XDG_DATA_HOME, defaulting below $HOME) and the user
// directories of $XDG_CONFIG_HOME/user-dirs.dirs; machine-wide ones the first entry of
// $XDG_CONFIG_DIRS / $XDG_DATA_DIRS, or the file-system hierarchy.
//
//   APPDATA              $XDG_CONFIG_HOME            (roaming settings of the user)
//   LOCAL_APPDATA        $XDG_DATA_HOME              (data of the user on this machine)
//   STARTUP              $XDG_CONFIG_HOME/autostart
//   STARTMENU            $XDG_DATA_HOME/applications (the user's menu entries)
//   DESKTOPDIRECTORY     XDG_DESKTOP_DIR             ($HOME/Desktop when not configured)
//   MYMUSIC              XDG_MUSIC_DIR               ($HOME/Music)
//   MYPICTURES           XDG_PICTURES_DIR            ($HOME/Pictures)
//   MYVIDEO              XDG_VIDEOS_DIR              ($HOME/Videos)
//   TEMPLATES            XDG_TEMPLATES_DIR           ($HOME/Templates)
//   COMMON_APPDATA       first of $XDG_DATA_DIRS     (/usr/local/share; as ProgramData is to
//                                                     LOCAL_APPDATA on Windows)
//   COMMON_PROGRAMS      first of $XDG_DATA_DIRS/applications
//   COMMON_STARTMENU     first of $XDG_DATA_DIRS/applications (the menu has no separate root)
//   COMMON_STARTUP       first of $XDG_CONFIG_DIRS/autostart (/etc/xdg/autostart)
//   PROGRAM_FILES        /opt                        (add-on application packages)
//   PROGRAM_FILESX86     /opt                        (one program hierarchy for all ABIs)
//   WINDOWS              /usr                        (the system's own installed files)
//   SYSTEM, SYSTEMX86    /usr/lib                    (the libraries the system shares)
//
// No counterpart, so the lookup fails: BITBUCKET (the trash is not a folder one installs
// into, and on Windows it has no path either), COMMON_ADMINTOOLS, COMMON_DESKTOPDIRECTORY,
// COMMON_DOCUMENTS, COMMON_FAVORITES, COMMON_MUSIC, COMMON_PICTURES, COMMON_VIDEO,
// COMMON_TEMPLATES and FAVORITES: freedesktop has no machine-wide desktop, documents, media
// or templates, and no favourites folder.
enum class Base { ConfigHome, DataHome, UserDirectory, ConfigDirs, DataDirs, Fixed };

struct FolderRow
{
    int csidl;
    Base base;
    const char *name;        // below the base; the user-dirs key; or the fixed path
    const char *userDefault; // user directories: the folder below $HOME when not configured
};

constexpr FolderRow folderTable[] = {
    {Csidl::AppData, Base::ConfigHome, "", nullptr},
    {Csidl::LocalAppData, Base::DataHome, "", nullptr},
    {Csidl::Startup, Base::ConfigHome, "autostart", nullptr},
    {Csidl::StartMenu, Base::DataHome, "applications", nullptr},
    {Csidl::DesktopDirectory, Base::UserDirectory, "XDG_DESKTOP_DIR", "Desktop"},
    {Csidl::MyMusic, Base::UserDirectory, "XDG_MUSIC_DIR", "Music"},
    {Csidl::MyPictures, Base::UserDirectory, "XDG_PICTURES_DIR", "Pictures"},
    {Csidl::MyVideo, Base::UserDirectory, "XDG_VIDEOS_DIR", "Videos"},
    {Csidl::Templates, Base::UserDirectory, "XDG_TEMPLATES_DIR", "Templates"},
    {Csidl::CommonAppData, Base::DataDirs, "", nullptr},
    {Csidl::CommonPrograms, Base::DataDirs, "applications", nullptr},
    {Csidl::CommonStartMenu, Base::DataDirs, "applications", nullptr},
    {Csidl::CommonStartup, Base::ConfigDirs, "autostart", nullptr},
    {Csidl::ProgramFiles, Base::Fixed, "/opt", nullptr},
    {Csidl::ProgramFilesX86, Base::Fixed, "/opt", nullptr},
    {Csidl::Windows, Base::Fixed, "/usr", nullptr},
    {Csidl::System, Base::Fixed, "/usr/lib", nullptr},
    {Csidl::SystemX86, Base::Fixed, "/usr/lib", nullptr},
};

const FolderRow *findFolderRow(int csidl)
{
    for (const FolderRow &row : folderTable) {
        if (row.csidl == csidl)
            return &row;
    }
    return nullptr;
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// One separator between the parts, also when base is the root: a home of "/" (system
// accounts have it) gives "/Desktop", not "//Desktop".
std::string joined(const std::string &base, const std::string &name)
{
    if (name.empty())
        return base;
    if (!base.empty() && base.back() == '/')
        return base + name;
    return base + "/" + name;
}

// The environment is read on every lookup: nothing is cached, so a changed HOME or XDG_*
// takes effect at once.
std::string environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::optional<std::string> homeDirectory()
{
    const std::string home = environmentValue("HOME");
    if (!home.empty())
        return withoutTrailingSlashes(home);
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return withoutTrailingSlashes(entry->pw_dir);
    return std::nullopt;
}

// An XDG base directory: the variable when it holds an absolute path (relative ones are
// invalid and ignored), else the default below $HOME.
std::optional<std::string> baseDirectory(const char *variable, const char *belowHome)
{
    const std::string value = environmentValue(variable);
    if (!value.empty() && value.front() == '/')
        return withoutTrailingSlashes(value);
    const std::optional<std::string> home = homeDirectory();
    if (!home)
        return std::nullopt;
    return joined(*home, belowHome);
}

// The first absolute entry of a colon-separated XDG list, else its default.
std::string firstOfList(const char *variable, const char *fallback)
{
    const std::string value = environmentValue(variable);
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t end = std::min(value.find(':', start), value.size());
        const std::string entry = value.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/')
            return withoutTrailingSlashes(entry);
        start = end + 1;
    }
    return fallback;
}

// One value of user-dirs.dirs, XDG_xxx_DIR="$HOME/yyy" or XDG_xxx_DIR="/yyy", with the shell
// escapes of a double-quoted text; anything else is not a valid entry.
std::optional<std::string> userDirectoryValue(const std::string &quoted, const std::string &home)
{
    if (quoted.size() < 2 || quoted.front() != '"')
        return std::nullopt;
    std::string value;
    std::size_t i = 1;
    for (; i < quoted.size() && quoted[i] != '"'; ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size())
            ++i;
        value += quoted[i];
    }
    if (i >= quoted.size())
        return std::nullopt;
    if (value.rfind("$HOME", 0) == 0) {
        const std::string rest = value.substr(5);
        if (!rest.empty() && rest.front() != '/')
            return std::nullopt;
        return withoutTrailingSlashes(joined(home, rest.empty() ? rest : rest.substr(1)));
    }
    if (value.empty() || value.front() != '/')
        return std::nullopt;
    return withoutTrailingSlashes(value);
}

std::optional<std::string> userDirectory(const FolderRow &row)
{
    const std::optional<std::string> home = homeDirectory();
    const std::optional<std::string> configHome = baseDirectory("XDG_CONFIG_HOME", ".config");
    if (!home || !configHome)
        return std::nullopt;

    // The file is shell syntax; like the shell, the last assignment wins.
    std::optional<std::string> configured;
    std::ifstream file(joined(*configHome, "user-dirs.dirs"));
    const std::string key = std::string(row.name) + "=";
    for (std::string line; std::getline(file, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        if (std::optional<std::string> value = userDirectoryValue(line.substr(start + key.size()), *home))
            configured = value;
    }
    if (configured)
        return configured;
    return joined(*home, row.userDefault);
}

std::optional<std::string> folderOf(const FolderRow &row)
{
    switch (row.base) {
    case Base::ConfigHome:
        if (const std::optional<std::string> base = baseDirectory("XDG_CONFIG_HOME", ".config"))
            return joined(*base, row.name);
        return std::nullopt;
    case Base::DataHome:
        if (const std::optional<std::string> base = baseDirectory("XDG_DATA_HOME", ".local/share"))
            return joined(*base, row.name);
        return std::nullopt;
    case Base::UserDirectory:
        return userDirectory(row);
    case Base::ConfigDirs:
        return joined(firstOfList("XDG_CONFIG_DIRS", "/etc/xdg"), row.name);
    case Base::DataDirs:
        return joined(firstOfList("XDG_DATA_DIRS", "/usr/local/share"), row.name);
    case Base::Fixed:
        return std::string(row.name);
    }
    return std::nullopt;
}

bool isDirectory(const std::string &path, int &errorNumber)
{
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0) {
        errorNumber = errno;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errorNumber = ENOTDIR;
        return false;
    }
    return true;
}

// mkdir -p: each missing level in turn; one that appears meanwhile is as good as created.
bool createDirectories(const std::string &path, int &errorNumber)
{
    std::size_t slash = 0;
    do {
        slash = path.find('/', slash + 1);
        const std::string level = path.substr(0, slash);
        if (mkdir(level.c_str(), 0777) == 0)
            continue;
        if (errno != EEXIST) {
            errorNumber = errno;
            return false;
        }
        if (!isDirectory(level, errorNumber))
            return false;
    } while (slash != std::string::npos);
    return true;
}

// ---- Starting --------------------------------------------------------------------------

// The command-line text as arguments, by the rules a Windows program's CommandLineToArgvW
// splits it with, so that a setup description means the same on both systems:
// - blanks (space, tab) outside double quotes separate arguments;
// - double quotes group and are dropped, also in the middle of an argument ("" is an empty one);
// - 2n backslashes before a double quote give n backslashes and the quote groups; 2n + 1 give
//   n backslashes and a literal quote; backslashes before anything else stay as they are;
// - inside a quoted part, a doubled quote gives a literal quote and ends the quoted part;
// - an unterminated quoted part runs to the end.
std::vector<std::string> splitCommandLine(const std::wstring &commandLine)
{
    std::vector<std::string> arguments;
    std::wstring current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        const wchar_t c = commandLine[i];
        if (c == L'\\') {
            std::size_t backslashes = 1;
            while (i + backslashes < commandLine.size() && commandLine[i + backslashes] == L'\\')
                ++backslashes;
            const bool beforeQuote =
                i + backslashes < commandLine.size() && commandLine[i + backslashes] == L'"';
            current.append(beforeQuote ? backslashes / 2 : backslashes, L'\\');
            i += backslashes - 1;
            if (beforeQuote && backslashes % 2 == 1) {
                current += L'"';
                ++i;
            }
            inArgument = true;
        } else if (c == L'"') {
            if (quoted && i + 1 < commandLine.size() && commandLine[i + 1] == L'"') {
                current += L'"';
                ++i;
                quoted = false;
            } else {
                quoted = !quoted;
            }
            inArgument = true;
        } else if (!quoted && (c == L' ' || c == L'\t')) {
            if (inArgument)
                arguments.push_back(toUtf8(current));
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(toUtf8(current));
    return arguments;
}

bool isProgram(const struct stat &info)
{
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

// The started program gets standard input, output and error, nothing else of the host's:
// the shell on Windows hands on no handles either, and a program that outlives the step must
// not hold the host's files and pipes open. It starts with every signal at its default action
// and none blocked, as a program started afresh expects: a host that ignores SIGPIPE or blocks
// a signal for itself must not hand that on (exec keeps ignored signals and the mask).
bool startProgram(const std::string &path, const std::wstring &parameters, ProcessHandle &process,
                  ErrorNumber &error)
{
    std::vector<std::string> arguments = splitCommandLine(parameters);
    arguments.insert(arguments.begin(), path);
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int failure = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failure) {
        // The file itself is there (startFile has seen it), so what is missing is its
        // interpreter or loader: what Windows reports for a missing library of a program.
        error = failure == ENOENT ? Error::DllNotFound : fromErrno(failure);
        return false;
    }
    process = new Process{pid, false};
    return true;
}

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree
{
    void operator()(GError *failure) const { g_error_free(failure); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree
{
    void operator()(gpointer memory) const { g_free(memory); }
};

void notePid(GDesktopAppInfo *, GPid pid, gpointer started)
{
    *static_cast<pid_t *>(started) = pid;
}

// Opens the document with the default application for its content type (sniffed from the
// name and the first bytes). The command-line parameters belong to programs; for a document
// the shell does not pass them either.
bool openDocument(const std::string &path, ProcessHandle &process, ErrorNumber &error)
{
    GError *failure = nullptr;
    const GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    const GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                       G_FILE_QUERY_INFO_NONE, nullptr, &failure));
    if (!info) {
        error = fromGError(GErrorPtr(failure).get());
        return false;
    }
    const char *contentType = g_file_info_get_content_type(info.get());
    const GObjectPtr<GAppInfo> application(contentType ? g_app_info_get_default_for_type(contentType, FALSE)
                                                       : nullptr);
    if (!application) {
        error = Error::NoAssociation;
        return false;
    }
    if (!G_IS_DESKTOP_APP_INFO(application.get())) {
        error = Error::ApplicationDefined;
        return false;
    }

    const std::unique_ptr<char, GFree> uri(g_file_get_uri(file.get()));
    GList uris = {uri.get(), nullptr, nullptr};
    pid_t pid = 0;
    // Not reaped by GLib, so that waitForProcess can wait for it.
    const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
    if (!g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(application.get()), &uris, nullptr,
                                                   flags, nullptr, nullptr, notePid, &pid, &failure)) {
        error = fromGError(GErrorPtr(failure).get());
        return false;
    }
    // An application activated over D-Bus is started by the bus, not by us: there is no
    // process to wait for, as with a Windows start handed over by DDE.
    if (pid <= 0) {
        error = Error::None;
        return false;
    }
    process = new Process{pid, false};
    return true;
}

} // namespace

bool specialFolderPath(int csidl, bool create, std::wstring &path, ErrorNumber &error)
{
    const FolderRow *row = findFolderRow(csidl);
    const std::optional<std::string> folder = row ? folderOf(*row) : std::nullopt;
    if (!folder) {
        error = Error::PathNotFound;
        return false;
    }
    int errorNumber = 0;
    if (!isDirectory(*folder, errorNumber)) {
        if (!create || errorNumber != ENOENT || !createDirectories(*folder, errorNumber)) {
            error = fromErrno(errorNumber);
            return false;
        }
    }
    path = fromUtf8(*folder);
    return true;
}

bool setCurrentDirectory(const std::wstring &path, ErrorNumber &error)
{
    if (chdir(toUtf8(path).c_str()) != 0) {
        error = fromErrno(errno);
        return false;
    }
    return true;
}

CurrentDirectoryKept::CurrentDirectoryKept() : m_descriptor(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

CurrentDirectoryKept::~CurrentDirectoryKept()
{
    if (m_descriptor < 0)
        return;
    [[maybe_unused]] const int entered = fchdir(m_descriptor);
    ::close(m_descriptor);
}

bool startFile(const std::wstring &file, const std::wstring &parameters, ProcessHandle &process,
               ErrorNumber &error)
{
    process = nullptr;
    const std::string path = toUtf8(file);
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0) {
        error = fromErrno(errno);
        return false;
    }
    if (isProgram(info)) {
        if (startProgram(path, parameters, process, error))
            return true;
        // A file with an execute bit that is no program (every file on a FAT or NTFS medium has
        // one) is a document: its application opens it, as the shell does.
        if (error != fromErrno(ENOEXEC))
            return false;
    }
    return openDocument(path, process, error);
}

void waitForProcess(ProcessHandle process)
{
    if (process->ended)
        return;
    while (waitpid(process->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    process->ended = true;
}

void closeProcess(ProcessHandle process)
{
    // A process that has ended is reaped here; one still running cannot be let go of on
    // POSIX and is left to the host's exit.
    if (!process->ended)
        waitpid(process->pid, nullptr, WNOHANG);
    delete process;
}

} // namespace Platform
