// The plain callbacks a host hands to doWork and undoWork, and the scope that decides which
// PluginHost they reach.
#pragma once

#include "pluginhost.h"

#include <string>

namespace HostCallbacks {

// The callbacks carry no context, so the host they reach is the one of the innermost scope
// alive. It is one for the whole process, not per thread: a plug-in may call back from a thread
// of its own while its call runs. A callback outside every scope reaches no host: the value is
// empty, the line is dropped and the box answers its default button.
class Scope
{
public:
    explicit Scope(PluginHost &host);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    PluginHost *m_outer;
};

std::string getValue(int id);
void log(int total, int position, std::string text, int status);
int messageBox(int icon, std::string title, std::string text, int buttons, int defaultButton);

} // namespace HostCallbacks
