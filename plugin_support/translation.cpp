// The stored host language and the plug-in's one translator.

#include "translation.h"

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

PluginTranslation::PluginTranslation(const QString &fileStem) : m_fileStem(fileStem) {}

void PluginTranslation::storeLanguage(const std::string &language)
{
    m_language = fromHost(language);
}

void PluginTranslation::enter(GetValueCallback getValue, const std::string &language)
{
    storeLanguage(language);
    const bool firstCall = !m_loadedOnce;
    m_loadedOnce = true;
    if (m_language.isEmpty())
        return;
    if (!firstCall)
        QCoreApplication::removeTranslator(&m_translator);

    const QString directory = fromHost(getValue(int(ValueId::TranslationDir)));
    const QString fileName = directory + QLatin1Char('/') + m_fileStem + QLatin1Char('_') + m_language;
    // Whether the load worked makes no difference: a missing file empties the translator, which
    // is installed all the same, and the German source texts show.
    static_cast<void>(m_translator.load(fileName));
    QCoreApplication::installTranslator(&m_translator);
}
