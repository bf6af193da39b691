// The action journal of a loaded plug-in, its file and directories, its undo walk and its end
// after a successful installation.

#include "actionjournal.h"
#include "hostenvironment.h"

#include "hostcalls.h"
#include "pluginstate.h"
#include "privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {
JournalState &state()
{
    return PluginState::current().journal;
}

// The directory the journal's own directory is made in: the one zelsetup names, or the
// temporary directory of another host.
QString stateRoot()
{
    const QString named = qEnvironmentVariable(stateDirectoryVariable);
    if (!named.isEmpty())
        return named;
    // Qt gives no temporary path for a TMPDIR that does not exist; the journal's line names it.
    const QString temp = QDir::tempPath();
    return temp.isEmpty() ? qEnvironmentVariable("TMPDIR") : temp;
}

// Makes a directory of this user's own, named from the template, in parent; a name that is taken
// leads to another one.
bool makePrivateDirectory(const Platform::Directory &parent, QLatin1String nameTemplate,
                          Platform::Directory &made, QString &name, Platform::FileError &error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = fromNative(Platform::generatedName(toNative(nameTemplate)));
        if (Platform::makePrivateDirectory(parent, toNative(name), made, error))
            return true;
        if (!error.alreadyExists())
            return false;
    }
    return false;
}

QString describe(const Platform::FileError &error)
{
    return QString::fromStdString(Platform::describeFileError(error));
}

bool openJournalFile()
{
    JournalState &journal = state();
    if (journal.file.isOpen())
        return true;
    const QString root = stateRoot();
    Platform::Directory rootDirectory;
    Platform::Directory made;
    Platform::FileError error;
    QString name;
    if (root.isEmpty() || !rootDirectory.open(toNative(root), error) ||
        !makePrivateDirectory(rootDirectory, JournalFile::directoryTemplate, made, name, error)) {
        journal.failure = QStringLiteral("'%1': %2")
                              .arg(root, root.isEmpty() ? QStringLiteral("none is set") : describe(error));
        return false;
    }
    const QString &pluginName = PluginState::current().name;
    const Platform::ProcessIdentity process = Platform::currentProcess();
    QString reason;
    const bool created =
        journal.file.create(made, JournalFile::fileName, JournalFile::headerRecord(process, pluginName),
                            reason) &&
        (journal.lastStep == 0 || journal.file.append(JournalFile::stepRecord(journal.lastStep)));
    if (!created) {
        journal.file.remove();
        const Platform::FileId id = made.id();
        made = {};
        Platform::removeDirectory(rootDirectory, toNative(name), id, error);
        journal.failure = QStringLiteral("'%1': %2")
                              .arg(root, reason.isEmpty() ? QStringLiteral("cannot be written") : reason);
        return false;
    }
    journal.directory = TempDirectory{std::move(made), root + QLatin1Char('/') + name};
    journal.failure.clear();
    return true;
}

bool appendRecords(const QByteArray &records)
{
    JournalState &journal = state();
    if (journal.file.append(records)) {
        journal.failure.clear();
        return true;
    }
    journal.failure =
        QStringLiteral("'%1': %2")
            .arg(journal.directory ? journal.directory->path : stateRoot(), journal.file.errorString());
    return false;
}

