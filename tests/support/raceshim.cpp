// zel_raceshim, loaded into a program with LD_PRELOAD: another process takes a name at the very
// moment the program is about to make it. Just before the first call of the program that makes a
// name matching ZEL_RACE_NAME (a shell pattern for the name's last part) with one of the calls in
// ZEL_RACE_CALLS (openat with O_CREAT, linkat, symlinkat, mkdirat, renameat, renameat2), the shim
// runs ZEL_RACE_COMMAND with /bin/sh, ZEL_RACE_PATH set to the whole path of the name, waits for
// it and only then lets the call go on. Once per process; the command runs without the shim.

#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::atomic<bool> raced{false};

bool watched(const char *call)
{
    const char *calls = std::getenv("ZEL_RACE_CALLS");
    if (!calls)
        return false;
    const std::string list = std::string(",") + calls + ",";
    return list.find(std::string(",") + call + ",") != std::string::npos;
}

// The path a name in dirFd stands for, as the command needs it.
std::string wholePath(int dirFd, const char *name)
{
    if (name[0] == '/' || dirFd == AT_FDCWD)
        return name;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    char directory[4096];
    const ssize_t n = readlink(link, directory, sizeof directory - 1);
    if (n < 0)
        return name;
    directory[n] = '\0';
    return std::string(directory) + "/" + name;
}

void runCommand(const std::string &path)
{
    std::vector<std::string> variables;
    for (char **variable = environ; *variable; ++variable) {
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0 && std::strncmp(*variable, "ZEL_RACE_", 9) != 0)
            variables.emplace_back(*variable);
    }
    variables.push_back("ZEL_RACE_PATH=" + path);
    std::vector<char *> envp;
    for (std::string &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string command = std::getenv("ZEL_RACE_COMMAND");
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char *argv[] = {shell, option, command.data(), nullptr};

    // The calls the program makes meanwhile are its own; errno is the program's too.
    const int saved = errno;
    pid_t child = 0;
    if (posix_spawn(&child, shell, nullptr, nullptr, argv, envp.data()) == 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    errno = saved;
}

// Runs the command if this call makes the first matching name.
void raceFor(const char *call, int dirFd, const char *name)
{
    const char *pattern = std::getenv("ZEL_RACE_NAME");
    if (!pattern || !std::getenv("ZEL_RACE_COMMAND") || raced.load() || !watched(call))
        return;
    const char *slash = std::strrchr(name, '/');
    if (fnmatch(pattern, slash ? slash + 1 : name, 0) != 0 || raced.exchange(true))
        return;
    runCommand(wholePath(dirFd, name));
}

template <typename Function> Function next(const char *symbol)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

int openWithRace(const char *call, int dirFd, const char *name, int flags, va_list arguments)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        mode = mode_t(va_arg(arguments, int));
    if (flags & O_CREAT)
        raceFor("openat", dirFd, name);
    static const auto real = next<int (*)(int, const char *, int, ...)>(call);
    return real(dirFd, name, flags, mode);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int openat(int dirFd, const char *name, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openWithRace("openat", dirFd, name, flags, arguments);
    va_end(arguments);
    return fd;
}

__attribute__((visibility("default"))) int openat64(int dirFd, const char *name, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openWithRace("openat64", dirFd, name, flags, arguments);
    va_end(arguments);
    return fd;
}

__attribute__((visibility("default"))) int linkat(int fromDir, const char *from, int toDir, const char *to,
                                                  int flags) noexcept
{
    raceFor("linkat", toDir, to);
    static const auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    return real(fromDir, from, toDir, to, flags);
}

__attribute__((visibility("default"))) int symlinkat(const char *target, int dirFd, const char *name) noexcept
{
    raceFor("symlinkat", dirFd, name);
    static const auto real = next<int (*)(const char *, int, const char *)>("symlinkat");
    return real(target, dirFd, name);
}

__attribute__((visibility("default"))) int mkdirat(int dirFd, const char *name, mode_t mode) noexcept
{
    raceFor("mkdirat", dirFd, name);
    static const auto real = next<int (*)(int, const char *, mode_t)>("mkdirat");
    return real(dirFd, name, mode);
}

__attribute__((visibility("default"))) int renameat(int fromDir, const char *from, int toDir,
                                                    const char *to) noexcept
{
    raceFor("renameat", toDir, to);
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    return real(fromDir, from, toDir, to);
}

__attribute__((visibility("default"))) int renameat2(int fromDir, const char *from, int toDir, const char *to,
                                                     unsigned int flags) noexcept
{
    raceFor("renameat2", toDir, to);
    static const auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    return real(fromDir, from, toDir, to, flags);
}

} // extern "C"
