// The stored host language and the plug-in's one translator.

#include "translation.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstring>

namespace {
// Constructed in this order at load, destroyed in the reverse order at unload; a translator
// that is still installed leaves the application as it is destroyed.
QString storedLanguage;
QTranslator pluginTranslator;
bool loadedOnce = false;
} // namespace

QString fromHost(const std::string &text)
{
    return QString::fromUtf8(text.c_str(), qsizetype(std::strlen(text.c_str())));
}

std::string toHost(const QString &text)
{
    return text.toStdString();
}

const QString &hostLanguage()
{
    return storedLanguage;
}

bool translatorLoadedOnce()
{
    return loadedOnce;
}

void storeHostLanguage(const std::string &language)
{
    storedLanguage = fromHost(language);
}

void loadPluginTranslator(GetValueCallback getValue, bool firstCall)
{
    if (storedLanguage.isEmpty())
        return;
    if (!firstCall)
        QCoreApplication::removeTranslator(&pluginTranslator);

    const QString directory = fromHost(getValue(int(ValueId::TranslationDir)));
    const QString fileName = directory + QString::fromUtf8(pluginTranslationPrefix) + storedLanguage;
    // A missing file empties the translator; it is installed all the same and the German
    // source texts show.
    if (!pluginTranslator.load(fileName)) {
    }
    QCoreApplication::installTranslator(&pluginTranslator);
}

void runEntrySequence(GetValueCallback getValue, const std::string &language)
{
    storeHostLanguage(language);
    loadPluginTranslator(getValue, !loadedOnce);
    loadedOnce = true;
}
