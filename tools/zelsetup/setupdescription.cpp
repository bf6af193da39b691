// Reading the JSON setup description. Everything is checked before any step runs, so a
// broken description never leaves a half-done installation, and a typo never passes silently.

#include "setupdescription.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cstring>

namespace {

const char rootKeys[] = "language, steps";
const char stepKeys[] = "plugin, parameters";

// QJsonParseError gives a byte offset, just past the character it stumbled on; an author
// wants the line and the column of that character, counted in characters.
void lineAndColumn(const QByteArray &data, qsizetype offset, int &line, int &column)
{
    const qsizetype at = qBound(qsizetype(0), offset - 1, data.size());
    line = 1 + int(data.left(at).count('\n'));
    const qsizetype lineStart = data.lastIndexOf('\n', at - 1) + 1;
    column = 1 + int(QString::fromUtf8(data.mid(lineStart, at - lineStart)).size());
}

// One key of one object in the text, where QJsonDocument keeps only the last of equal keys
// and no line at all.
struct KeyAt
{
    int object;   // objects numbered in document order; equal keys clash only within one
    QString path; // of the value: "steps/0/parameters"
    QString key;
    int line;
};

// Walks JSON text that QJsonDocument has accepted already, so it need not check the syntax.
class KeyScanner
{
public:
    explicit KeyScanner(const QByteArray &data) : m_data(data) { value(QString()); }
    const QList<KeyAt> &keys() const { return m_keys; }

private:
    char peek() const { return m_at < m_data.size() ? m_data[m_at] : '\0'; }

    void skipSpace()
    {
        while (m_at < m_data.size() && std::strchr(" \t\r\n", m_data[m_at])) {
            if (m_data[m_at] == '\n')
                ++m_line;
            ++m_at;
        }
    }

    // A string token with its quotes; JSON strings hold no raw line breaks.
    QByteArray stringToken()
    {
        const qsizetype start = m_at++;
        while (m_at < m_data.size() && m_data[m_at] != '"')
            m_at += m_data[m_at] == '\\' ? 2 : 1;
        ++m_at;
        return m_data.mid(start, m_at - start);
    }

    static QString decoded(const QByteArray &token)
    {
        return QJsonDocument::fromJson('[' + token + ']').array().at(0).toString();
    }

    static QString joined(const QString &path, const QString &part)
    {
        return path.isEmpty() ? part : path + QLatin1Char('/') + part;
    }

    void value(const QString &path)
    {
        skipSpace();
        const char c = peek();
        if (c == '{') {
            const int object = m_objects++;
            ++m_at;
            skipSpace();
            while (peek() == '"') {
                const int line = m_line;
                const QString key = decoded(stringToken());
                m_keys.append({object, joined(path, key), key, line});
                skipSpace();
                ++m_at; // ':'
                value(joined(path, key));
                skipSpace();
                if (peek() == ',') {
                    ++m_at;
                    skipSpace();
                }
            }
            ++m_at; // '}'
        } else if (c == '[') {
            ++m_at;
            skipSpace();
            for (int index = 0; peek() != ']' && m_at < m_data.size(); ++index) {
                value(joined(path, QString::number(index)));
                skipSpace();
                if (peek() == ',')
                    ++m_at;
            }
            ++m_at; // ']'
        } else if (c == '"') {
            stringToken();
        } else {
            while (m_at < m_data.size() && !std::strchr(",]} \t\r\n", m_data[m_at]))
                ++m_at;
        }
    }

    const QByteArray &m_data;
    qsizetype m_at = 0;
    int m_line = 1;
    int m_objects = 0;
    QList<KeyAt> m_keys;
};

class Checker
{
public:
    Checker(const QString &fileName, const QList<KeyAt> &keys)
        : m_where(fileName + QStringLiteral(": ")), m_keys(keys)
    {
    }

    // "FILE: line N: " for the key at path, "FILE: " when the text has none.
    QString at(const QString &path) const
    {
        for (const KeyAt &k : m_keys) {
            if (k.path == path)
                return m_where + QStringLiteral("line %1: ").arg(k.line);
        }
        return m_where;
    }

    // The first key that repeats within its object; false with the message.
    bool noDuplicates(QString &error) const
    {
        QHash<QPair<int, QString>, int> firstLine;
        for (const KeyAt &k : m_keys) {
            const auto seen = firstLine.constFind({k.object, k.key});
            if (seen != firstLine.constEnd()) {
                error = m_where + QStringLiteral("line %1: duplicated key '%2' (first at line %3)")
                                      .arg(QString::number(k.line), k.key, QString::number(*seen));
                return false;
            }
            firstLine.insert({k.object, k.key}, k.line);
        }
        return true;
    }

    // The first key of the object at path ("" for the root) that is not one of known, as
    // "FILE: line N: " + prefix + the message; false when there is one.
    bool onlyKnownKeys(const QString &path, const char *known, const QString &prefix, QString &error) const
    {
        const QStringList knownKeys = QString::fromLatin1(known).split(QStringLiteral(", "));
        for (const KeyAt &k : m_keys) {
            const QString parent = k.path.left(qMax(0, k.path.lastIndexOf(QLatin1Char('/'))));
            if (parent == path && !knownKeys.contains(k.key)) {
                error = m_where + QStringLiteral("line %1: ").arg(k.line) + prefix +
                        QStringLiteral("unknown key '%1' (known: %2)").arg(k.key, QLatin1String(known));
                return false;
            }
        }
        return true;
    }

private:
    QString m_where;
    const QList<KeyAt> &m_keys;
};

const KnownPlugin *knownPlugin(const QString &name)
{
    for (const KnownPlugin &plugin : knownPlugins()) {
        if (name == QLatin1String(plugin.name))
            return &plugin;
    }
    return nullptr;
}

// A file name in plugins/, never a way out of it.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1Char(':')) && !name.contains(QChar(0));
}

