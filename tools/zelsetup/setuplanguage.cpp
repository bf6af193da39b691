// Choosing a run's language and looking for its translation files.

#include "setuplanguage.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// The separator is part of the test, so "de" alone or "de" with a territory counts and a longer
// code such as "den" does not. The comparison is case-sensitive.
bool isGerman(const QString &language)
{
    return language == QLatin1String("de") || language.startsWith(QLatin1String("de_")) ||
           language.startsWith(QLatin1String("de-"));
}

// As QTranslator::load looks: the name with ".qm" and as it stands, then cut back at the last
// "_" or "." of the language, and again.
bool hasTranslation(const QString &directory, const QString &plugin, QString language)
{
    // For a plug-in "copy" and the language "de_AT" this tries copy_de_AT.qm and copy_de_AT, then
    // copy_de.qm and copy_de. An empty language finds nothing.
    while (!language.isEmpty()) {
        const QString name = QDir(directory).filePath(plugin + QLatin1Char('_') + language);
        if (QFileInfo(name + QStringLiteral(".qm")).isFile() || QFileInfo(name).isFile())
            return true;
        // With no separator left both searches give -1; the outer qMax makes that 0, which empties
        // the language and ends the loop.
        language.truncate(
            qMax(0, qMax(language.lastIndexOf(QLatin1Char('_')), language.lastIndexOf(QLatin1Char('.')))));
    }
    return false;
}

// The languages of the translation files in the folders, for the message.
QStringList languagesThere(const QList<QPair<QString, QString>> &plugins)
{
    QStringList languages;
    for (const auto &[plugin, directory] : plugins) {
        for (const QString &file :
             QDir(directory).entryList({plugin + QStringLiteral("_*.qm")}, QDir::Files)) {
            // Drops the plug-in's name with its underscore in front and ".qm" at the end: for
            // "copy", "copy_de_AT.qm" gives "de_AT".
            const QString language = file.mid(plugin.size() + 1).chopped(3);
            if (!languages.contains(language))
                languages.append(language);
        }
    }
    languages.sort();
    return languages;
}

} // namespace

QString languageOfLocale(const QString &locale)
{
    QString language = locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (language == QLatin1String("C") || language == QLatin1String("POSIX"))
        return QString();
    return language;
}

RunLanguage chooseLanguage(const std::optional<QString> &given, const std::optional<QString> &described,
                           const QString &systemLocale)
{
    // The test is for a value, not for text: an empty --lang counts as given and selects the
    // source texts, whatever the description or the locale says.
    if (given)
        return {*given, QStringLiteral("--lang")};
    if (described)
        return {*described, QStringLiteral("the setup description")};
    return {languageOfLocale(systemLocale), QStringLiteral("the system's locale '%1'").arg(systemLocale)};
}

QString missingTranslationWarning(const RunLanguage &language, const QList<QPair<QString, QString>> &plugins)
{
    if (language.language.isEmpty() || isGerman(language.language))
        return QString();
    for (const auto &[plugin, directory] : plugins) {
        if (hasTranslation(directory, plugin, language.language))
            return QString();
    }
    const QStringList there = languagesThere(plugins);
    // The values go in with one arg call, so a "%1" inside one of them is not taken for a
    // placeholder.
    return QStringLiteral("no translation for the language '%1' (from %2): the texts are the German source "
                          "texts (translations there: %3)")
        .arg(language.language, language.source,
             there.isEmpty() ? QStringLiteral("none") : there.join(QStringLiteral(", ")));
}
