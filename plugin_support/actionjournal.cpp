// The action journal of a loaded plug-in, its file, its undo walk and its end after a
// successful installation.

#include "actionjournal.h"

#include "hostcalls.h"
#include "pluginstate.h"
#include "safereplace.h"

#include <QDir>
#include <QFile>

namespace {
JournalState &state()
{
    return PluginState::current().journal;
}

// The journal ended well: its file has nothing left to say.
void endJournalFile()
{
    state().file.remove();
    state().fileHoldsUnreverted = false;
}

bool openJournalFile()
{
    JournalState &journal = state();
    if (journal.file.isOpen())
        return true;
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return false;
    const QString &pluginName = PluginState::current().name;
    const Platform::ProcessIdentity process = Platform::currentProcess();
    const QString path = temp + QLatin1Char('/') + JournalFile::fileName(process, pluginName);
    if (!journal.file.create(path, JournalFile::headerRecord(process, pluginName)))
        return false;
    if (journal.lastStep != 0 && !journal.file.append(JournalFile::stepRecord(journal.lastStep))) {
        journal.file.remove();
        return false;
    }
    return true;
}
} // namespace

ActionJournal &actionJournal()
{
    return state().entries;
}

void beginJournalStep()
{
    JournalState &journal = state();
    journal.lastStep = JournalFile::nextNumber();
    if (journal.file.isOpen())
        journal.file.append(JournalFile::stepRecord(journal.lastStep));
}

bool announceJournalEntry(JournalEntry &entry)
{
    entry.sequence = JournalFile::nextNumber();
    return openJournalFile() && state().file.append(JournalFile::entryRecord(entry));
}

bool announceJournalEntries(std::vector<JournalEntry *> &entries)
{
    QByteArray records;
    for (JournalEntry *entry : entries) {
        entry->sequence = JournalFile::nextNumber();
        records += JournalFile::entryRecord(*entry);
    }
    return openJournalFile() && state().file.append(records);
}

bool updateJournalEntry(const JournalEntry &entry)
{
    return state().file.append(JournalFile::entryRecord(entry));
}

void confirmJournalEntry(const JournalEntry &entry)
{
    state().entries.append(entry);
}

void withdrawJournalEntry(const JournalEntry &entry)
{
    state().file.append(JournalFile::doneRecord(entry.sequence));
}

bool makeAnnouncedBackup(const Platform::Directory &dir, const Platform::NativeString &name,
                         const Platform::Directory &temp, const QString &tempPath, JournalEntry &entry,
                         Platform::Backup &backup, Platform::FileError &error)
{
    backup = Platform::Backup{};
    backup.name = freshBackupName();
    entry.kind = JournalKind::Moved;
    entry.backupPath = tempPath + QLatin1Char('/') + fromNative(backup.name);
    if (!announceJournalEntry(entry)) {
        error = Platform::FileError{Platform::FileErrorCode::NotJournaled};
        return false;
    }
    if (!Platform::makeBackup(dir, name, temp, true, backup, error)) {
        withdrawJournalEntry(entry);
        return false;
    }
    // The same entry again, now with the backup's id: it takes the place of the first.
    entry.backupPath = tempPath + QLatin1Char('/') + fromNative(backup.name);
    entry.guard.backupId = backup.id;
    if (!updateJournalEntry(entry)) {
        Platform::FileError ignored;
        Platform::removeEntry(temp, backup.name, ignored);
        withdrawJournalEntry(entry);
        error = Platform::FileError{Platform::FileErrorCode::NotJournaled};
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
    JournalFile::Writer &journalFile = state().file;
    return !journalFile.isOpen() || journalFile.makeDurable();
}

bool makeBackupsDurable(bool someCopied)
{
    JournalFile::Writer &journalFile = state().file;
    if (!journalFile.isOpen())
        return true;
    return someCopied ? journalFile.makeDurable() : journalFile.makeRecordsDurable();
}

void undoJournal(LogCallback log, int failureStatus,
                 const std::function<QString(const JournalEntry &entry, bool reverted)> &lineFor)
{
    JournalState &state = ::state();
    const ActionJournal &journal = state.entries;
    const int total = int(journal.size());
    RevertContext context;
    bool someFailed = false;
    for (int i = total - 1; i >= 0; --i) {
        const JournalEntry &entry = journal.at(i);
        const bool reverted = revertJournalEntry(entry, context);
        if (reverted)
            state.file.append(JournalFile::doneRecord(entry.sequence));
        else
            someFailed = true;
        logLine(log, total, i, lineFor(entry, reverted), reverted ? LogStatus::Ordinary : failureStatus);
    }
    state.entries.clear();
    // What could not be put back stays in the file for a recovery; a journal whose every change
    // was reverted has nothing left to say.
    state.fileHoldsUnreverted = state.fileHoldsUnreverted || someFailed;
    if (!state.fileHoldsUnreverted)
        endJournalFile();
}

void commitJournal()
{
    JournalState &state = ::state();
    const ActionJournal &journal = state.entries;
    // The backups of a successful installation go; nothing is put back, whatever stands at an
    // entry's path now (a later step may have removed it on purpose). The file says so first,
    // so that a recovery after a kill in the middle only deletes the rest.
    state.file.append(JournalFile::commitRecord());
    for (qsizetype i = journal.size() - 1; i >= 0; --i) {
        const JournalEntry &entry = journal.at(i);
        if (entry.kind == JournalKind::Moved)
            QFile::remove(entry.backupPath);
    }
    endJournalFile();
}
