// Which installation a process is: its process id with the moment it started, so that a later
// run can tell whether the installation that wrote a journal still runs, also after its
// process id was given to another program. Declared once here; processinfo_unix.cpp and
// processinfo_win.cpp implement it.
#pragma once

// No Qt here: the Win32 side is built and tested with a bare MinGW-w64 compiler.
#include <cstdint>
#include <string>

namespace Platform {

struct ProcessIdentity
{
    std::uint64_t pid = 0;
    std::uint64_t startTime = 0; // in the system's own unit, comparable only with itself
    std::string boot;            // which start of the machine; empty where the system does not say

    friend bool operator==(const ProcessIdentity &a, const ProcessIdentity &b) = default;
};

// This process.
ProcessIdentity currentProcess();

// Whether the process is still running: a process with that id that started at that moment,
// since this machine last started.
bool isRunning(const ProcessIdentity &process);

} // namespace Platform
