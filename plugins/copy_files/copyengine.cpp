// The copy engine: the pre-scan that counts what the copy pass will visit, and the copy
// pass itself, which walks the source tree post-order, creates missing target directories,
// copies the matching files with a backup of every replaced file and journals each change.

#include "copyfiles.h"

#include "actionjournal.h"
#include "hostcalls.h"
#include "safereplace.h"
#include "zelqtfile.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>

namespace {

// The wait cursor of one pre-scan level; levels nest, each sets and restores it once. A
// host without a GUI application has no cursor to set.
class WaitCursor
{
public:
    WaitCursor()
    {
        if (qGuiApp)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (qGuiApp)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// Canonical paths of the directories from the top of a walk down to the current one.
using WalkPath = QStringList;

QFileInfoList listedFiles(const QDir &directory, const QString &pattern)
{
    return directory.entryInfoList(QStringList{pattern}, QDir::Files, QDir::NoSort);
}

// The subdirectories a walk enters. One that is already on the walk's path is a directory
// link back up the tree; entering it again would never end.
QFileInfoList subdirectoriesToWalk(const QDir &directory, const WalkPath &walkPath)
{
    QFileInfoList result;
    const QFileInfoList entries = directory.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (!walkPath.contains(entry.canonicalFilePath()))
            result.append(entry);
    }
    return result;
}

void countLevel(int &directories, int &files, const QDir &source, const QString &pattern, int options,
                const WalkPath &walkPath)
{
    const WaitCursor waitCursor;
    files += int(listedFiles(source, pattern).size());
    if (!(options & CopyOption::Recursive))
        return;
    const QFileInfoList subdirectories = subdirectoriesToWalk(source, walkPath);
    directories += int(subdirectories.size());
    for (const QFileInfo &entry : subdirectories)
        countLevel(directories, files, QDir(entry.filePath()), pattern, options,
                   walkPath + QStringList{entry.canonicalFilePath()});
}

// What stays the same for every level of one copy pass.
struct CopyPass
{
    LogCallback log;
    MessageBoxCallback messageBox;
    int total;
    QString pattern;
    int options;

