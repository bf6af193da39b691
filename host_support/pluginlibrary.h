// One plug-in file as a host holds it: loaded, its three functions resolved, and called with
// the host that is to answer its callbacks.
#pragma once

#include "pluginhost.h"
#include "plugininterface.h"

#include <QLibrary>
#include <QString>

#include <string>
#include <vector>

// How a plug-in file's name ends on this platform.
#ifdef Q_OS_WIN
inline constexpr char pluginSuffix[] = ".dll";
#else
inline constexpr char pluginSuffix[] = ".so";
#endif

// The file of the plug-in called name in dir.
QString pluginFilePath(const QString &dir, const QString &name);

class PluginLibrary
{
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    // Loads the file and resolves doWork, undoWork and cleanUp. A file that lacks any of them
    // is no plug-in: it is unloaded again and errorString() names what it lacks.
    bool load(const QString &fileName);
    bool isLoaded() const { return m_doWork != nullptr; }
    QString errorString() const { return m_error; }
    void unload();

    // Only on a loaded plug-in. The callbacks reach host for the length of the call.
    int doWork(PluginHost &host, const std::string &language, const std::vector<std::string> &parameters);
    int undoWork(PluginHost &host, const std::string &language, const std::vector<std::string> &parameters);
    void cleanUp();

private:
    QLibrary m_library;
    QString m_error;
    DoWorkFunction m_doWork = nullptr;
    UndoWorkFunction m_undoWork = nullptr;
    CleanUpFunction m_cleanUp = nullptr;
};
