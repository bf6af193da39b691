// Process identities on Windows: the creation time of the process, which is absolute, so that a
// process id given out again after a restart of the machine is not taken for the old process.

#include "processinfo.h"

#include <windows.h>

namespace Platform {

namespace {

std::uint64_t creationTimeOf(HANDLE process)
{
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user))
        return 0;
    return (std::uint64_t(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

} // namespace

ProcessIdentity currentProcess()
{
    ProcessIdentity process;
    process.pid = GetCurrentProcessId();
    process.startTime = creationTimeOf(GetCurrentProcess());
    return process;
}

bool isRunning(const ProcessIdentity &process)
{
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(process.pid));
    if (!handle)
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but another user's
    DWORD exitCode = 0;
    const bool running = GetExitCodeProcess(handle, &exitCode) && exitCode == STILL_ACTIVE &&
                         creationTimeOf(handle) == process.startTime;
    CloseHandle(handle);
    return running;
}

} // namespace Platform
