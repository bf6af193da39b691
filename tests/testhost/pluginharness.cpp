// The test host: a fresh copy of a plug-in per harness, callbacks that record and answer.

#include "pluginharness.h"

#include <QFile>
#include <QFileInfo>

namespace {
// The callbacks are plain function pointers; they reach the harness whose call is running.
PluginHarness *current = nullptr;

struct CurrentHarness {
    explicit CurrentHarness(PluginHarness *harness) { current = harness; }
    ~CurrentHarness() { current = nullptr; }
};
} // namespace

QString pluginFile(const QString &deliverable)
{
#ifdef Q_OS_WIN
    const QString suffix = QStringLiteral(".dll");
#else
    const QString suffix = QStringLiteral(".so");
#endif
    return QStringLiteral(ZEL_PLUGIN_DIR "/") + deliverable + suffix;
}

PluginHarness::PluginHarness(const QString &deliverable)
{
    // dlopen hands back the already loaded module for a path it has seen, and a module
    // that cannot be unloaded would keep its state; a copy under a new path is always new.
    const QString original = pluginFile(deliverable);
    const QString copy = m_copyDir.filePath(QFileInfo(original).fileName());
    if (!QFile::copy(original, copy))
        return;
    m_library.setFileName(copy);
    if (!m_library.load())
        return;
    m_doWork = reinterpret_cast<DoWorkFunction>(m_library.resolve("doWork"));
    m_undoWork = reinterpret_cast<UndoWorkFunction>(m_library.resolve("undoWork"));
    m_cleanUp = reinterpret_cast<CleanUpFunction>(m_library.resolve("cleanUp"));
}

PluginHarness::~PluginHarness()
{
    if (m_library.isLoaded())
        m_library.unload();
}

int PluginHarness::doWork(const std::string &language, const std::vector<std::string> &parameters)
{
    CurrentHarness scope(this);
    return m_doWork(&PluginHarness::getValue, &PluginHarness::log, &PluginHarness::messageBox, language,
                    parameters);
}

int PluginHarness::undoWork(const std::string &language, const std::vector<std::string> &parameters)
{
    CurrentHarness scope(this);
    return m_undoWork(&PluginHarness::getValue, &PluginHarness::log, &PluginHarness::messageBox, language,
                      parameters);
}

void PluginHarness::cleanUp()
{
    CurrentHarness scope(this);
    m_cleanUp();
}

void PluginHarness::clearRecords()
{
    logLines.clear();
    logBytes.clear();
    messageBoxes.clear();
    valueIdsAsked.clear();
}

std::string PluginHarness::getValue(int id)
{
    current->valueIdsAsked.append(id);
    switch (id) {
    case int(ValueId::TranslationDir):
        return current->translationDir;
    case int(ValueId::TargetDir):
        return current->targetDir;
    default:
        return std::string();
    }
}

void PluginHarness::log(int total, int position, std::string text, int status)
{
    current->logLines.append({total, position, QString::fromStdString(text), status});
    current->logBytes.append(QByteArray(text.data(), qsizetype(text.size())));
}

int PluginHarness::messageBox(int icon, std::string title, std::string text, int buttons, int defaultButton)
{
    current->messageBoxes.append(
        {icon, QString::fromStdString(title), QString::fromStdString(text), buttons, defaultButton});
    return current->answers.isEmpty() ? defaultButton : current->answers.takeFirst();
}

QString formatted(const LogLine &line)
{
    return QStringLiteral("%1|%2|%3|%4").arg(QString::number(line.total), QString::number(line.position),
                                             line.text, QString::number(line.status));
}

QString formatted(const MessageBoxCall &call)
{
    return QStringLiteral("%1|%2|%3|0x%4|0x%5")
        .arg(QString::number(call.icon), call.title, call.text, QString::number(call.buttons, 16),
             QString::number(call.defaultButton, 16));
}

QStringList formatted(const QList<LogLine> &lines)
{
    QStringList result;
    for (const LogLine &line : lines)
        result.append(formatted(line));
    return result;
}

QStringList formatted(const QList<MessageBoxCall> &calls)
{
    QStringList result;
    for (const MessageBoxCall &call : calls)
        result.append(formatted(call));
    return result;
}
