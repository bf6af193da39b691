// Reading the JSON setup description. Everything is checked before any step runs, so a
// broken description never leaves a half-done installation, and a typo never passes silently.

#include "setupdescription.h"

#include "placeholdertable.h"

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

// A file name in plugins/, never a way out of it.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1Char(':')) && !name.contains(QChar(0));
}

QString keywordList(const std::vector<OptionKeyword> &keywords)
{
    QStringList names;
    for (const OptionKeyword &option : keywords)
        names.append(QLatin1String(option.keyword));
    return names.join(QStringLiteral(", "));
}

// The option words the plug-in does not know. It would ignore them, and what the author meant
// would not happen: a misspelt "ask" replaces files without asking.
QStringList unknownOptions(const StepParameters &shape, const std::vector<std::string> &parameters)
{
    QStringList unknown;
    if (shape.optionsParameter < 0 || size_t(shape.optionsParameter) >= parameters.size())
        return unknown;
    const QString text = QString::fromStdString(parameters[size_t(shape.optionsParameter)]);
    const QStringList words =
        shape.optionsSplitAtAmpersand ? text.split(QLatin1Char('&')) : QStringList{text};
    for (const QString &word : words) {
        const bool known =
            std::any_of(shape.options->begin(), shape.options->end(),
                        [&word](const OptionKeyword &o) { return word == QLatin1String(o.keyword); });
        // An empty part between two "&" sets nothing and means nothing.
        if (!known && !word.isEmpty())
            unknown.append(word);
    }
    return unknown;
}

bool isNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The words of text written as placeholders are, a name between two "%" ("%TargetDir%"); a
// name starts with a letter or "_", so "50%" and "%1" are none.
QStringList placeholderWords(const QString &text)
{
    QStringList words;
    for (qsizetype at = text.indexOf(QLatin1Char('%')); at >= 0;
         at = text.indexOf(QLatin1Char('%'), at + 1)) {
        qsizetype end = at + 1;
        while (end < text.size() && isNameCharacter(text[end]))
            ++end;
        if (end == at + 1 || end == text.size() || text[end] != QLatin1Char('%') || text[at + 1].isDigit())
            continue;
        words.append(text.mid(at, end + 1 - at));
        at = end;
    }
    return words;
}

// What is wrong with the placeholders of one parameter the plug-in expands: a word that is no
// placeholder would stay as written (and become a folder of that name), and of two different
// placeholders only the first in the table's order is expanded. Empty when nothing is.
QString placeholderError(const QString &text, bool isCommandLine, QStringList &warnings, const QString &where)
{
    QString expanded;
    int csidl = 0;
    findPlaceholder(text, expanded, csidl);
    for (const QString &word : placeholderWords(text)) {
        if (!isPlaceholder(word)) {
            // A command line may pass the program a variable of its own, as cmd.exe's %TEMP%.
            const QString message = QStringLiteral("'%1' is no placeholder (the placeholders: %2)")
                                        .arg(word, placeholderNames().join(QStringLiteral(", ")));
            if (!isCommandLine)
                return message;
            warnings.append(where + message + QStringLiteral("; it is passed on as written"));
            continue;
        }
        if (word.compare(expanded, Qt::CaseInsensitive) != 0)
            return QStringLiteral("'%1' would stay as written: only one placeholder of a parameter is "
                                  "expanded, '%2' here")
                .arg(word, expanded);
    }
    return QString();
}

// The checks of a shipped plug-in's parameters that need nothing but the text.
bool checkParameters(const SetupStep &step, const QString &where, QStringList &warnings, QString &error)
{
    const StepParameters &shape = *step.shape;
    const std::size_t count = step.parameters.size();
    if (count < shape.required) {
        error =
            where + QStringLiteral("%1 needs at least %2 %3, not %4")
                        .arg(step.plugin, QString::number(shape.required),
                             shape.required == 1 ? QStringLiteral("parameter") : QStringLiteral("parameters"),
                             QString::number(count));
        return false;
    }
    // The plug-in would not look at the rest: a parameter in the wrong place, most likely.
    if (shape.taken != anyNumberOfParameters && count > shape.taken) {
        error = where + QStringLiteral("%1 takes at most %2 parameters, not %3")
                            .arg(step.plugin, QString::number(shape.taken), QString::number(count));
        return false;
    }
    const QStringList unknown = unknownOptions(shape, step.parameters);
    if (!unknown.isEmpty()) {
        error = where +
                QStringLiteral("parameter %1: %2 does not know the option '%3' (known: %4; option words "
                               "are case-sensitive%5)")
                    .arg(QString::number(shape.optionsParameter + 1), step.plugin,
                         unknown.join(QStringLiteral("', '")), keywordList(*shape.options),
                         shape.optionsSplitAtAmpersand ? QStringLiteral(", joined by &")
                                                       : QStringLiteral(", and the whole parameter is one"));
        return false;
    }
    for (const std::size_t index : shape.placeholderParameters) {
        if (index >= count)
            continue;
        const QString parameterWhere = where + QStringLiteral("parameter %1: ").arg(index + 1);
        const bool isCommandLine = &shape == &startAppParameters && index == 2;
        const QString problem = placeholderError(QString::fromStdString(step.parameters[index]),
                                                 isCommandLine, warnings, parameterWhere);
        if (!problem.isEmpty()) {
            error = parameterWhere + problem;
            return false;
        }
    }
    return true;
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
        // The plug-in reads a text only up to its first NUL: the rest would vanish without a word.
        if (list[i].toString().contains(QChar(0))) {
            error = checker.at(parametersPath) + where +
                    QStringLiteral("parameter %1 holds a NUL character (\\u0000)").arg(i + 1);
            return false;
        }
        step.parameters.push_back(list[i].toString().toStdString());
    }

    step.location = checker.at(parametersPath) + where;
    step.shape = shippedPlugin(step.plugin);
    return !step.shape || checkParameters(step, step.location, warnings, error);
}

} // namespace

const StepParameters *shippedPlugin(const QString &name)
{
    for (const StepParameters *shape :
         {&copyFilesParameters, &shortcutParameters, &startAppParameters, &exampleParameters}) {
        if (name == QLatin1String(shape->plugin))
            return shape;
    }
    return nullptr;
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
    setup.hasLanguage = !language.isUndefined();
    if (setup.language.contains(QChar(0))) {
        error = checker.at(QStringLiteral("language")) +
                QStringLiteral("\"language\" holds a NUL character (\\u0000)");
        return false;
    }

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
