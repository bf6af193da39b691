// The recovery of interrupted installations from their journal files.

#include "recovery.h"

#include "safereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Recovery {

namespace {

// Removes a committed run's backup, if it is still the file the entry made.
bool removeBackup(const JournalEntry &entry)
{
    Platform::Directory temp;
    Platform::NativeString name;
    Platform::EntryInfo info;
    Platform::FileError error;
    if (!openParent(entry.backupPath, temp, name))
        return !QFileInfo::exists(splitPath(entry.backupPath).directory);
    if (!Platform::entryInfo(temp, name, false, info, error) || info.type == Platform::EntryType::Missing)
        return true;
    return Platform::removeFile(temp, name, entry.guard.backupId, error);
}

} // namespace

bool Installation::committed() const
{
    return std::any_of(journals.begin(), journals.end(),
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
            if (path + QLatin1Char('/') == inside || path.startsWith(inside))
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
        if (!JournalFile::parse(file.readAll(), journal.contents, reason)) {
            found.damaged.append({path, reason});
            continue;
        }
        if (Platform::isRunning(journal.contents.process))
            continue;
        auto run = std::find_if(found.installations.begin(), found.installations.end(),
                                [&](const Installation &i) { return i.process == journal.contents.process; });
        if (run == found.installations.end()) {
            found.installations.append({journal.contents.process, {}});
            run = found.installations.end() - 1;
        }
        run->journals.append(journal);
    }
    for (Installation &installation : found.installations)
        std::sort(installation.journals.begin(), installation.journals.end(),
                  [](const PluginJournal &a, const PluginJournal &b) {
                      return a.contents.lastStep > b.contents.lastStep;
                  });
    return found;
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
    return complete;
}

} // namespace Recovery
