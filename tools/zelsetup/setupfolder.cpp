// Finding things in the setup folder, and looking there before the first step as the steps
// will look when they run.

#include "setupfolder.h"

#include "fileops.h"
#include "placeholdertable.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <optional>

namespace {

const Qt::CaseSensitivity fileNameCase =
    Platform::fileNamesIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;

bool isBelow(const QString &path, const QString &folder)
{
    return path.compare(folder, fileNameCase) == 0 ||
           path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'),
                           fileNameCase);
}

// What a step will look at: what lies in the setup folder, and not below the target, which
// may lie inside it and which earlier steps fill.
bool isChecked(const QString &path, const SetupFolders &folders, const QString &target)
{
    return isBelow(path, folders.setup) && !isBelow(path, target);
}

bool matchesEverything(const QString &pattern)
{
    return pattern == QLatin1String("*") || pattern == QLatin1String("*.*");
}

// The directories below top that the copy pass enters with "recursive": not hidden, links
// followed, each only once.
QStringList subdirectoriesOf(const QString &top)
{
    QStringList found;
    QSet<QString> seen{QFileInfo(top).canonicalFilePath()};
    QStringList pending{top};
    while (!pending.isEmpty()) {
        const QDir directory(pending.takeFirst());
        for (const QFileInfo &entry :
             directory.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (seen.contains(entry.canonicalFilePath()))
                continue;
            seen.insert(entry.canonicalFilePath());
            found.append(entry.filePath());
            pending.append(entry.filePath());
        }
    }
    return found;
}

bool holdsMatch(const QString &directory, const QString &pattern)
{
    // As the copy pass matches: wildcards, whole names, letter case ignored, hidden files left out.
    return !QDir(directory).entryList({pattern}, QDir::Files).isEmpty();
}

QString copySourceError(const SetupStep &step, const SetupFolders &folders, const QString &target)
{
    const QFileInfo source(folders.setup + QLatin1Char('/') + QString::fromStdString(step.parameters[0]));
    const QString directory = QDir::cleanPath(source.absolutePath());
    const QString pattern = source.fileName();
    if (!isChecked(directory, folders, target))
        return QString();
    const QString where = step.location + QStringLiteral("parameter 1: ");
    const QString folderNote =
        QStringLiteral(" (a source is found in the setup folder '%1')").arg(folders.setup);
    if (!QFileInfo(directory).isDir())
        return where + QStringLiteral("the source directory '%1' does not exist").arg(directory) + folderNote;
    if (matchesEverything(pattern))
        return QString();
    if (!holdsMatch(directory, pattern))
        return where + QStringLiteral("'%1' matches no file in '%2'").arg(pattern, directory) + folderNote;
    const QString options =
        step.parameters.size() > 2 ? QString::fromStdString(step.parameters[2]) : QString();
    const QStringList words = options.split(QLatin1Char('&'));
    // A level without files is passed over under "noemptydir" only where the target has no
    // directory of its own for it yet, which earlier steps decide.
    if (!words.contains(QLatin1String("recursive")) || words.contains(QLatin1String("noemptydir")))
        return QString();
    for (const QString &subdirectory : subdirectoriesOf(directory)) {
        if (!holdsMatch(subdirectory, pattern))
            return where +
                   QStringLiteral("'%1' matches no file in '%2', and with \"recursive\" a name or a pattern "
                                  "other than * and *.* must match in every subdirectory")
                       .arg(pattern, subdirectory);
    }
    return QString();
}

// A path parameter as the step will see it, with the host's two folders put in; none when it
// names a special folder, which only the step's own lookup knows.
std::optional<QString> expandedHostPath(const QString &text, const SetupFolders &folders,
                                        const QString &target)
{
    QString placeholder;
    int csidl = 0;
    switch (findPlaceholder(text, placeholder, csidl)) {
    case PlaceholderKind::None:
        return text;
    case PlaceholderKind::HostDirectory:
        return replacedPlaceholder(
            text, placeholder, placeholder == QLatin1String(targetDirPlaceholder) ? target : folders.setup);
    case PlaceholderKind::SpecialFolder:
        break;
    }
    return std::nullopt;
}