// The option words the plug-in does not know: it ignores them, so the author is told.
QStringList unknownOptions(const KnownPlugin &plugin, const std::vector<std::string> &parameters)
{
    QStringList unknown;
    if (plugin.optionsParameter < 0 || size_t(plugin.optionsParameter) >= parameters.size())
        return unknown;
    const QString text = QString::fromStdString(parameters[size_t(plugin.optionsParameter)]);
    const QStringList words =
        plugin.optionsSplitAtAmpersand ? text.split(QLatin1Char('&')) : QStringList{text};
    for (const QString &word : words) {
        const bool known = std::any_of(plugin.options.begin(), plugin.options.end(),
                                       [&word](const char *option) { return word == QLatin1String(option); });
        if (!known && !word.isEmpty())
            unknown.append(word);
    }
    return unknown;
}

bool readStep(const Checker &checker, const QJsonValue &value, qsizetype index, SetupStep &step,
              QStringList &warnings, QString &error)
{
    const QString path = QStringLiteral("steps/%1").arg(index);
    const QString where = QStringLiteral("step %1: ").arg(index + 1);
    if (!value.isObject()) {
        error = checker.at(QStringLiteral("steps")) + where + QStringLiteral("is not an object");
        return false;
    }
    if (!checker.onlyKnownKeys(path, stepKeys, where, error))
        return false;
    const QJsonObject object = value.toObject();
    const QJsonValue plugin = object.value(QLatin1String("plugin"));
    if (!plugin.isString()) {
        error = checker.at(path + QStringLiteral("/plugin")) + where +
                QStringLiteral("\"plugin\" is missing or not a string");
        return false;
    }
    step.plugin = plugin.toString();
    if (!isPlainName(step.plugin)) {
        error =
            checker.at(path + QStringLiteral("/plugin")) + where +
            QStringLiteral("plug-in '%1' is not a plain name (the file name in plugins/ without its suffix)")
                .arg(step.plugin);
        return false;
    }
    const QString parametersPath = path + QStringLiteral("/parameters");
    const QJsonValue parameters = object.value(QLatin1String("parameters"));
    if (!parameters.isUndefined() && !parameters.isArray()) {
        error = checker.at(parametersPath) + where + QStringLiteral("\"parameters\" is not a list");
        return false;
    }
    const QJsonArray list = parameters.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!list[i].isString()) {
            error = checker.at(parametersPath) + where +
                    QStringLiteral("parameter %1 is not a string").arg(i + 1);
            return false;
        }
        step.parameters.push_back(list[i].toString().toStdString());
    }

    const KnownPlugin *known = knownPlugin(step.plugin);
    if (!known)
        return true;
    // The plug-in would not look at the rest: a parameter in the wrong place, most likely.
    if (known->maxParameters >= 0 && list.size() > known->maxParameters) {
        error = checker.at(parametersPath) + where +
                QStringLiteral("%1 takes at most %2 parameters, not %3")
                    .arg(step.plugin, QString::number(known->maxParameters), QString::number(list.size()));
        return false;
    }
    const QStringList unknown = unknownOptions(*known, step.parameters);
    if (!unknown.isEmpty()) {
        QStringList options;
        for (const char *option : known->options)
            options.append(QLatin1String(option));
        warnings.append(
            checker.at(parametersPath) + where +
            QStringLiteral("%1 does not know the option '%2' and ignores it (known: %3)")
                .arg(step.plugin, unknown.join(QStringLiteral("', '")), options.join(QStringLiteral(", "))));
    }
    return true;
}

} // namespace

const std::vector<KnownPlugin> &knownPlugins()
{
    static const std::vector<KnownPlugin> plugins = {
        {"ZelSetupCopyFiles", 3, 2, true, {"recursive", "leave", "ask", "noemptydir", "ignoreerr"}},
        {"ZelSetupSymbolicLink", 3, 2, true, {"leave", "ask", "ignoreerr"}},
        {"ZelSetupStartApp", 4, 3, false, {"ignoreerr"}},
        {"ZelSetupPluginDummy", -1, -1, false, {}},
    };
    return plugins;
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

    const KeyScanner scanner(data);
    const Checker checker(fileName, scanner.keys());
    if (!checker.noDuplicates(error) || !checker.onlyKnownKeys(QString(), rootKeys, QString(), error))
        return false;

    const QJsonObject root = document.object();
    const QJsonValue language = root.value(QLatin1String("language"));
    if (!language.isUndefined() && !language.isString()) {
        error = checker.at(QStringLiteral("language")) + QStringLiteral("\"language\" is not a string");
        return false;
    }
    setup.language = language.toString();

    const QJsonValue steps = root.value(QLatin1String("steps"));
    if (!steps.isArray()) {
        error = checker.at(QStringLiteral("steps")) + QStringLiteral("\"steps\" is missing or not a list");
        return false;
    }
    const QJsonArray list = steps.toArray();
    if (list.isEmpty()) {
        error = checker.at(QStringLiteral("steps")) +
                QStringLiteral("\"steps\" is empty: there is nothing to install");
        return false;
    }
    for (qsizetype i = 0; i < list.size(); ++i) {
        SetupStep step;
        if (!readStep(checker, list[i], i, step, setup.warnings, error))
            return false;
        setup.steps.append(step);
    }
    return true;
}