// The directory for backups beside the file system of dir, which holds the entry's path: made
// on first use and announced like a change, so that a recovery removes it. Nothing when it cannot
// be made.
const TempDirectory *backupDirectoryBeside(const Platform::Directory &dir, const QString &path)
{
    JournalState &journal = state();
    const auto known = journal.backupDirectories.find(dir.device());
    if (known != journal.backupDirectories.end())
        return &known->second.place;
    BackupDirectory made;
    const QString parentPath = QFileInfo(path).path();
    const Platform::NativeString name =
        Platform::generatedName(toNative(QStringLiteral(".zel-backup-XXXXXXXXXX")));
    made.entry = JournalEntry{QString(JournalKind::BackupDirectory),
                              parentPath + QLatin1Char('/') + fromNative(name), QString()};
    made.entry.guard.directoryId = dir.id();
    if (!announceJournalEntry(made.entry))
        return nullptr;
    Platform::FileError error;
    if (!Platform::makePrivateDirectory(dir, name, made.place.directory, error)) {
        withdrawJournalEntry(made.entry);
        return nullptr;
    }
    made.entry.guard.madeId = made.place.directory.id();
    made.place.path = made.entry.path;
    if (!updateJournalEntry(made.entry)) {
        const Platform::FileId id = made.place.directory.id();
        made.place.directory = {};
        Platform::removeDirectory(dir, name, id, error);
        withdrawJournalEntry(made.entry);
        return nullptr;
    }
    return &journal.backupDirectories.emplace(dir.device(), std::move(made)).first->second.place;
}

// The directories for backups go once their backups have: after an undo walk, whose backups are
// back in place, and after cleanUp. One that still holds a backup stays, with its entry.
bool removeBackupDirectories(RevertContext &context)
{
    JournalState &journal = state();
    bool removed = true;
    for (auto it = journal.backupDirectories.rbegin(); it != journal.backupDirectories.rend(); ++it) {
        BackupDirectory &backups = it->second;
        backups.place.directory = {};
        if (revertJournalEntry(backups.entry, context))
            journal.file.append(JournalFile::doneRecord(backups.entry.sequence));
        else
            removed = false;
    }
    journal.backupDirectories.clear();
    return removed;
}

// The journal ended well: its file has nothing left to say, and its directory goes with it.
void endJournalFile()
{
    JournalState &journal = state();
    journal.file.remove();
    journal.fileHoldsUnreverted = false;
    if (!journal.directory)
        return;
    const QString path = journal.directory->path;
    const Platform::FileId id = journal.directory->directory.id();
    journal.directory.reset();
    if (const std::optional<ParentDirectory> parent = openParent(path)) {
        Platform::FileError error;
        Platform::removeDirectory(parent->directory, parent->name, id, error);
    }
}

// The directory of ours that a backup path names, and the backup's name in it.
const Platform::Directory *backupPlace(const QString &backupPath, Platform::NativeString &name)
{
    JournalState &journal = state();
    const PathParts parts = splitPath(backupPath);
    name = toNative(parts.name);
    if (journal.directory && journal.directory->path == parts.directory)
        return &journal.directory->directory;
    for (const auto &[device, backups] : journal.backupDirectories) {
        if (backups.place.path == parts.directory)
            return &backups.place.directory;
    }
    return nullptr;
}

} // namespace

ActionJournal &actionJournal()
{
    return state().entries;
}

const TempDirectory *journalDirectory(bool create)
{
    JournalState &journal = state();
    if (create && !openJournalFile())
        return nullptr;
    return journal.directory ? &*journal.directory : nullptr;
}

QString journalFailure()
{
    return state().failure;
}

void beginJournalStep()
{
    JournalState &journal = state();
    journal.lastStep = JournalFile::nextNumber();
    if (journal.file.isOpen())
        appendRecords(JournalFile::stepRecord(journal.lastStep));
}

bool announceJournalEntry(JournalEntry &entry)
{
    entry.sequence = JournalFile::nextNumber();
    return openJournalFile() && appendRecords(JournalFile::entryRecord(entry));
}

bool announceJournalEntries(std::vector<JournalEntry *> &entries)
{
    QByteArray records;
    for (JournalEntry *entry : entries) {
        entry->sequence = JournalFile::nextNumber();
        records += JournalFile::entryRecord(*entry);
    }
    return openJournalFile() && appendRecords(records);
}

