// The step loop of zelsetup and its answers to the plug-ins' callbacks.

#include "setuprunner.h"

#include "exitcodes.h"
#include "hostenvironment.h"
#include "hostplatform.h"
#include "recovery.h"
#include "stepparameters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

// Gives each failed undo line of one plug-in the change it reports, from what the plug-in's
// journal file kept: the change whose path the line quotes, the newest first among changes of one
// path, as the undo walk goes newest first, with why it stayed. A replaced file's change names its
// backup.
void nameChanges(QList<NotRestored>::iterator begin, QList<NotRestored>::iterator end,
                 const JournalFile::Contents &journal)
{
    const QList<JournalEntry> &kept = journal.pending;
    std::vector<bool> taken(std::size_t(kept.size()), false);
    for (auto item = begin; item != end; ++item) {
        for (qsizetype i = kept.size() - 1; i >= 0; --i) {
            const JournalEntry &entry = kept[i];
            if (taken[std::size_t(i)] ||
                !item->line.contains(QLatin1Char('\'') + entry.path + QLatin1Char('\'')))
                continue;
            taken[std::size_t(i)] = true;
            item->path = entry.path;
            if (const auto failure = journal.failures.find(entry.sequence); failure != journal.failures.end())
                item->reason = failure->second;
            if (entry.kind == JournalKind::Moved)
                item->backupPath = entry.backupPath;
            break;
        }
    }
}

// The plug-in is in none of the folders: which were looked in, and what they hold.
QString missingPluginText(const QStringList &folders, const QString &name)
{
    QStringList there;
    for (const QString &folder : folders) {
        for (QString file :
             QDir(folder).entryList({QLatin1Char('*') + QLatin1String(pluginSuffix)}, QDir::Files)) {
            file.chop(int(qstrlen(pluginSuffix)));
            if (!there.contains(file))
                there.append(file);
        }
    }
    there.sort();
    QString text = QStringLiteral("no such file");
    for (qsizetype i = 1; i < folders.size(); ++i)
        text += QStringLiteral(", nor %1").arg(pluginFilePath(folders[i], name));
    return text + QStringLiteral(" (plug-ins there: %1)")
                      .arg(there.isEmpty() ? QStringLiteral("none") : there.join(QStringLiteral(", ")));
}

// Whether a recovery after a kill can do without the plug-in's own undoWork: the shipped plug-ins
// that change the disk journal every change first, and the start-application and example
// plug-ins have nothing to undo. Any other plug-in, a setup's own above all, keeps what it did in
// its memory, which goes with the run.
bool recoverableWithoutThePlugin(const QString &name, const QString &file, const SetupFolders &folders)
{
    if (QDir::cleanPath(QFileInfo(file).absolutePath()) !=
        QDir::cleanPath(folders.host + QStringLiteral("/plugins")))
        return false;
    const QLatin1String shipped[] = {
        QLatin1String(copyFilesParameters.plugin), QLatin1String(shortcutParameters.plugin),
        QLatin1String(startAppParameters.plugin), QLatin1String(exampleParameters.plugin)};
    return std::find(std::begin(shipped), std::end(shipped), name) != std::end(shipped);
}

} // namespace

SetupRunner::SetupRunner(HostUi &ui, const SetupFolders &folders, const QString &targetDir,
                         const Recovery::StateDirectory &state, Recovery::RunRecord &record)
    : m_ui(ui), m_folders(folders), m_state(state), m_record(record), m_targetDir(targetDir.toStdString())
{
    // The plug-ins ask their host only for the values of the setup host they were made for; the
    // setup folder they find in the environment.
    qputenv(setupDirectoryVariable, QFile::encodeName(folders.setup));
    if (m_ui.wantsChanges())
        m_watch = std::make_unique<JournalWatch>(m_state);
}

SetupRunner::~SetupRunner()
{
    // Unload newest first while the application still exists, so that each plug-in's
    // translator leaves the application cleanly.
    for (auto it = m_plugins.rbegin(); it != m_plugins.rend(); ++it)
        (*it)->library.unload();
}

