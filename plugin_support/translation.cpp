// The stored host language and the plug-in's one translator: what every doWork runs on entry,
// and the conversion of texts that cross the host boundary.

#include "translation.h"

#include "pluginstate.h"

#include <QCoreApplication>

#include <cstring>

QString fromHost(const std::string &text)
{
    return QString::fromUtf8(text.c_str(), qsizetype(std::strlen(text.c_str())));
}

std::string toHost(const QString &text)
{
    return text.toStdString();
}

void PluginState::storeHostLanguage(const std::string &language)
{
    hostLanguage = fromHost(language);
}

void PluginState::loadPluginTranslator(GetValueCallback getValue, bool firstCall)
{
    if (hostLanguage.isEmpty())
        return;
    if (!firstCall)
        QCoreApplication::removeTranslator(&pluginTranslator);

    const QString directory = fromHost(getValue(int(ValueId::TranslationDir)));
    const QString fileName = directory + QLatin1Char('/') + name + QLatin1Char('_') + hostLanguage;
    // Whether the load worked makes no difference: a missing file empties the translator, which
    // is installed all the same, and the German source texts show.
    static_cast<void>(pluginTranslator.load(fileName));
    QCoreApplication::installTranslator(&pluginTranslator);
}

void PluginState::runEntrySequence(GetValueCallback getValue, const std::string &language)
{
    storeHostLanguage(language);
    loadPluginTranslator(getValue, !translatorLoadedOnce);
    translatorLoadedOnce = true;
}
