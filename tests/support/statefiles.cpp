// Looking up journals, backups and run records in a state directory.

#include "statefiles.h"

#include "files.h"

#include <QByteArray>
#include <QDir>

namespace zeltest {

namespace {

QStringList journalDirectories(const QString &stateDir)
{
    QStringList directories;
    for (const QString &name : QDir(stateDir).entryList({QStringLiteral("zelsetup-journal-*")},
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
        if (name.startsWith(QLatin1String("zelsetup-journal-"))) {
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

} // namespace zeltest
