// The step loop of zelsetup and the three callbacks it hands to the plug-ins.

#include "setuprunner.h"

#include <QFileInfo>

#include <algorithm>

namespace {
// The callbacks are plain function pointers; they reach the running setup through these.
HostUi *currentUi = nullptr;
std::string currentTargetDir;
std::string currentTranslationDir;

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
} // namespace

SetupRunner::SetupRunner(HostUi &ui, const QString &setupDir, const QString &targetDir)
    : m_ui(ui), m_setupDir(setupDir), m_targetDir(targetDir.toStdString()),
      m_translationDir((setupDir + QStringLiteral("/translations")).toStdString())
{
    currentUi = &m_ui;
    currentTargetDir = m_targetDir;
    currentTranslationDir = m_translationDir;
}

SetupRunner::~SetupRunner()
{
    // Unload newest first while the application still exists, so that each plug-in's
    // translator leaves the application cleanly.
    for (auto it = m_plugins.rbegin(); it != m_plugins.rend(); ++it)
        (*it)->library->unload();
    currentUi = nullptr;
}

QString SetupRunner::pluginPath(const QString &name) const
{
#ifdef Q_OS_WIN
    return m_setupDir + QStringLiteral("/plugins/") + name + QStringLiteral(".dll");
#else
    return m_setupDir + QStringLiteral("/plugins/") + name + QStringLiteral(".so");
#endif
}

bool SetupRunner::checkPlugins(const SetupDescription &setup, QString &error) const
{
    for (qsizetype i = 0; i < setup.steps.size(); ++i) {
        const QString path = pluginPath(setup.steps[i].plugin);
        if (!QFileInfo(path).isFile()) {
            error = QStringLiteral("step %1: plug-in file %2 not found").arg(QString::number(i + 1), path);
            return false;
        }
    }
    return true;
}

SetupRunner::Plugin *SetupRunner::plugin(const QString &name, QString &error)
{
    for (const auto &loaded : m_plugins) {
        if (loaded->name == name)
            return loaded.get();
    }
    auto loaded = std::make_unique<Plugin>();
    loaded->name = name;
    loaded->library = std::make_unique<QLibrary>(pluginPath(name));
    if (!loaded->library->load()) {
        error = loaded->library->errorString();
        return nullptr;
    }
    loaded->doWork = reinterpret_cast<DoWorkFunction>(loaded->library->resolve("doWork"));
    loaded->undoWork = reinterpret_cast<UndoWorkFunction>(loaded->library->resolve("undoWork"));
    loaded->cleanUp = reinterpret_cast<CleanUpFunction>(loaded->library->resolve("cleanUp"));
    if (!loaded->doWork || !loaded->undoWork || !loaded->cleanUp) {
        error = QStringLiteral("%1 does not export doWork, undoWork and cleanUp").arg(pluginPath(name));
        loaded->library->unload();
        return nullptr;
    }
    m_plugins.push_back(std::move(loaded));
    return m_plugins.back().get();
}

void SetupRunner::markUsed(Plugin *plugin)
{
    m_useOrder.erase(std::remove(m_useOrder.begin(), m_useOrder.end(), plugin), m_useOrder.end());
    m_useOrder.push_back(plugin);
}

int SetupRunner::run(const SetupDescription &setup, const QString &language)
{
    const std::string hostLanguage = language.toStdString();
    const qsizetype count = setup.steps.size();
    for (qsizetype i = 0; i < count; ++i) {
        const SetupStep &step = setup.steps[i];
        m_ui.note(QStringLiteral("step %1 of %2: %3")
                      .arg(QString::number(i + 1), QString::number(count), step.plugin));

        QString error;
        Plugin *loaded = plugin(step.plugin, error);
        if (!loaded) {
            m_ui.note(QStringLiteral("cannot load %1: %2").arg(step.plugin, error));
            rollBack(hostLanguage);
            return 1;
        }
        markUsed(loaded);
        loaded->lastParameters = step.parameters;

        const int code = loaded->doWork(&SetupRunner::getValue, &SetupRunner::log, &SetupRunner::messageBox,
                                        hostLanguage, step.parameters);
        if (code != 0) {
            m_ui.note(QStringLiteral("step %1 (%2) failed with code %3; rolling back")
                          .arg(QString::number(i + 1), step.plugin, QString::number(code)));
            rollBack(hostLanguage);
            return code;
        }
    }
    finish();
    return 0;
}

void SetupRunner::rollBack(const std::string &language)
{
    for (auto it = m_useOrder.rbegin(); it != m_useOrder.rend(); ++it) {
        m_ui.note(QStringLiteral("undo %1").arg((*it)->name));
        (*it)->undoWork(&SetupRunner::getValue, &SetupRunner::log, &SetupRunner::messageBox, language,
                        (*it)->lastParameters);
    }
    m_ui.note(QStringLiteral("rolled back"));
}

void SetupRunner::finish()
{
    for (const auto &loaded : m_plugins)
        loaded->cleanUp();
    m_ui.note(QStringLiteral("installation complete"));
}

std::string SetupRunner::getValue(int id)
{
    switch (id) {
    case int(ValueId::TranslationDir):
        return currentTranslationDir;
    case int(ValueId::TargetDir):
        return currentTargetDir;
    default:
        return std::string();
    }
}

void SetupRunner::log(int total, int position, std::string text, int status)
{
    currentUi->logLine(total, position, fromUtf8(text), status);
}

int SetupRunner::messageBox(int icon, std::string title, std::string text, int buttons, int defaultButton)
{
    return currentUi->messageBox(icon, fromUtf8(title), fromUtf8(text), buttons, defaultButton);
}
