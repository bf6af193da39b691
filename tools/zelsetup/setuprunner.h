// Runs a setup: loads each plug-in once, calls doWork step by step, and on the first
// failure rolls back every plug-in it has used, most recently used first.
#pragma once

#include "hostui.h"
#include "plugininterface.h"
#include "setupdescription.h"

#include <QLibrary>

#include <memory>
#include <vector>

class SetupRunner
{
public:
    // setupDir holds plugins/ and translations/; targetDir answers ValueId::TargetDir.
    SetupRunner(HostUi &ui, const QString &setupDir, const QString &targetDir);
    ~SetupRunner();

    // Checks that every plug-in the setup names is there; false and a message if not.
    bool checkPlugins(const SetupDescription &setup, QString &error) const;

    // Runs all steps; returns 0, or the code of the failed step after the roll-back.
    int run(const SetupDescription &setup, const QString &language);

private:
    struct Plugin
    {
        QString name;
        std::unique_ptr<QLibrary> library;
        DoWorkFunction doWork = nullptr;
        UndoWorkFunction undoWork = nullptr;
        CleanUpFunction cleanUp = nullptr;
        std::vector<std::string> lastParameters;
    };

    QString pluginPath(const QString &name) const;
    Plugin *plugin(const QString &name, QString &error);
    void markUsed(Plugin *plugin);
    void rollBack(const std::string &language);
    void finish();

    static std::string getValue(int id);
    static void log(int total, int position, std::string text, int status);
    static int messageBox(int icon, std::string title, std::string text, int buttons, int defaultButton);

    HostUi &m_ui;
    QString m_setupDir;
    std::string m_targetDir;
    std::string m_translationDir;
    std::vector<std::unique_ptr<Plugin>> m_plugins; // in the order of first use
    std::vector<Plugin *> m_useOrder;               // most recently used last
};
