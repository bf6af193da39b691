// Looking up journals, backups and run records in a state directory, and what a traced run made.

#include "statefiles.h"

#include "files.h"
#include "systemcalls.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace zeltest {

namespace {

const QString journalDirectoryPrefix = QStringLiteral("zelsetup-journal-");

QStringList journalDirectories(const QString &stateDir)
{
    QStringList directories;
    for (const QString &name : QDir(stateDir).entryList({journalDirectoryPrefix + QLatin1Char('*')},
                                                        QDir::Dirs | QDir::Hidden, QDir::Name))
        directories.append(stateDir + QLatin1Char('/') + name);
    return directories;
}

} // namespace

QStringList backupFiles(const QString &stateDir)
{
    QStringList backups;
    for (const QString &directory : journalDirectories(stateDir)) {
        for (const QString &name : QDir(directory).entryList(
                 {QStringLiteral("*.Tmp")}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name))
            backups.append(directory + QLatin1Char('/') + name);
    }
    return backups;
}

QStringList journalFiles(const QString &stateDir)
{
    QStringList journals;
    for (const QString &directory : journalDirectories(stateDir)) {
        if (QFileInfo(directory + QStringLiteral("/journal")).isFile())
            journals.append(directory + QStringLiteral("/journal"));
    }
    return journals;
}

QString pluginOfJournal(const QString &journal)
{
    const QByteArray bytes = readFile(journal);
    const QList<QByteArray> header = bytes.left(bytes.indexOf('\n')).split('\t');
    return header.size() > 5 ? QString::fromUtf8(QByteArray::fromPercentEncoding(header[5])) : QString();
}

QString journalOf(const QString &stateDir, const QString &plugin)
{
    QStringList found;
    for (const QString &journal : journalFiles(stateDir)) {
        if (pluginOfJournal(journal) == plugin)
            found.append(journal);
    }
    return found.size() == 1 ? found.first() : QString();
}

QStringList stateEntries(const QString &stateDir)
{
    QStringList entries;
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString &name : QDir(stateDir).entryList(all, QDir::Name)) {
        if (name == QLatin1String("zelsetup.lock") || name == QLatin1String("installations"))
            continue;
        entries.append(name);
        if (name.startsWith(journalDirectoryPrefix)) {
            for (const QString &inner : QDir(stateDir + QLatin1Char('/') + name).entryList(all, QDir::Name))
                entries.append(name + QLatin1Char('/') + inner);
        }
    }
    return entries;
}

QStringList installationRecords(const QString &stateDir)
{
    const QString folder = stateDir + QStringLiteral("/installations");
    QStringList records;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        records.append(folder + QLatin1Char('/') + name);
    return records;
}

bool isJournalFile(const QString &path)
{
    const QFileInfo info(path);
    return info.fileName() == QLatin1String("journal") &&
           QFileInfo(info.path()).fileName().startsWith(journalDirectoryPrefix);
}

bool isBackupFile(const QString &path)
{
    return QFileInfo(path).fileName().endsWith(QLatin1String(".Tmp"));
}

QStringList journaledPaths(const QByteArray &records)
{
    // "entry <n> <kind> <path> <backup> <ids...> <staging> <checksum>", percent-encoded fields.
    QStringList paths;
    for (const QByteArray &line : records.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 11 || fields[0] != "entry")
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
        if ((call->name == "write" || call->name == "pwrite64") && isJournalFile(call->descriptorPath(0))) {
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
        const bool journalItself =
            isJournalFile(path) || QFileInfo(path).fileName().startsWith(journalDirectoryPrefix);
        if (path.isEmpty() || !below || journalItself)
            continue;
        made.append({path, journaledPaths(journal).contains(path)});
    }
    return made;
}

} // namespace zeltest
