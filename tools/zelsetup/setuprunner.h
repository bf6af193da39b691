// Runs a setup: loads every plug-in before the first step, calls doWork step by step, and on
// a failure or a cancel rolls back every plug-in it has used, most recently used first.
#pragma once

#include "hostui.h"
#include "installations.h"
#include "journalwatch.h"
#include "pluginhost.h"
#include "pluginlibrary.h"
#include "recovery.h"
#include "setupdescription.h"
#include "setupfolder.h"

#include <QList>
#include <QPair>

#include <memory>
#include <vector>

class SetupRunner : private PluginHost
{
public:
    // The plug-ins are looked for in the setup folder's plugins/, then in zelsetup's; targetDir
    // answers ValueId::TargetDir; the setup folder is named in the environment. The plug-ins keep their
    // journals in state, and record is this run's.
    SetupRunner(HostUi &ui, const SetupFolders &folders, const QString &targetDir,
                const Recovery::StateDirectory &state, Recovery::RunRecord &record);
    ~SetupRunner() override;

    // Loads the plug-in file of every step and resolves its three functions, so that a broken
    // file is found before anything has changed; false and a message naming the file if not.
    bool loadPlugins(const SetupDescription &setup, QString &error);

    // Each loaded plug-in with the folder of its translations.
    QList<QPair<QString, QString>> translationFolders() const;

    // What the record of a successful run names as its setup.
    void setSetupIdentity(const SetupIdentity &identity) { m_setupIdentity = identity; }

    // Runs all steps; returns an ExitCode.
    int run(const SetupDescription &setup, const QString &language);

private:
    struct Plugin
    {
        QString name;
        PluginLibrary library;
        std::string translationDir; // translations/ beside the plugins/ it was loaded from
        std::vector<std::string> lastParameters;
        // Whether a recovery after a kill can undo its steps without it (below); once not, the
        // run's record says so before its first step.
        bool recoverable = true;
        bool markedUnjournaled = false;
        bool startsPrograms = false; // the shipped start-application plug-in
    };

    Plugin *plugin(const QString &name) const;
    void markUsed(Plugin *plugin);
    // True when every undo line of every plug-in reported success.
    bool rollBack(const std::string &language);
    // Everything the last roll-back left as it was, in the order it was reported.
    QList<NotRestored> notRestored() const;
    // The end of a run whose steps all succeeded: false when that cannot be recorded (error says
    // why), and nothing was cleaned up.
    bool finish(QString &error);
    // What the plug-in's journals say it changed, as change events.
    void reportChanges(const Plugin &plugin, bool afterDoWork);
    // Whether the disk differs from before the run, as far as zelsetup can tell.
    bool diskChanged(bool rolledBack) const;

    std::string value(int id) override;
    void log(int total, int position, const QString &text, int status, QByteArrayView sent) override;
    int messageBox(int icon, const QString &title, const QString &text, int buttons,
                   int defaultButton) override;

    HostUi &m_ui;
    SetupFolders m_folders;
    const Recovery::StateDirectory &m_state;
    Recovery::RunRecord &m_record;
    std::string m_targetDir;
    std::vector<std::unique_ptr<Plugin>> m_plugins; // in the order of first use
    std::vector<Plugin *> m_useOrder;               // most recently used last
    const Plugin *m_calling = nullptr;              // the plug-in in doWork or undoWork, if any
    const Plugin *m_undoing = nullptr;              // the plug-in in undoWork, if any
    QList<NotRestored> m_undoFailures;
    SetupIdentity m_setupIdentity;
    std::unique_ptr<JournalWatch> m_watch; // for the change events
    // Steps whose changes no journal shows: a program started, a plug-in without a journal.
    bool m_programStarted = false;
    bool m_unjournaledStepRan = false;
};
