// The one state of a loaded plug-in: its name, its translation, its journal and, in the
// plug-in's own class derived from PluginState, its own values.
#pragma once

#include "actionjournal.h"
#include "plugininterface.h"
#include "translation.h"

#include <QString>

// Members in the order a doWork uses them, so that they are built in that order and torn down
// in the reverse one when the plug-in is unloaded; a plug-in's own values, declared in its
// derived class, come after them. A loaded plug-in has exactly one (pluginInstance), which the
// support functions without a state parameter (the journal's) work on.
class PluginState
{
public:
    // name: the plug-in's file name without its suffix, which names its translation files
    // and its journal file.
    explicit PluginState(const QString &name);
    ~PluginState();
    PluginState(const PluginState &) = delete;
    PluginState &operator=(const PluginState &) = delete;

    // The state of this loaded plug-in; there must be one.
    static PluginState &current();

    // cleanUp of a successful installation: the journal's backups go.
    void cleanUp();

    const QString name;
    PluginTranslation translation;
    JournalState journal;
};

// The type of the doWork and undoWork members of a plug-in's class, which the exports forward
// to (pluginexports.h): the exports' own signature.
using PluginWork = int(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,
                       const std::string &language, const std::vector<std::string> &parameters);

// The plug-in's one state object, made on first use (the first call of an export) and
// destroyed when the plug-in is unloaded.
template <class Plugin> Plugin &pluginInstance()
{
    static Plugin instance;
    return instance;
}
