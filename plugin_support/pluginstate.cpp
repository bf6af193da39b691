// The state of a loaded plug-in and the one instance the support functions reach.

#include "pluginstate.h"

#include <QtGlobal>

namespace {
// Each plug-in links its own copy of this library, so each sees only its own state.
PluginState *currentState = nullptr;
} // namespace

PluginState::PluginState(const QString &name) : name(name)
{
    currentState = this;
}

PluginState::~PluginState()
{
    if (currentState == this)
        currentState = nullptr;
}

PluginState &PluginState::current()
{
    if (!currentState)
        qFatal("The plug-in's state is used before it exists");
    return *currentState;
}

void PluginState::cleanUp()
{
    commitJournal();
}
