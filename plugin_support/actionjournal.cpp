// The action journal of a loaded plug-in, its file, its undo walk and the cleanUp export
// shared by the plug-ins that journal; plug-ins without a journal define their own cleanUp.

#include "actionjournal.h"

#include "hostcalls.h"
#include "journalfile.h"
#include "safereplace.h"
#include "translation.h"

#include <QDir>
#include <QFile>

namespace {
ActionJournal journal;
ActionJournal unreverted;
JournalFile::Writer journalFile;
std::uint64_t lastStep = 0;
bool fileHoldsUnreverted = false; // entries that an undo walk could not revert stay in the file

// The plug-in's name as its translation files carry it: "/ZelSetupCopyFiles_" names
// ZelSetupCopyFiles.
QString pluginName()
{
    QString name = QString::fromLatin1(pluginTranslationPrefix);
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    if (name.endsWith(QLatin1Char('_')))
        name.chop(1);
    return name;
}

// The journal ended well: its file has nothing left to say.
void endJournalFile()
{
    journalFile.remove();
    fileHoldsUnreverted = false;
}

bool openJournalFile()
{
    if (journalFile.isOpen())
        return true;
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return false;
    const Platform::ProcessIdentity process = Platform::currentProcess();
    const QString path = temp + QLatin1Char('/') + JournalFile::fileName(process, pluginName());
    if (!journalFile.create(path, JournalFile::headerRecord(process, pluginName())))
        return false;
    if (lastStep != 0 && !journalFile.append(JournalFile::stepRecord(lastStep))) {
        journalFile.remove();
        return false;
    }
    return true;
}
} // namespace

ActionJournal &actionJournal()
{
    return journal;
}

const ActionJournal &unrevertedEntries()
{
    return unreverted;
}

void beginJournalStep()
{
    lastStep = JournalFile::nextNumber();
    if (journalFile.isOpen())
        journalFile.append(JournalFile::stepRecord(lastStep));
}

bool announceJournalEntry(JournalEntry &entry)
{
    entry.sequence = JournalFile::nextNumber();
    return openJournalFile() && journalFile.append(JournalFile::entryRecord(entry));
}

bool announceJournalEntries(std::vector<JournalEntry *> &entries)
{
    QByteArray records;
    for (JournalEntry *entry : entries) {
        entry->sequence = JournalFile::nextNumber();
        records += JournalFile::entryRecord(*entry);
    }
    return openJournalFile() && journalFile.append(records);
}

bool updateJournalEntry(const JournalEntry &entry)
{
    return journalFile.append(JournalFile::entryRecord(entry));
}

void confirmJournalEntry(const JournalEntry &entry)
{
    journal.append(entry);
}

void withdrawJournalEntry(const JournalEntry &entry)
{
    journalFile.append(JournalFile::doneRecord(entry.sequence));
}

bool makeAnnouncedBackup(const Platform::Directory &dir, const Platform::NativeString &name,
                         const Platform::Directory &temp, const QString &tempPath, JournalEntry &entry,
                         Platform::Backup &backup)
{
    backup = Platform::Backup{};
    backup.name = freshBackupName();
    entry.kind = JournalKind::Moved;
    entry.backupPath = tempPath + QLatin1Char('/') + fromNative(backup.name);
    if (!announceJournalEntry(entry))
        return false;
    Platform::FileError error;
    if (!Platform::makeBackup(dir, name, temp, true, backup, error)) {
        withdrawJournalEntry(entry);
        return false;
    }
    // The same entry again, now with the backup's id: it takes the place of the first.
    entry.backupPath = tempPath + QLatin1Char('/') + fromNative(backup.name);
    entry.guard.backupId = backup.id;
    if (!updateJournalEntry(entry)) {
        Platform::removeEntry(temp, backup.name, error);
        withdrawJournalEntry(entry);
        return false;
    }
    return true;
}

void appendJournalEntry(const QString &kind, const QString &path, const QString &backupPath)
{
    appendJournalEntry(JournalEntry{kind, path, backupPath});
}

void appendJournalEntry(const JournalEntry &entry)
{
    JournalEntry numbered = entry;
    // The change is made already; without a file it is still undone by undoWork.
    announceJournalEntry(numbered);
    confirmJournalEntry(numbered);
}

bool makeJournalDurable()
{
    return !journalFile.isOpen() || journalFile.makeDurable();
}

bool makeBackupsDurable(bool someCopied)
{
    if (!journalFile.isOpen())
        return true;
    return someCopied ? journalFile.makeDurable() : journalFile.makeRecordsDurable();
}

void undoJournal(LogCallback log, int failureStatus,
                 const std::function<QString(const JournalEntry &entry, bool reverted)> &lineFor)
{
    const int total = int(journal.size());
    RevertContext context;
    ActionJournal failed;
    for (int i = total - 1; i >= 0; --i) {
        const JournalEntry &entry = journal.at(i);
        const bool reverted = revertJournalEntry(entry, context);
        if (reverted)
            journalFile.append(JournalFile::doneRecord(entry.sequence));
        else
            failed.prepend(entry);
        logLine(log, total, i, lineFor(entry, reverted), reverted ? LogStatus::Ordinary : failureStatus);
    }
    unreverted = failed;
    journal.clear();
    // What could not be put back stays in the file for a recovery; a journal whose every change
    // was reverted has nothing left to say.
    fileHoldsUnreverted = fileHoldsUnreverted || !failed.isEmpty();
    if (!fileHoldsUnreverted)
        endJournalFile();
}

void cleanUp()
{
    // The backups of a successful installation go; nothing is put back, whatever stands at an
    // entry's path now (a later step may have removed it on purpose). The file says so first,
    // so that a recovery after a kill in the middle only deletes the rest.
    journalFile.append(JournalFile::commitRecord());
    for (qsizetype i = journal.size() - 1; i >= 0; --i) {
        const JournalEntry &entry = journal.at(i);
        if (entry.kind == JournalKind::Moved)
            QFile::remove(entry.backupPath);
    }
    endJournalFile();
}
