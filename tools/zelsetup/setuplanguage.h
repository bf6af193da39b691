// The language of a run: where it comes from, and whether the plug-ins have translations for it.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

struct RunLanguage
{
    QString language; // empty: the German source texts
    QString source;   // where it came from, for a message
};

// --lang, else the description's "language", else the language of the system's locale for
// messages; none of them: the German source texts.
RunLanguage chooseLanguage(const std::optional<QString> &given, const std::optional<QString> &described,
                           const QString &systemLocale);

// The language of a locale name: "de_AT.UTF-8" and "de_AT@euro" are "de_AT"; "C" and "POSIX"
// are none.
QString languageOfLocale(const QString &locale);

// The warning that no plug-in of the run has a translation for the language, as Qt would look
// for it ("de_AT" falls back to "de"); empty when one has, or the language is German, the
// source texts' own. Each plug-in with its translations folder.
QString missingTranslationWarning(const RunLanguage &language, const QList<QPair<QString, QString>> &plugins);
