// The language of the setup and the plug-in's translator: what every doWork runs on entry,
// and the conversion of texts that cross the host boundary.
#pragma once

#include "plugininterface.h"

#include <QString>

// Defined by each plug-in: the file-name part between the translation directory and the
// language, for example "/ZelSetupCopyFiles_".
extern const char pluginTranslationPrefix[];

// A host text up to its first NUL, decoded as UTF-8, and a text for the host.
QString fromHost(const std::string &text);
std::string toHost(const QString &text);

// Module-level state, one instance per loaded plug-in.
const QString &hostLanguage();
bool translatorLoadedOnce();

// Stores the language of this call.
void storeHostLanguage(const std::string &language);

// (Re)loads the plug-in's translator for the stored language and installs it; an empty
// language leaves whatever is installed in force.
void loadPluginTranslator(GetValueCallback getValue, bool firstCall);

// What every doWork runs before its own work: store the language, load the translation.
void runEntrySequence(GetValueCallback getValue, const std::string &language);
