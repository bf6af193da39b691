// The list of installed programs outside Windows: there is none; the package manager keeps its
// own, and zelsetup list shows what zelsetup installed.

#include "uninstallentry.h"

namespace UninstallEntry {

Platform::NativeString keyName(const Platform::NativeString &id)
{
    return "ZelSetup-" + id;
}

bool add(const Program &, std::string &)
{
    return true;
}

bool remove(const Platform::NativeString &, std::string &)
{
    return true;
}

} // namespace UninstallEntry