// A file a step needs to exist (a program to start, a shortcut's source): looked up as the step
// looks it up, a relative one in the current directory, while no earlier step has changed it.
QString existingFileError(const SetupStep &step, const SetupFolders &folders, const QString &target,
                          bool currentDirectoryKnown, const QString &what)
{
    const std::optional<QString> expanded =
        expandedHostPath(QString::fromStdString(step.parameters[0]), folders, target);
    if (!expanded || expanded->isEmpty() || (QDir::isRelativePath(*expanded) && !currentDirectoryKnown))
        return QString();
    const QString path = QDir::cleanPath(QFileInfo(*expanded).absoluteFilePath());
    if (!isChecked(path, folders, target) || QFile::exists(*expanded))
        return QString();
    return step.location +
           QStringLiteral("parameter 1: the %1 '%2' does not exist (in the setup folder '%3')")
               .arg(what, path, folders.setup);
}

// The files of one copy step's source, as the pass will copy them.
void addCopySourceFiles(const SetupStep &step, const SetupFolders &folders, const QString &target,
                        QStringList &files)
{
    const QFileInfo source(folders.setup + QLatin1Char('/') + QString::fromStdString(step.parameters[0]));
    const QString directory = QDir::cleanPath(source.absolutePath());
    if (!isChecked(directory, folders, target))
        return;
    const QString options =
        step.parameters.size() > 2 ? QString::fromStdString(step.parameters[2]) : QString();
    QStringList directories{directory};
    if (options.split(QLatin1Char('&')).contains(QLatin1String("recursive")))
        directories += subdirectoriesOf(directory);
    for (const QString &level : std::as_const(directories)) {
        for (const QFileInfo &file : QDir(level).entryInfoList({source.fileName()}, QDir::Files))
            files.append(QDir::cleanPath(file.absoluteFilePath()));
    }
}

} // namespace

QStringList payloadFiles(const SetupDescription &setup, const SetupFolders &folders, const QString &target)
{
    QStringList files;
    for (const SetupStep &step : setup.steps) {
        if (step.shape == &copyFilesParameters) {
            addCopySourceFiles(step, folders, target, files);
            continue;
        }
        if (step.shape != &shortcutParameters && step.shape != &startAppParameters)
            continue;
        const std::optional<QString> expanded =
            expandedHostPath(QString::fromStdString(step.parameters[0]), folders, target);
        if (!expanded || expanded->isEmpty() || QDir::isRelativePath(*expanded))
            continue;
        const QString path = QDir::cleanPath(*expanded);
        if (isChecked(path, folders, target) && QFileInfo(path).isFile())
            files.append(path);
    }
    files.sort();
    files.removeDuplicates();
    return files;
}

QString setupFolderFor(const QString &descriptionPath, const QString &given, QString &error)
{
    if (given.isEmpty())
        return QDir::cleanPath(QFileInfo(descriptionPath).absolutePath());
    const QFileInfo folder(given);
    if (!folder.isDir()) {
        error = QStringLiteral("--setup-dir '%1' is not a directory").arg(given);
        return QString();
    }
    return QDir::cleanPath(folder.absoluteFilePath());
}

QStringList pluginFolders(const SetupFolders &folders)
{
    QStringList candidates{folders.setup + QStringLiteral("/plugins")};
    if (QDir(folders.setup) != QDir(folders.host))
        candidates.append(folders.host + QStringLiteral("/plugins"));
    return candidates;
}

QString setupFolderError(const SetupDescription &setup, const SetupFolders &folders, const QString &target)
{
    // A start step with a working directory makes it the current one for every later step.
    bool currentDirectoryKnown = true;
    for (const SetupStep &step : setup.steps) {
        QString error;
        if (step.shape == &copyFilesParameters)
            error = copySourceError(step, folders, target);
        else if (step.shape == &shortcutParameters)
            error = existingFileError(step, folders, target, currentDirectoryKnown,
                                      QStringLiteral("shortcut's source"));
        else if (step.shape == &startAppParameters)
            error =
                existingFileError(step, folders, target, currentDirectoryKnown, QStringLiteral("program"));
        if (!error.isEmpty())
            return error;
        if (step.shape == &startAppParameters && step.parameters.size() > 1 && !step.parameters[1].empty())
            currentDirectoryKnown = false;
    }
    return QString();
}