    bool has(int option) const { return (options & option) != 0; }
    void logLine(const QString &line, int status) const { ::logLine(log, total, copyProgress, line, status); }
};

// The directories of absolutePath that do not exist yet, outermost first.
QStringList missingDirectories(const QString &absolutePath)
{
    QStringList missing;
    QString path = absolutePath;
    while (!QFileInfo::exists(path)) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            break;
        path = parent;
    }
    return missing;
}

// Creates the target directory with its missing parents. Each directory that this creates
// gets an entry of its own, so that a roll-back removes exactly these and no directory that
// was there before; that holds for the ones made before a creation failed, too.
bool createTargetDirectory(const QDir &target)
{
    const QStringList missing = missingDirectories(target.absolutePath());
    // Absolute, because mkpath takes a relative path as one below the directory itself.
    const bool created = target.mkpath(target.absolutePath());
    for (const QString &directory : missing) {
        if (QFileInfo(directory).isDir())
            appendJournalEntry(JournalKind::Mkpath, directory);
    }
    return created;
}

enum class TargetDirectory { Ready, Skipped, Failed };

TargetDirectory prepareTargetDirectory(const CopyPass &pass, const QDir &target, bool targetExisted,
                                       bool noFiles, QString &errorText)
{
    const QString path = target.absolutePath();
    if (targetExisted) {
        pass.logLine(QObject::tr("copy_file: Verzeichnis '%1' vorhanden").arg(path), LogStatus::Ordinary);
        return TargetDirectory::Ready;
    }
    if (noFiles && pass.has(CopyOption::NoEmptyDir)) {
        pass.logLine(QObject::tr("copy_file: Verzeichnis '%1' anlegen übersprungen, keine Dateien").arg(path),
                     LogStatus::Ordinary);
        return TargetDirectory::Skipped;
    }
    if (createTargetDirectory(target)) {
        pass.logLine(QObject::tr("copy_file: Verzeichnis '%1' erstellt").arg(path), LogStatus::Ordinary);
        return TargetDirectory::Ready;
    }
    const QString line = QObject::tr("copy_file: Verzeichnis '%1' anlegen fehlgeschlagen").arg(path);
    pass.logLine(line, LogStatus::Failure);
    errorText = line + QLatin1Char(' ');
    return TargetDirectory::Failed;
}

bool matchesEverything(const QString &pattern)
{
    return pattern == QLatin1String("*") || pattern == QLatin1String("*.*");
}

// Whether the file step writes over (or to) targetFile, asking the user where told to.
bool shouldWrite(const CopyPass &pass, const ZelQtFile &targetFile)
{
    const QString path = targetFile.fileName();
    switch (decideOverwrite(entryExists(path), pass.has(CopyOption::Leave), pass.has(CopyOption::Ask),
                            overwriteForAll)) {
    case OverwriteDecision::Write:
        return true;
    case OverwriteDecision::Skip:
        return false;
    case OverwriteDecision::Ask:
        return askOverwrite(pass.messageBox, QObject::tr("Datei '%1' schon vorhanden.").arg(path),
                            QObject::tr("Soll Datei '%1' überschrieben werden?").arg(path), overwriteForAll);
    }
    return false;
}

QString fileLine(const QString &targetFilePath, const QString &outcome)
{
    return QObject::tr("copy_file: Datei '%1' %2 ").arg(targetFilePath, outcome);
}

// Copies one listed file; returns false when the pass has to stop, with errorText filled.
bool copyFileStep(const CopyPass &pass, const QFileInfo &entry, const QString &targetPath, QString &errorText)
{
    const QString targetFilePath = targetPath + QLatin1Char('/') + entry.fileName();
    const ZelQtFile source(entry.filePath());
    const ZelQtFile target(targetFilePath);

    if (!shouldWrite(pass, target)) {
        pass.logLine(fileLine(targetFilePath, QObject::tr("übersprungen")), LogStatus::Ordinary);
        return true;
    }

    QString backupPath;
    const bool written = copyOverKeepBackup(backupPath, source.fileName(), target.fileName());
    const QString errorDescription = source.errorString();
    ++copyProgress;

    // A backup named after a failed copy is the only copy of the old file, which could not be
    // put back: journaled like a replacement, the roll-back restores it.
    if (!backupPath.isEmpty())
        appendJournalEntry(JournalKind::Moved, targetFilePath, backupPath);
    else if (written)
        appendJournalEntry(JournalKind::Copied, targetFilePath);

    if (written) {
        pass.logLine(fileLine(targetFilePath, QObject::tr("geschrieben")), LogStatus::Ordinary);
        return true;
    }

    pass.logLine(fileLine(targetFilePath, QObject::tr("schreiben fehlgeschlagen") + errorDescription),
                 LogStatus::Failure);
    if (pass.has(CopyOption::IgnoreErr))
        return true;
    errorText = QObject::tr("Zieldatei \n'%1'\n konnte nicht geschrieben werden. ").arg(targetFilePath) +
                errorDescription;
    return false;
}

int copyLevel(const CopyPass &pass, const QDir &source, const QString &targetPath, const WalkPath &walkPath,
              QString &errorText);

// Post-order: every subtree is done before its parent's own target directory and files.
int copySubdirectories(const CopyPass &pass, const QDir &source, const QString &targetPath,
                       const WalkPath &walkPath, QString &errorText)
{
    const QFileInfoList subdirectories = subdirectoriesToWalk(source, walkPath);
    for (const QFileInfo &entry : subdirectories) {
        const QDir child(entry.filePath());
        const int result = copyLevel(pass, child, targetPath + QLatin1Char('/') + child.dirName(),
                                     walkPath + QStringList{entry.canonicalFilePath()}, errorText);
        if (result != ResultCode::Success)
            return result;
    }
    return ResultCode::Success;
}

int copyLevel(const CopyPass &pass, const QDir &source, const QString &targetPath, const WalkPath &walkPath,
              QString &errorText)
{
    if (!source.exists()) {
        const QString path = source.absolutePath();
        pass.logLine(QObject::tr("copy_file: Quellverzeichnis '%1' nicht vorhanden").arg(path),
                     LogStatus::Failure);
        errorText = QObject::tr("Quellverzeichnis \n'%1'\n konnte nicht gefunden werden. ").arg(path);
        return ResultCode::SourceDirectoryMissing;
    }

    if (pass.has(CopyOption::Recursive)) {
        const int result = copySubdirectories(pass, source, targetPath, walkPath, errorText);
        if (result != ResultCode::Success)
            return result;
    }

    const QDir target(targetPath);
    const bool targetExisted = target.exists();
    const QFileInfoList files = listedFiles(source, pass.pattern);
    ++copyProgress;

    switch (prepareTargetDirectory(pass, target, targetExisted, files.isEmpty(), errorText)) {
    case TargetDirectory::Skipped:
        return ResultCode::Success;
    case TargetDirectory::Failed:
        return ResultCode::DirectoryNotCreated;
    case TargetDirectory::Ready:
        break;
    }

    if (files.isEmpty() && !matchesEverything(pass.pattern)) {
        errorText = QObject::tr("Quelldatei \n'%1'\n konnte nicht gefunden werden. ")
                        .arg(source.absolutePath() + QLatin1Char('/') + pass.pattern);
        return ResultCode::SourceNotFound;
    }

    for (const QFileInfo &entry : files) {
        if (!copyFileStep(pass, entry, targetPath, errorText))
            return ResultCode::TargetNotWritten;
    }
    return ResultCode::Success;
}

} // namespace

void countCopyEntries(int &directories, int &files, const QDir &source, const QString &pattern, int options)
{
    countLevel(directories, files, source, pattern, options, WalkPath{source.canonicalPath()});
}

int copyDirectory(LogCallback log, MessageBoxCallback messageBox, int total, const QDir &source,
                  const QString &pattern, const QString &targetPath, int options, QString &errorText)
{
    const CopyPass pass{log, messageBox, total, pattern, options};
    return copyLevel(pass, source, targetPath, WalkPath{source.canonicalPath()}, errorText);
}
