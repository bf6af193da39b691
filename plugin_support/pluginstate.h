// The one state of a loaded plug-in: its name, its translation, its journal and, in the
// plug-in's own class derived from PluginState, its own values.
#pragma once

#include "actionjournal.h"
#include "plugininterface.h"
#include "translation.h"

#include <QString>
#include <QTranslator>

#include <string>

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

    // Stores the language of this call, up to its first NUL (also what the copy-files and
    // shortcut plug-ins do on entry to undoWork).
    void storeHostLanguage(const std::string &language);
    // (Re)loads pluginTranslator for hostLanguage from the plug-in's file in the translation
    // directory and installs it; firstCall: nothing was installed before, so nothing is taken
    // out. An empty language leaves whatever is installed in force.
    void loadPluginTranslator(GetValueCallback getValue, bool firstCall);
    // What every doWork runs before its own work: store the language, then load the translator
    // for it; from then on it is no longer the first load, whether or not a file was found.
    void runEntrySequence(GetValueCallback getValue, const std::string &language);

    // cleanUp of a successful installation: the journal's backups go.
    void cleanUp();

    const QString name;
    QString hostLanguage;
    // The plug-in's only translator; one that is still installed leaves the application as it
    // is destroyed.
    QTranslator pluginTranslator;
    bool translatorLoadedOnce = false;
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
