// The backups and journal files of the plug-ins, found in a temporary directory.

#include "statefiles.h"

#include "systemcalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace zeltest {

namespace {
const QString backupSuffix = QStringLiteral(".Tmp");
const QString journalSuffix = QStringLiteral(".journal");

QStringList filesEndingWith(const QString &tempDir, const QString &prefix, const QString &suffix)
{
    QStringList paths;
    const QDir dir(tempDir);
    for (const QString &name : dir.entryList({prefix + QLatin1Char('*') + suffix},
                                             QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        paths.append(dir.absoluteFilePath(name));
    return paths;
}
} // namespace

QStringList backupFiles(const QString &tempDir)
{
    return filesEndingWith(tempDir, QString(), backupSuffix);
}

QStringList journalFiles(const QString &tempDir, const QString &pluginName)
{
    // "zelsetup-<pid>-<start>-<plug-in>.journal"
    const QString prefix = QStringLiteral("zelsetup-");
    return filesEndingWith(tempDir, prefix,
                           pluginName.isEmpty() ? journalSuffix
                                                : QLatin1Char('-') + pluginName + journalSuffix);
}

QStringList strayEntries(const QString &tempDir)
{
    QStringList names = QDir(tempDir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    names.removeIf([&](const QString &name) { return isJournalFile(QDir(tempDir).filePath(name)); });
    return names;
}

QStringList journaledPaths(const QByteArray &records)
{
    // "entry <n> <kind> <path> <backup> <four ids> <staging> <checksum>", percent-encoded fields.
    QStringList paths;
    for (const QByteArray &line : records.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 11 || fields[0] != "entry")
            continue;
        const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[3]));
        paths.append(path);
        if (!fields[4].isEmpty())
            paths.append(QString::fromUtf8(QByteArray::fromPercentEncoding(fields[4])));
        if (!fields[9].isEmpty())
            paths.append(QFileInfo(path).path() + QLatin1Char('/') +
                         QString::fromUtf8(QByteArray::fromPercentEncoding(fields[9])));
    }
    return paths;
}

QList<MadeName> namesMade(const QList<QByteArray> &calls, const QStringList &roots)
{
    QList<MadeName> made;
    QByteArray journal;
    for (const QByteArray &line : calls) {
        const std::optional<SystemCall> call = parseSystemCall(line);
        if (!call)
            continue;
        if (call->name == "write" && isJournalFile(call->descriptorPath(0))) {
            journal += call->text(1);
            continue;
        }
        if (!call->succeeded())
            continue;
        QString path;
        const QByteArray &name = call->name;
        if (name == "mkdirat" || (name == "openat" && call->arguments.value(2).contains("O_CREAT")))
            path = call->path(0, 1);
        else if (name == "linkat" || name == "renameat" || name == "renameat2")
            path = call->path(2, 3);
        else if (name == "symlinkat")
            path = call->path(1, 2);
        else if (name == "symlink" || name == "link" || name == "rename")
            path = QFile::decodeName(call->text(1));
        else if (name == "mkdir")
            path = QFile::decodeName(call->text(0));
        const bool below = std::any_of(roots.cbegin(), roots.cend(), [&](const QString &root) {
            return path == root || path.startsWith(root + QLatin1Char('/'));
        });
        if (path.isEmpty() || !below || isJournalFile(path))
            continue;
        made.append({path, journaledPaths(journal).contains(path)});
    }
    return made;
}

bool isJournalFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(QLatin1String("zelsetup-")) && name.endsWith(journalSuffix);
}

bool isBackupFile(const QString &path)
{
    return QFileInfo(path).fileName().endsWith(backupSuffix);
}

} // namespace zeltest
