// Reading the JSON setup description. Everything is checked before any step runs, so a
// broken description never leaves a half-done installation.

#include "setupdescription.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// QJsonParseError gives a byte offset, just past the character it stumbled on; an author
// wants the line and the column of that character, counted in characters.
void lineAndColumn(const QByteArray &data, qsizetype offset, int &line, int &column)
{
    const qsizetype at = qBound(qsizetype(0), offset - 1, data.size());
    line = 1 + int(data.left(at).count('\n'));
    const qsizetype lineStart = data.lastIndexOf('\n', at - 1) + 1;
    column = 1 + int(QString::fromUtf8(data.mid(lineStart, at - lineStart)).size());
}

bool readStep(const QJsonValue &value, qsizetype index, SetupStep &step, QString &error)
{
    const QString where = QStringLiteral("step %1: ").arg(index + 1);
    if (!value.isObject()) {
        error = where + QStringLiteral("is not an object");
        return false;
    }
    const QJsonObject object = value.toObject();
    // A misspelt key would otherwise run the step without what it was meant to say.
    for (const QString &key : object.keys()) {
        if (key != QLatin1String("plugin") && key != QLatin1String("parameters")) {
            error = where + QStringLiteral("unknown key '%1' (known: plugin, parameters)").arg(key);
            return false;
        }
    }
    const QJsonValue plugin = object.value(QLatin1String("plugin"));
    if (!plugin.isString()) {
        error = where + QStringLiteral("\"plugin\" is missing or not a string");
        return false;
    }
    step.plugin = plugin.toString();
    if (!knownPlugins().contains(step.plugin)) {
        error = where + QStringLiteral("unknown plug-in '%1' (known: %2)")
                            .arg(step.plugin, knownPlugins().join(QLatin1String(", ")));
        return false;
    }
    const QJsonValue parameters = object.value(QLatin1String("parameters"));
    if (!parameters.isUndefined() && !parameters.isArray()) {
        error = where + QStringLiteral("\"parameters\" is not a list");
        return false;
    }
    const QJsonArray list = parameters.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!list[i].isString()) {
            error = where + QStringLiteral("parameter %1 is not a string").arg(i + 1);
            return false;
        }
        step.parameters.push_back(list[i].toString().toStdString());
    }
    return true;
}

} // namespace

QStringList knownPlugins()
{
    return {QStringLiteral("ZelSetupCopyFiles"), QStringLiteral("ZelSetupSymbolicLink"),
            QStringLiteral("ZelSetupStartApp"), QStringLiteral("ZelSetupPluginDummy")};
}

bool readSetupDescription(const QString &fileName, SetupDescription &setup, QString &error)
{
    const QString where = fileName + QStringLiteral(": ");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = where + QStringLiteral("cannot read: ") + file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        int line = 0;
        int column = 0;
        lineAndColumn(data, parseError.offset, line, column);
        error = where + QStringLiteral("invalid JSON at line %1, column %2: %3")
                            .arg(QString::number(line), QString::number(column), parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        error = where + QStringLiteral("the setup description must be a JSON object");
        return false;
    }

    const QJsonObject root = document.object();
    const QJsonValue language = root.value(QLatin1String("language"));
    if (!language.isUndefined() && !language.isString()) {
        error = where + QStringLiteral("\"language\" is not a string");
        return false;
    }
    setup.language = language.toString();

    const QJsonValue steps = root.value(QLatin1String("steps"));
    if (!steps.isArray()) {
        error = where + QStringLiteral("\"steps\" is missing or not a list");
        return false;
    }
    const QJsonArray list = steps.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        SetupStep step;
        if (!readStep(list[i], i, step, error)) {
            error.prepend(where);
            return false;
        }
        setup.steps.append(step);
    }
    return true;
}