bool updateJournalEntry(const JournalEntry &entry)
{
    return appendRecords(JournalFile::entryRecord(entry));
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
                         JournalEntry &entry, Platform::Backup &backup, Platform::FileError &error)
{
    const TempDirectory *own = journalDirectory();
    if (!own)
        return false;
    // On another file system than the journal's, a second name of the file can only stand beside
    // it: that keeps the file itself, with all its names, which a copy could not.
    const TempDirectory *place = own;
    if (dir.device() != own->directory.device()) {
        if (const TempDirectory *beside = backupDirectoryBeside(dir, entry.path))
            place = beside;
    }
    backup = Platform::Backup{};
    backup.name = freshBackupName();
    entry.kind = JournalKind::Moved;
    entry.backupPath = place->path + QLatin1Char('/') + fromNative(backup.name);
    if (!announceJournalEntry(entry))
        return false;
    bool made = Platform::makeBackup(dir, name, place->directory, true, backup, error);
    if (!made && place != own) {
        // Not a second name after all (another mount of the file system): a copy of it.
        place = own;
        backup.name.clear();
        made = Platform::makeBackup(dir, name, place->directory, false, backup, error);
    }
    if (!made) {
        withdrawJournalEntry(entry);
        return false;
    }
    backup.directory = &place->directory;
    // The same entry again, now with the backup's id: it takes the place of the first.
    entry.backupPath = place->path + QLatin1Char('/') + fromNative(backup.name);
    entry.guard.backupId = backup.id;
    if (!updateJournalEntry(entry)) {
        withdrawBackup(entry, backup);
        return false;
    }
    return true;
}

void withdrawBackup(const JournalEntry &entry, const Platform::Backup &backup)
{
    Platform::FileError error;
    if (backup.directory)
        Platform::removeEntry(*backup.directory, backup.name, error);
    withdrawJournalEntry(entry);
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
    JournalState &journal = state();
    if (!journal.file.isOpen())
        return true;
    Platform::FileError error;
    for (const auto &[device, backups] : journal.backupDirectories)
        Platform::syncDirectory(backups.place.directory, error);
    return journal.file.makeDurable();
}

bool makeBackupsDurable(bool someCopied)
{
    JournalState &journal = state();
    if (!journal.file.isOpen())
        return true;
    // The second names made beside the files are the old files' only names once they are replaced.
    Platform::FileError error;
    for (const auto &[device, backups] : journal.backupDirectories) {
        if (!Platform::syncDirectory(backups.place.directory, error))
            return false;
    }
    return someCopied ? journal.file.makeDurable() : journal.file.makeRecordsDurable();
}

void undoJournal(LogCallback log, int failureStatus,
                 const std::function<QString(const JournalEntry &entry, bool reverted)> &lineFor)
{
    JournalState &state = ::state();
    const ActionJournal &journal = state.entries;
    const int total = int(journal.size());
    RevertContext context;
    if (state.file.isOpen())
        context.journal = &state.file;
    bool someFailed = false;
    for (int i = total - 1; i >= 0; --i) {
        const JournalEntry &entry = journal.at(i);
        const bool reverted = revertJournalEntry(entry, context);
        if (reverted) {
            state.file.append(JournalFile::doneRecord(entry.sequence));
        } else {
            // Why the change stays, for the host's list of what the roll-back left.
            state.file.append(JournalFile::failedRecord(entry.sequence, context.reason));
            someFailed = true;
        }
        logLine(log, total, i, lineFor(entry, reverted), reverted ? LogStatus::Ordinary : failureStatus);
    }
    state.entries.clear();
    someFailed = !removeBackupDirectories(context) || someFailed;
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
    // so that a recovery after a kill in the middle only deletes the rest. Backups stand in
    // directories of this user's alone, so they go without a look.
    state.file.append(JournalFile::commitRecord());
    for (qsizetype i = journal.size() - 1; i >= 0; --i) {
        const JournalEntry &entry = journal.at(i);
        if (entry.kind != JournalKind::Moved)
            continue;
        Platform::NativeString name;
        Platform::FileError error;
        if (const Platform::Directory *place = backupPlace(entry.backupPath, name))
            Platform::removeEntry(*place, name, error);
        else
            QFile::remove(entry.backupPath);
    }
    RevertContext context;
    removeBackupDirectories(context);
    endJournalFile();
}