bool SetupRunner::loadPlugins(const SetupDescription &setup, QString &error)
{
    const QStringList folders = pluginFolders(m_folders);
    for (qsizetype i = 0; i < setup.steps.size(); ++i) {
        const QString &name = setup.steps[i].plugin;
        if (plugin(name))
            continue;
        QString path;
        for (const QString &folder : folders) {
            path = pluginFilePath(folder, name);
            if (QFileInfo(path).isFile())
                break;
        }
        const QString where =
            QStringLiteral("step %1: cannot load plug-in %2: ").arg(QString::number(i + 1), path);
        if (!QFileInfo(path).isFile()) {
            error = where + missingPluginText(folders, name);
            return false;
        }
        auto loaded = std::make_unique<Plugin>();
        loaded->name = name;
        loaded->recoverable = recoverableWithoutThePlugin(name, path, m_folders);
        loaded->startsPrograms = loaded->recoverable && name == QLatin1String(startAppParameters.plugin);
        loaded->translationDir =
            QDir::cleanPath(QFileInfo(path).absolutePath() + QStringLiteral("/../translations"))
                .toStdString();
        if (!loaded->library.load(path)) {
            error = where + loaded->library.errorString();
            return false;
        }
        m_plugins.push_back(std::move(loaded));
    }
    return true;
}

QList<QPair<QString, QString>> SetupRunner::translationFolders() const
{
    QList<QPair<QString, QString>> folders;
    for (const auto &loaded : m_plugins)
        folders.append({loaded->name, QString::fromStdString(loaded->translationDir)});
    return folders;
}

SetupRunner::Plugin *SetupRunner::plugin(const QString &name) const
{
    for (const auto &loaded : m_plugins) {
        if (loaded->name == name)
            return loaded.get();
    }
    return nullptr;
}

void SetupRunner::markUsed(Plugin *plugin)
{
    m_useOrder.erase(std::remove(m_useOrder.begin(), m_useOrder.end(), plugin), m_useOrder.end());
    m_useOrder.push_back(plugin);
}

int SetupRunner::run(const SetupDescription &setup, const QString &language)
{
    const std::string hostLanguage = language.toStdString();
    const int count = int(setup.steps.size());
    int done = 0;
    int failedCode = 0;
    for (; done < count && !HostPlatform::cancelRequested(); ++done) {
        const SetupStep &step = setup.steps[done];
        m_ui.stepStarted(done + 1, count, step.plugin);
        Plugin *loaded = plugin(step.plugin);
        markUsed(loaded);
        loaded->lastParameters = step.parameters;
        if (!loaded->recoverable && !loaded->markedUnjournaled) {
            loaded->markedUnjournaled = true;
            if (!m_record.markUnjournaled(loaded->name))
                m_ui.warning(QStringLiteral("the run's record in '%1' cannot say that %2 keeps no journal: "
                                            "a recovery after a kill would not name its steps")
                                 .arg(m_state.path, loaded->name));
        }

        m_calling = loaded;
        failedCode = loaded->library.doWork(*this, hostLanguage, step.parameters);
        m_calling = nullptr;
        m_programStarted = m_programStarted || (loaded->startsPrograms && failedCode == 0);
        m_unjournaledStepRan = m_unjournaledStepRan || !loaded->recoverable;
        reportChanges(*loaded, true);
        m_ui.stepEnded(done + 1, step.plugin, failedCode);
        if (failedCode != 0)
            break;
    }

    const QString lastStep =
        done < count ? QStringLiteral("step %1 (%2)").arg(QString::number(done + 1), setup.steps[done].plugin)
                     : QString();
    bool recorded = true;
    if (failedCode == 0 && HostPlatform::closeCancelUnlessCancelled()) {
        QString error;
        if ((recorded = finish(error))) {
            m_ui.end(ExitCode::Success, QStringLiteral("installation complete"), diskChanged(false));
            return ExitCode::Success;
        }
        // Without the record a kill among the plug-ins' cleanUp calls would leave some rolled
        // back and some not: the installation is undone instead.
        m_ui.warning(QStringLiteral("the success of the run cannot be recorded in '%1': %2; rolling back")
                         .arg(m_state.path, error));
    }

    // A cancel during the last step, or before any: the steps done so far are undone.
    const int stepsRun = failedCode != 0 ? done + 1 : done;
    if (failedCode == 0 && recorded) {
        m_ui.cancelled(stepsRun, stepsRun > 0 ? setup.steps[stepsRun - 1].plugin : QString());
        if (stepsRun == 0) {
            m_ui.end(ExitCode::Cancelled,
                     QStringLiteral("result: cancelled before the first step; nothing ran (exit 3)"), false);
            return ExitCode::Cancelled;
        }
    }
    const bool complete = rollBack(hostLanguage);
    const QString what =
        failedCode != 0 ? QStringLiteral("%1 failed with code %2").arg(lastStep, QString::number(failedCode))
        : !recorded     ? QStringLiteral("the success of the run could not be recorded")
                        : QStringLiteral("cancelled after step %1 of %2")
                          .arg(QString::number(stepsRun), QString::number(count));
    if (!complete) {
        m_ui.end(ExitCode::RollBackIncomplete,
                 QStringLiteral("result: %1; roll-back incomplete, %2 not restored (exit 4)")
                     .arg(what, QString::number(m_undoFailures.size())),
                 diskChanged(true));
        return ExitCode::RollBackIncomplete;
    }
    const int exitCode = failedCode != 0 || !recorded ? ExitCode::StepFailed : ExitCode::Cancelled;
    m_ui.end(
        exitCode,
        QStringLiteral("result: %1; everything rolled back (exit %2)").arg(what, QString::number(exitCode)),
        diskChanged(true));
    return exitCode;
}

