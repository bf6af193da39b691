// The language of the setup and the plug-in's translator: what every doWork runs on entry,
// and the conversion of texts that cross the host boundary.
#pragma once

#include "plugininterface.h"

#include <QString>
#include <QTranslator>

// A host text up to its first NUL, decoded as UTF-8, and a text for the host.
QString fromHost(const std::string &text);
std::string toHost(const QString &text);

// The stored host language and the plug-in's one translator, part of its state. A translator
// that is still installed leaves the application as it is destroyed.
class PluginTranslation
{
public:
    // fileStem: the plug-in's name, which its translation files carry before "_<language>".
    explicit PluginTranslation(const QString &fileStem);

    // Stores the language of this call.
    void storeLanguage(const std::string &language);

    // What every doWork runs before its own work: store the language, then (re)load the
    // translator for it and install it; an empty language leaves whatever is installed in force.
    void enter(GetValueCallback getValue, const std::string &language);

private:
    const QString m_fileStem;
    QString m_language;
    QTranslator m_translator;
    bool m_loadedOnce = false;
};
