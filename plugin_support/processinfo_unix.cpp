// Process identities on Linux: the start time from /proc/<pid>/stat, in clock ticks since the
// machine started, and the boot id that tells one start of the machine from the next.

#include "processinfo.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <unistd.h>

namespace Platform {

namespace {

std::string bootId()
{
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id;
}

// Field 22 of /proc/<pid>/stat; the second field, the program name in parentheses, may hold
// blanks and parentheses itself, so fields are counted from its last ')'.
// Nothing when there is no such process.
std::optional<std::uint64_t> startTimeOf(std::uint64_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(end + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

} // namespace

ProcessIdentity currentProcess()
{
    ProcessIdentity process;
    process.pid = std::uint64_t(::getpid());
    process.startTime = startTimeOf(process.pid).value_or(0);
    process.boot = bootId();
    return process;
}

bool isRunning(const ProcessIdentity &process)
{
    if (process.boot != bootId())
        return false;
    const std::optional<std::uint64_t> startTime = startTimeOf(process.pid);
    return startTime && *startTime == process.startTime;
}

} // namespace Platform
