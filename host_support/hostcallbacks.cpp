// The trampolines from the plug-ins' plain callbacks to the host of the running call.

#include "hostcallbacks.h"

namespace HostCallbacks {

namespace {
PluginHost *current = nullptr;

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
} // namespace

// A scope restores the host outside it, so that a host may run another plug-in from inside a
// callback and still receive the rest of its own call.
Scope::Scope(PluginHost &host) : m_outer(current)
{
    current = &host;
}

Scope::~Scope()
{
    current = m_outer;
}

std::string getValue(int id)
{
    return current ? current->value(id) : std::string();
}

void log(int total, int position, std::string text, int status)
{
    if (current)
        current->log(total, position, fromUtf8(text), status,
                     QByteArrayView(text.data(), qsizetype(text.size())));
}

int messageBox(int icon, std::string title, std::string text, int buttons, int defaultButton)
{
    return current ? current->messageBox(icon, fromUtf8(title), fromUtf8(text), buttons, defaultButton)
                   : defaultButton;
}

} // namespace HostCallbacks
