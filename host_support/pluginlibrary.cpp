// Loading a plug-in file and calling its three functions.

#include "pluginlibrary.h"

#include "hostcallbacks.h"

#include <QStringList>

// Turns a plug-in file into three function pointers and calls through them, with callbacks routed
// to the host given for that call. A load sets all three pointers or leaves all three null, which
// is why isLoaded() need test only one. The calls themselves check nothing, so a successful load
// must come before them.
QString pluginFilePath(const QString &dir, const QString &name)
{
    return dir + QLatin1Char('/') + name + QLatin1String(pluginSuffix);
}

PluginLibrary::~PluginLibrary()
{
    unload();
}

bool PluginLibrary::load(const QString &fileName)
{
    // Drops the previous plug-in's pointers first, so a load that fails leaves nothing loaded.
    unload();
    m_library.setFileName(fileName);
    if (!m_library.load()) {
        m_error = m_library.errorString();
        return false;
    }
    const auto doWork = reinterpret_cast<DoWorkFunction>(m_library.resolve("doWork"));
    const auto undoWork = reinterpret_cast<UndoWorkFunction>(m_library.resolve("undoWork"));
    const auto cleanUp = reinterpret_cast<CleanUpFunction>(m_library.resolve("cleanUp"));
    // Gathers every missing name before failing: a file with only doWork reports "it does not
    // export undoWork, cleanUp".
    QStringList missing;
    if (!doWork)
        missing.append(QStringLiteral("doWork"));
    if (!undoWork)
        missing.append(QStringLiteral("undoWork"));
    if (!cleanUp)
        missing.append(QStringLiteral("cleanUp"));
    if (!missing.isEmpty()) {
        m_error = QStringLiteral("it does not export %1").arg(missing.join(QStringLiteral(", ")));
        m_library.unload();
        return false;
    }
    m_doWork = doWork;
    m_undoWork = undoWork;
    m_cleanUp = cleanUp;
    m_error.clear();
    return true;
}

void PluginLibrary::unload()
{
    if (m_library.isLoaded())
        m_library.unload();
    // Cleared whatever unload() returned, since the library can stay mapped while another QLibrary
    // uses it.
    m_doWork = nullptr;
    m_undoWork = nullptr;
    m_cleanUp = nullptr;
}

int PluginLibrary::doWork(PluginHost &host, const std::string &language,
                          const std::vector<std::string> &parameters)
{
    // Lives until the plug-in returns, then brings back the outer host, so nested calls work.
    HostCallbacks::Scope scope(host);
    return m_doWork(&HostCallbacks::getValue, &HostCallbacks::log, &HostCallbacks::messageBox, language,
                    parameters);
}

int PluginLibrary::undoWork(PluginHost &host, const std::string &language,
                            const std::vector<std::string> &parameters)
{
    HostCallbacks::Scope scope(host);
    return m_undoWork(&HostCallbacks::getValue, &HostCallbacks::log, &HostCallbacks::messageBox, language,
                      parameters);
}

void PluginLibrary::cleanUp()
{
    // Passes no callbacks, so it needs no scope.
    m_cleanUp();
}
