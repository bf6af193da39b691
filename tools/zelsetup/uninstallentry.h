// The system's list of installed programs: on Windows a recorded installation is an entry of the
// Uninstall registry key (HKEY_LOCAL_MACHINE for an administrator, else HKEY_CURRENT_USER) with
// the command line that uninstalls it, so that "Apps" and "Programs and Features" show it. Other
// systems have no such list; there is nothing to do. Declared once here; uninstallentry_win.cpp
// and uninstallentry_unix.cpp implement it.
#pragma once

// No Qt here: the Win32 side is built and tested with a bare MinGW-w64 compiler.
#include "fileops.h"

#include <string>

namespace UninstallEntry {

// The name of an installation's key below the Uninstall key: "ZelSetup-" and its id.
Platform::NativeString keyName(const Platform::NativeString &id);

struct Program
{
    Platform::NativeString id;               // the installation record's
    Platform::NativeString displayName;      // what the list shows
    Platform::NativeString version;          // zelsetup's
    Platform::NativeString installLocation;  // the target
    Platform::NativeString uninstallCommand; // the whole command line, quoted
    Platform::NativeString installDate;      // YYYYMMDD
};

// Adds the program to the list, or replaces its entry; false with the system's reason.
bool add(const Program &program, std::string &error);
// Takes the entry of the installation id out of the list; an entry that is not there is no
// failure.
bool remove(const Platform::NativeString &id, std::string &error);

} // namespace UninstallEntry
