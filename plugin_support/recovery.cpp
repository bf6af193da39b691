// The recovery of interrupted installations from their journal files.

#include "recovery.h"

#include "safereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace Recovery {

namespace {

// Removes a committed run's backup, if it is still the file the entry made.
bool removeBackup(const JournalEntry &entry)
{
    const std::optional<ParentDirectory> parent = openParent(entry.backupPath);
    if (!parent)
        return !QFileInfo::exists(splitPath(entry.backupPath).directory);
    const auto &[temp, name] = *parent;
    Platform::EntryInfo info;
    Platform::FileError error;
    if (!Platform::entryInfo(temp, name, false, info, error) || info.type == Platform::EntryType::Missing)
        return true;
    return Platform::removeFile(temp, name, entry.guard.backupId, error);
}

constexpr QLatin1String markSuffix(".succeeded");

QString markName(const Platform::ProcessIdentity &process)
{
    return QStringLiteral("zelsetup-%1-%2")
               .arg(QString::number(qulonglong(process.pid)),
                    QString::number(qulonglong(process.startTime))) +
           markSuffix;
}

// The run that named a journal or mark file "zelsetup-<pid>-<start>-…"; the boot is this one,
// as a file that outlived a restart says nothing about it.
std::optional<Platform::ProcessIdentity> writerOf(const QString &name)
{
    const QStringList parts = name.split(QLatin1Char('-'));
    if (parts.size() < 3)
        return std::nullopt;
    bool pidRead = false;
    bool startRead = false;
    Platform::ProcessIdentity process = Platform::currentProcess();
    process.pid = parts[1].toULongLong(&pidRead);
    process.startTime = parts[2].section(QLatin1Char('.'), 0, 0).toULongLong(&startRead);
    if (!pidRead || !startRead)
        return std::nullopt;
    return process;
}

} // namespace

bool markSucceeded(const QString &directory)
{
    QFile mark(QDir(directory).filePath(markName(Platform::currentProcess())));
    return mark.open(QIODevice::WriteOnly) && mark.flush();
}

void unmarkSucceeded(const QString &directory)
{
    QFile::remove(QDir(directory).filePath(markName(Platform::currentProcess())));
}

bool Installation::committed() const
{
    return succeeded || std::any_of(journals.begin(), journals.end(),
                                    [](const PluginJournal &journal) { return journal.contents.committed; });
}

int Installation::pendingCount() const
{
    int count = 0;
    for (const PluginJournal &journal : journals)
        count += int(journal.contents.pending.size());
    return count;
}

bool Installation::touches(const QString &directory) const
{
    const QString inside = QDir::cleanPath(directory) + QLatin1Char('/');
    for (const PluginJournal &journal : journals) {
        for (const JournalEntry &entry : journal.contents.pending) {
            const QString path = QDir::cleanPath(entry.path);
            if ((path + QLatin1Char('/')).compare(inside, fileNameCase) == 0 ||
                path.startsWith(inside, fileNameCase))
                return true;
        }
    }
    return false;
}

Interrupted findInterrupted(const QString &directory)
{
    Interrupted found;
    const QStringList names = QDir(directory).entryList({QStringLiteral("zelsetup-*") + JournalFile::suffix},
                                                        QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const QString path = QDir(directory).filePath(name);
        QFile file(path);
        PluginJournal journal{path, {}};
        QString reason;
        if (!file.open(QIODevice::ReadOnly)) {
            found.damaged.append({path, file.errorString()});
            continue;
        }
        const QByteArray bytes = file.readAll();
        // Killed between creating its journal and writing the header: nothing was changed yet.
        if (bytes.isEmpty()) {
            const std::optional<Platform::ProcessIdentity> writer = writerOf(name);
            if (writer && !Platform::isRunning(*writer))
                QFile::remove(path);
            continue;
        }
        if (!JournalFile::parse(bytes, journal.contents, reason)) {
            found.damaged.append({path, reason});
            continue;
        }
        if (Platform::isRunning(journal.contents.process))
            continue;
        // Everything it announced was withdrawn or reverted: nothing is left to undo.
        if (journal.contents.pending.isEmpty()) {
            QFile::remove(path);
            continue;
        }
        auto run = std::find_if(found.installations.begin(), found.installations.end(),
                                [&](const Installation &i) { return i.process == journal.contents.process; });
        if (run == found.installations.end()) {
            found.installations.append({journal.contents.process, {}});
            run = found.installations.end() - 1;
        }
        run->journals.append(journal);
    }
    for (Installation &installation : found.installations) {
        const QString mark = QDir(directory).filePath(markName(installation.process));
        installation.succeeded = QFileInfo::exists(mark);
        std::sort(installation.journals.begin(), installation.journals.end(),
                  [](const PluginJournal &a, const PluginJournal &b) {
                      return a.contents.lastStep > b.contents.lastStep;
                  });
    }
    // A mark whose run has ended and left no journal has nothing left to say.
    for (const QString &name :
         QDir(directory).entryList({QStringLiteral("zelsetup-*") + markSuffix}, QDir::Files | QDir::Hidden)) {
        const bool journalsLeft =
            std::any_of(found.installations.begin(), found.installations.end(),
                        [&](const Installation &i) { return markName(i.process) == name; });
        const std::optional<Platform::ProcessIdentity> writer = writerOf(name);
        if (!journalsLeft && writer && !Platform::isRunning(*writer))
            QFile::remove(QDir(directory).filePath(name));
    }
    return found;
}

QList<JournalEntry> keptByThisProcess(const QString &directory, const QString &plugin)
{
    QFile file(QDir(directory).filePath(JournalFile::fileName(Platform::currentProcess(), plugin)));
    JournalFile::Contents contents;
    QString error;
    if (!file.open(QIODevice::ReadOnly) || !JournalFile::parse(file.readAll(), contents, error))
        return {};
    return contents.pending;
}

bool recover(
    const Installation &installation,
    const std::function<void(const QString &plugin, const JournalEntry &entry, bool reverted)> &report)
{
    const bool committed = installation.committed();
    bool complete = true;
    for (const PluginJournal &journal : installation.journals) {
        JournalFile::Writer file;
        const bool writable = file.openExisting(journal.path);
        RevertContext context;
        bool everyEntry = true;
        const QList<JournalEntry> &pending = journal.contents.pending;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            bool reverted = false;
            if (!committed)
                reverted = revertJournalEntry(*it, context, RevertMode::Recover);
            else
                reverted = it->kind != JournalKind::Moved || removeBackup(*it);
            if (reverted)
                file.append(JournalFile::doneRecord(it->sequence));
            everyEntry = everyEntry && reverted;
            if (!committed)
                report(journal.contents.plugin, *it, reverted);
        }
        if (everyEntry && writable)
            file.remove();
        else if (everyEntry)
            QFile::remove(journal.path);
        complete = complete && everyEntry;
    }
    if (complete)
        QFile::remove(QDir(QFileInfo(installation.journals.value(0).path).absolutePath())
                          .filePath(markName(installation.process)));
    return complete;
}

} // namespace Recovery