bool SetupRunner::rollBack(const std::string &language)
{
    m_undoFailures.clear();
    for (auto it = m_useOrder.rbegin(); it != m_useOrder.rend(); ++it) {
        m_ui.undoStarted((*it)->name);
        m_undoing = m_calling = *it;
        const qsizetype firstFailure = m_undoFailures.size();
        (*it)->library.undoWork(*this, language, (*it)->lastParameters);
        m_undoing = m_calling = nullptr;
        reportChanges(**it, false);
        if (m_undoFailures.size() > firstFailure)
            nameChanges(m_undoFailures.begin() + firstFailure, m_undoFailures.end(),
                        Recovery::keptByThisProcess(m_state, (*it)->name));
    }
    const QList<NotRestored> failures = notRestored();
    m_ui.rollBackEnded(failures);
    return failures.isEmpty();
}

// undoWork returns 0 whatever failed: its failed lines say what stayed, and the plug-in's journal
// file, which keeps what could not be reverted, where the old contents are.
QList<NotRestored> SetupRunner::notRestored() const
{
    return m_undoFailures;
}

void SetupRunner::reportChanges(const Plugin &plugin, bool afterDoWork)
{
    if (!m_watch)
        return;
    for (const JournalWatch::Change &change : m_watch->look(plugin.name, afterDoWork))
        m_ui.change(change.action, change.kind, change.path, plugin.name);
}

// A started program may have changed anything, and nothing undoes it; a plug-in without a journal
// undoes what it did in its own undoWork, which says what it could not.
bool SetupRunner::diskChanged(bool rolledBack) const
{
    return (m_watch && m_watch->changesStay()) || !m_undoFailures.isEmpty() || m_programStarted ||
           (!rolledBack && m_unjournaledStepRan);
}

bool SetupRunner::finish(QString &error)
{
    // The installation's record is what makes it a finished one: written before any plug-in lets
    // its backups go, so that a kill leaves either no record and a run that recover undoes, or a
    // record and a run whose backups are all that is left to delete.
    QStringList used;
    for (const Plugin *loaded : m_useOrder)
        used.append(loaded->name);
    InstallationRecords::Record installation;
    if (!recordInstallation(m_state, m_setupIdentity, QString::fromStdString(m_targetDir), used, installation,
                            error))
        return false;
    if (!m_record.markSucceeded()) {
        error = QStringLiteral("the run's record cannot be written");
        QString ignored;
        InstallationRecords::remove(m_state, {installation, installation.id, {}}, ignored);
        return false;
    }
    for (const auto &loaded : m_plugins)
        loaded->library.cleanUp();
    listInstalledProgram(m_ui, m_state, installation);
    return true;
}

std::string SetupRunner::value(int id)
{
    // Each plug-in gets the translations that came with it.
    return valueOf(id, m_calling ? m_calling->translationDir : std::string(), m_targetDir);
}

void SetupRunner::log(int total, int position, const QString &text, int status, QByteArrayView)
{
    if (m_undoing && status != LogStatus::Ordinary)
        m_undoFailures.append({m_undoing->name, text});
    m_ui.logLine(total, position, text, status);
}

int SetupRunner::messageBox(int icon, const QString &title, const QString &text, int buttons,
                            int defaultButton)
{
    return m_ui.messageBox(icon, title, text, buttons, defaultButton);
}
