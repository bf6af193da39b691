// ZelSetupCopyFiles: one copy step of an installation. doWork reads the step's parameters,
// counts what is to be copied for the progress total, runs the copy pass and, when it
// fails, reports the failure and rolls back every change of this loaded plug-in.

#include "copyfiles.h"

#include "actionjournal.h"
#include "hostcalls.h"
#include "placeholders.h"
#include "pluginexports.h"
#include "safereplace.h"

#include <QFileInfo>
#include <QObject>

ZEL_PLUGIN_EXPORTS(CopyFiles)

CopyFiles &copyFilesState()
{
    return pluginInstance<CopyFiles>();
}

namespace {

int reportCopyFailure(LogCallback log, MessageBoxCallback messageBox, const QString &errorText, int result)
{
    return reportFailure(
        log, messageBox,
        {std::nullopt, QObject::tr("copy_file: Kopieren wird abgebrochen"), errorText, result});
}

// A source entry that cannot be named stops the step before anything is written, as a file
// or directory that cannot be written would; under "ignoreerr" the pass passes over files.
int refuseUnnamable(LogCallback log, int total, const std::vector<UnnamableEntry> &unnamable,
                    const QString &sourceTop, const QString &targetPath, int options, QString &errorText)
{
    for (const UnnamableEntry &entry : unnamable) {
        if (!entry.isDirectory && (options & CopyOption::IgnoreErrors))
            continue;
        const QString path =
            targetPath + entry.directory.mid(sourceTop.size()) + QLatin1Char('/') + entry.name;
        if (entry.isDirectory) {
            const QString line = QObject::tr("copy_file: Verzeichnis '%1' anlegen fehlgeschlagen").arg(path);
            logLine(log, total, copyFilesState().copyProgress, line, LogStatus::Failure);
            errorText = line + QLatin1Char(' ');
            return ResultCode::DirectoryNotCreated;
        }
        const QString description =
            fileErrorText(Platform::FileError::own(Platform::FileErrorCode::NameNotText));
        logLine(log, total, copyFilesState().copyProgress,
                QObject::tr("copy_file: Datei '%1' %2 ")
                    .arg(path, QObject::tr("schreiben fehlgeschlagen") + description),
                LogStatus::Failure);
        errorText =
            QObject::tr("Zieldatei \n'%1'\n konnte nicht geschrieben werden. ").arg(path) + description;
        return ResultCode::TargetNotWritten;
    }
    return ResultCode::Success;
}

} // namespace

CopyFiles::CopyFiles() : PluginState(QStringLiteral("ZelSetupCopyFiles")) {}

int CopyFiles::doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,
                      const std::string &language, const std::vector<std::string> &parameters)
{
    if (parameters.size() < copyFilesParameters.required)
        return reportCopyFailure(log, messageBox, QObject::tr("copy_file: Zu wenig Parameter. "),
                                 ResultCode::TooFewParameters);

    QString targetPath = fromHost(parameters[1]);
    const QString optionsText = parameters.size() > 2 ? fromHost(parameters[2]) : QString();
    copyProgress = 0;
    runEntrySequence(getValue, language);
    beginJournalStep();

    // The source is always below the setup folder and never expanded.
    const QFileInfo source(setupDirectory() + QLatin1Char('/') + fromHost(parameters[0]));
    expandPlaceholder(targetPath, getValue);
    // An empty target is the current directory, as QDir takes it; the file paths, joined to it
    // with "/", would otherwise name the file-system root.
    if (targetPath.isEmpty())
        targetPath = QStringLiteral(".");
    const int options = parseOptions(optionsText, copyOptionKeywords);
    const QDir sourceDirectory = source.absoluteDir();
    const QString pattern = source.fileName();

    int directories = 0;
    int files = 0;
    std::vector<UnnamableEntry> unnamable;
    countCopyEntries(directories, files, sourceDirectory, pattern, options, &unnamable);

    QString errorText;
    int result = refuseUnnamable(log, directories + files, unnamable, sourceDirectory.absolutePath(),
                                 targetPath, options, errorText);
    if (result == ResultCode::Success)
        result = copyDirectory(log, messageBox, directories + files, sourceDirectory, pattern, targetPath,
                               options, errorText);
    if (result != ResultCode::Success) {
        result = reportCopyFailure(log, messageBox, errorText, result);
        undoWork(getValue, log, messageBox, language, parameters);
        return result;
    }
    return ResultCode::Success;
}
