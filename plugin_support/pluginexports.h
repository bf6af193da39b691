// The three exports of a plug-in, defined once in one of its files by ZEL_PLUGIN_EXPORTS with
// the plug-in's class, which derives from PluginState and has doWork and undoWork members of
// the export's signature.
#pragma once

#include "plugininterface.h"
#include "pluginstate.h"

#define ZEL_PLUGIN_EXPORTS(Plugin)                                                                           \
    int doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,                    \
               const std::string &language, const std::vector<std::string> &parameters)                      \
    {                                                                                                        \
        return pluginInstance<Plugin>().doWork(getValue, log, messageBox, language, parameters);             \
    }                                                                                                        \
    int undoWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,                  \
                 const std::string &language, const std::vector<std::string> &parameters)                    \
    {                                                                                                        \
        return pluginInstance<Plugin>().undoWork(getValue, log, messageBox, language, parameters);           \
    }                                                                                                        \
    void cleanUp()                                                                                           \
    {                                                                                                        \
        pluginInstance<Plugin>().cleanUp();                                                                  \
    }
