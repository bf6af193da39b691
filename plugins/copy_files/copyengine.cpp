// The copy engine: the pre-scan that counts what the copy pass will visit, and the copy
// pass itself, which walks the source tree post-order, creates missing target directories,
// copies the matching files with a backup of every replaced file and journals each change.
//
// The target is reached through open directories: below the step's target directory a symbolic
// link is followed only where nobody but root and the installing user can have put it or can
// swap it, so that no other user can redirect a write. A file's new contents are complete beside
// its name before they replace the old file in one step.

#include "copyfiles.h"

#include "actionjournal.h"
#include "filepreparer.h"
#include "hostcalls.h"
#include "safereplace.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QObject>
#include <QRegularExpression>

#include <map>
#include <optional>
#include <set>
#include <tuple>

using Platform::Directory;
using Platform::EntryType;
using Platform::FileError;
using Platform::FileId;
using Platform::NativeString;

namespace {

// The wait cursor of one pre-scan level; levels nest, each sets and restores it once. A
// host without a GUI application has no cursor to set. qGuiApp is no test for that: it casts
// whatever application there is, a QCoreApplication too.
bool hasGuiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

class WaitCursor
{
public:
    WaitCursor()
    {
        if (hasGuiApplication())
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (hasGuiApplication())
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// The source directories from the top of a walk down to the current one. A directory already
// on it is a link back up the tree; entering it again would never end.
using WalkPath = std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>;

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> key(const FileId &id)
{
    return {id.device, id.inode, id.generation};
}

// The file-name pattern of the step, matched as Qt's directory listing matches name filters:
// wildcards, whole names, letter case ignored.
class Pattern
{
public:
    explicit Pattern(const QString &pattern)
        : m_matchesAll(pattern == QLatin1String("*")),
          m_expression(QRegularExpression::wildcardToRegularExpression(pattern),
                       QRegularExpression::CaseInsensitiveOption)
    {
    }
    bool matches(const QString &name) const { return m_matchesAll || m_expression.match(name).hasMatch(); }

private:
    bool m_matchesAll;
    QRegularExpression m_expression;
};

struct SourceEntry
{
    NativeString name;
    QString text;      // the name as text; for a name that is not, with the bytes shown as \xNN
    bool named = true; // false: the name cannot be written as text, so no path reaches it
    FileId id;         // subdirectories: the directory, for the walk path
};

// One source directory as the pass sees it, as Qt lists files and directories without system
// entries. Files: every regular file that matches the pattern, and every symbolic link that leads
// to something other than a directory (a link to a FIFO or a device fails when copied, rather
// than vanish); a link whose target is gone is passed over, and so are the FIFOs, sockets and
// devices that stand in the directory themselves. Subdirectories: every directory, also one
// reached through a link. Hidden entries are left out.
struct SourceLevel
{
    bool exists = false;
    std::optional<FileError> unreadable; // it exists, but cannot be opened or listed
    FileId id;                           // of the directory, to tell a target that is the source itself
    std::vector<SourceEntry> files;
    std::vector<SourceEntry> subdirectories;
};

SourceLevel listSource(const QString &path, const Pattern &pattern)
{
    SourceLevel level;
    level.exists = QFileInfo(path).isDir();
    Directory directory;
    FileError error;
    std::vector<Platform::ListedEntry> entries;
    if (!level.exists)
        return level;
    if (!directory.open(toNative(path), error) || !Platform::listDirectory(directory, entries, error)) {
        level.unreadable = error;
        return level;
    }
    level.id = directory.id();
    for (Platform::ListedEntry &entry : entries) {
        const bool special = entry.type == EntryType::Other && !entry.isLink;
        if (entry.hidden || entry.type == EntryType::Missing || special)
            continue;
        const bool named = isRepresentable(entry.name);
        SourceEntry listed{entry.name, named ? fromNative(entry.name) : displayName(entry.name), named,
                           entry.id};
        if (entry.type == EntryType::Directory)
            level.subdirectories.push_back(std::move(listed));
        else if (pattern.matches(named ? listed.text : fromNative(entry.name)))
            level.files.push_back(std::move(listed));
    }
    return level;
}

QString childPath(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

void countLevel(int &directories, int &files, const QString &source, const Pattern &pattern, int options,
                WalkPath &walkPath, std::vector<UnnamableEntry> *unnamable)
{
    const WaitCursor waitCursor;
    const SourceLevel level = listSource(source, pattern);
    files += int(level.files.size());
    if (unnamable) {
        for (const SourceEntry &file : level.files) {
            if (!file.named)
                unnamable->push_back(UnnamableEntry{source, file.text, false});
        }
    }
    if (!(options & CopyOption::Recursive))
        return;
    for (const SourceEntry &subdirectory : level.subdirectories) {
        if (walkPath.count(key(subdirectory.id)))
            continue;
        ++directories;
        if (!subdirectory.named) {
            if (unnamable)
                unnamable->push_back(UnnamableEntry{source, subdirectory.text, true});
            continue;
        }
        walkPath.insert(key(subdirectory.id));
        countLevel(directories, files, childPath(source, subdirectory.text), pattern, options, walkPath,
                   unnamable);
        walkPath.erase(key(subdirectory.id));
    }
}

FileId idOfPath(const QString &path)
{
    Directory directory;
    FileError error;
    return directory.open(toNative(path), error) ? directory.id() : FileId{};
}

// What stays the same for every level of one copy pass, and the directories it keeps open.
struct CopyPass
{
    LogCallback log;
    MessageBoxCallback messageBox;
    int total;
    QString pattern;
    Pattern matcher;
    int options;
    QString targetTop; // the step's target directory, absolute

    Directory top = {};
    std::map<std::uint64_t, Directory> written = {}; // one directory per file system written to
    PreparationThreads threads{preparationWorkers()};
    // Without a flush of whole file systems every file and directory written is flushed on its own.
    bool syncEach = !Platform::canSyncFileSystem();

    bool has(int option) const { return (options & option) != 0; }
    void logLine(const QString &line, int status) const
    {
        ::logLine(log, total, copyFilesState().copyProgress, line, status);
    }

    void noteWritten(const Directory &directory)
    {
        if (written.count(directory.device()))
            return;
        Directory again;
        FileError error;
        if (again.openBelow(directory, Platform::thisDirectory, false, error))
            written.emplace(directory.device(), std::move(again));
    }

    // What a step wrote is on disk when it ends: one flush per file system, not one per file.
    // The journal file lives in the temporary directory, so its file system is flushed too, and
    // with it the journal.
    void flush()
    {
        FileError error;
        if (syncEach) {
            makeJournalDurable();
            return;
        }
        if (const TempDirectory *journal = journalDirectory(false))
            noteWritten(journal->directory);
        for (auto &[device, directory] : written)
            Platform::syncFileSystem(directory, error);
    }
};

// A target directory of the pass, named by its path below the step's target directory.
struct TargetLevel
{
    QString path;          // as the log lines name it: the step's target path joined with the names
    NativeString relative; // below the step's target directory; empty for that directory itself
};

TargetLevel childLevel(const TargetLevel &parent, const QString &name)
{
    const NativeString native = toNative(name);
    return TargetLevel{childPath(parent.path, name),
                       parent.relative.empty() ? native : parent.relative + Platform::nameSeparator + native};
}

// The level's target directory as its files get it: open, or why they cannot be written there.
struct OpenedTarget
{
    std::optional<Directory> directory;
    QString failure;
};

// Opens the level's directory; below the top only trusted symbolic links are followed.
OpenedTarget openTarget(CopyPass &pass, const TargetLevel &level)
{
    FileError error;
    if (!pass.top.isOpen() && !pass.top.open(toNative(pass.targetTop), error))
        return OpenedTarget{std::nullopt, fileErrorText(error)};
    Directory directory;
    Platform::RefusedLink refused;
    if (!directory.openBelowTrusted(pass.top, level.relative, refused, error))
        return OpenedTarget{std::nullopt, fileErrorText(error, refused, pass.targetTop)};
    return OpenedTarget{std::move(directory), QString()};
}

// The directories of absolutePath that do not exist yet, outermost first, and the deepest one that does.
QStringList missingDirectories(const QString &absolutePath, QString &existing)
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
    existing = path;
    return missing;
}

// The kinds as shared texts: a journal of many entries holds each kind once.
const QString &kindText(QLatin1String kind)
{
    static const QString moved(JournalKind::Moved);
    static const QString copied(JournalKind::Copied);
    static const QString mkpath(JournalKind::Mkpath);
    return kind == JournalKind::Moved ? moved : kind == JournalKind::Copied ? copied : mkpath;
}

// Creates one directory below parent, journals it, and opens it.
bool makeJournaledDirectory(CopyPass &pass, const Directory &parent, const QString &path,
                            const NativeString &name, Directory &made)
{
    JournalEntry entry{kindText(JournalKind::Mkpath), path, QString()};
    entry.guard.directoryId = parent.id();
    if (!announceJournalEntry(entry))
        return false;
    FileError error;
    if (!Platform::makeDirectory(parent, name, entry.guard.madeId, error)) {
        withdrawJournalEntry(entry);
        return false;
    }
    pass.noteWritten(parent);
    if (pass.syncEach)
        Platform::syncDirectory(parent, error);
    confirmJournalEntry(entry);
    return made.openBelow(parent, name, false, error);
}

// Creates the level's directory with its missing parents. Each directory that this creates
// gets an entry of its own, outermost first, so that a roll-back removes exactly these and no
// directory that was there before; that holds for the ones made before a creation failed, too.
bool createTargetDirectory(CopyPass &pass, const TargetLevel &level)
{
    FileError error;
    if (!pass.top.isOpen()) {
        QString existing;
        const QStringList missing = missingDirectories(pass.targetTop, existing);
        Directory current;
        if (!current.open(toNative(existing), error))
            return false;
        for (const QString &path : missing) {
            Directory next;
            if (!makeJournaledDirectory(pass, current, path, toNative(QFileInfo(path).fileName()), next))
                return false;
            current = std::move(next);
        }
        pass.top = std::move(current);
    }
    Directory current;
    if (!current.openBelow(pass.top, Platform::thisDirectory, false, error))
        return false;
    QString path = pass.targetTop;
    std::size_t start = 0;
    while (start < level.relative.size()) {
        const std::size_t slash =
            std::min(level.relative.find(Platform::nameSeparator, start), level.relative.size());
        const NativeString name = level.relative.substr(start, slash - start);
        start = slash + 1;
        path = childPath(path, fromNative(name));
        Directory next;
        Platform::RefusedLink refused;
        if (!next.openBelowTrusted(current, name, refused, error)) {
            if (!error.notFound() || !makeJournaledDirectory(pass, current, path, name, next))
                return false;
        }
        current = std::move(next);
    }
    return true;
}

// Why a pass stopped: the step's result and the text of its failure message.
struct CopyFailure
{
    int code;
    QString text;
};
using Stop = std::optional<CopyFailure>;

QString directoryNotCreatedLine(const QString &path)
{
    return QObject::tr("copy_file: Verzeichnis '%1' anlegen fehlgeschlagen").arg(path);
}

// A change that could not be written to the journal is not made, and no later one can be: the
// pass stops there, whatever "ignoreerr" says, and the line names the journal's place instead of
// blaming the target. Nothing when the journal is fine.
Stop journalStop(CopyPass &pass, int code)
{
    const QString failure = journalFailure();
    if (failure.isEmpty())
        return std::nullopt;
    const QString line = QObject::tr("copy_file: Das Journal kann nicht geschrieben werden: %1").arg(failure);
    pass.logLine(line, LogStatus::Failure);
    return CopyFailure{code, line + QLatin1Char(' ')};
}

enum class TargetDirectory { Ready, Skipped, Failed };

TargetDirectory prepareTargetDirectory(CopyPass &pass, const TargetLevel &level, bool targetExisted,
                                       bool noFiles)
{
    const QString path = QDir(level.path).absolutePath();
    if (targetExisted) {
        pass.logLine(QObject::tr("copy_file: Verzeichnis '%1' vorhanden").arg(path), LogStatus::Ordinary);
        return TargetDirectory::Ready;
    }
    if (noFiles && pass.has(CopyOption::NoEmptyDir)) {
        pass.logLine(QObject::tr("copy_file: Verzeichnis '%1' anlegen übersprungen, keine Dateien").arg(path),
                     LogStatus::Ordinary);
        return TargetDirectory::Skipped;
    }
    if (createTargetDirectory(pass, level)) {
        pass.logLine(QObject::tr("copy_file: Verzeichnis '%1' erstellt").arg(path), LogStatus::Ordinary);
        return TargetDirectory::Ready;
    }
    if (!journalFailure().isEmpty())
        return TargetDirectory::Failed;
    pass.logLine(directoryNotCreatedLine(path), LogStatus::Failure);
    return TargetDirectory::Failed;
}

bool matchesEverything(const QString &pattern)
{
    return pattern == QLatin1String("*") || pattern == QLatin1String("*.*");
}

// Whether the file step writes over (or to) the target file, asking the user where told to.
bool shouldWrite(CopyPass &pass, bool targetExists, const QString &path, bool &asked)
{
    asked = false;
    switch (decideOverwrite(targetExists, pass.has(CopyOption::Leave), pass.has(CopyOption::Ask),
                            copyFilesState().overwriteForAll)) {
    case OverwriteDecision::Write:
        return true;
    case OverwriteDecision::Skip:
        return false;
    case OverwriteDecision::Ask:
        asked = true;
        return askOverwrite(pass.messageBox, QObject::tr("Datei '%1' schon vorhanden.").arg(path),
                            QObject::tr("Soll Datei '%1' überschrieben werden?").arg(path),
                            copyFilesState().overwriteForAll);
    }
    return false;
}

QString fileLine(const QString &targetFilePath, const QString &outcome)
{
    return QObject::tr("copy_file: Datei '%1' %2 ").arg(targetFilePath, outcome);
}

enum class Written { Yes, No, AppearedMeanwhile };

// The backup of a file that the level will likely replace, made before the level's
// replacements: named in the journal file, and on the disk with the others of its batch before
// the first of them is replaced.
struct BackupAhead
{
    bool made = false;
    Platform::Backup backup;
    JournalEntry entry;
};

// The records of new files, announced a batch at a time in one write: the files that the workers
// have prepared for names where nothing stood, each announced before its name is made, as one
// record each would cost as much again as making the name.
class CopiesAhead
{
public:
    CopiesAhead(const Directory *directory, const SourceLevel &level, const TargetLevel &target,
                FilePreparer &preparer)
        : m_directory(directory), m_level(level), m_target(target), m_preparer(preparer),
          m_entries(level.files.size()), m_announced(level.files.size(), false)
    {
    }
    ~CopiesAhead()
    {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            discard(i);
    }

    // Announces entry, the new file of job index, unless it was announced ahead (then entry
    // becomes that record), together with the next files ready for a free name.
    bool announce(std::size_t index, JournalEntry &entry)
    {
        if (m_announced[index]) {
            m_announced[index] = false;
            entry = m_entries[index];
            return true;
        }
        std::vector<JournalEntry *> batch{&entry};
        const std::size_t end = std::min(m_level.files.size(), index + 1 + batchSize);
        for (std::size_t i = index + 1; m_directory && i < end; ++i) {
            if (m_announced[i] || !m_level.files[i].named)
                continue;
            const std::optional<Platform::FileId> id = m_preparer.readyForFreeName(i);
            if (!id)
                continue;
            m_entries[i] =
                JournalEntry{entry.kind, childPath(m_target.path, m_level.files[i].text), QString()};
            m_entries[i].guard.directoryId = m_directory->id();
            m_entries[i].guard.madeId = *id;
            batch.push_back(&m_entries[i]);
        }
        if (!announceJournalEntries(batch))
            return false;
        for (std::size_t i = 1; i < batch.size(); ++i)
            m_announced[std::size_t(batch[i] - m_entries.data())] = true;
        return true;
    }

    // Withdraws the record announced ahead for job index, where its name was never made.
    void discard(std::size_t index)
    {
        if (!m_announced[index])
            return;
        m_announced[index] = false;
        withdrawJournalEntry(m_entries[index]);
    }

private:
    static constexpr std::size_t batchSize = 32;

    const Directory *m_directory;
    const SourceLevel &m_level;
    const TargetLevel &m_target;
    FilePreparer &m_preparer;
    std::vector<JournalEntry> m_entries;
    std::vector<bool> m_announced;
};

// The backups ahead of one level, a batch of files at a time: each batch is made, flushed once
// and only then replaced file by file, as the pass gets there. What the pass does not replace
// after all (skipped, failed, changed meanwhile) loses its backup again.
class BackupsAhead
{
public:
    BackupsAhead(CopyPass &pass, const Directory *directory, const SourceLevel &level,
                 const TargetLevel &target, bool targetIsNew)
        : m_pass(pass), m_directory(directory), m_level(level), m_target(target),
          m_active(directory && !targetIsNew && !pass.has(CopyOption::Leave)), m_ahead(level.files.size())
    {
    }
    ~BackupsAhead()
    {
        for (std::size_t i = 0; i < m_ahead.size(); ++i)
            discard(i);
    }

    // The backup made ahead for file index, making its batch first where needed.
    BackupAhead &at(std::size_t index)
    {
        if (m_active && index >= m_end)
            makeBatch(index);
        return m_ahead[index];
    }

    // Removes the backup of file index unless its replacement took it.
    void discard(std::size_t index)
    {
        BackupAhead &ahead = m_ahead[index];
        if (!ahead.made)
            return;
        ahead.made = false;
        withdrawBackup(ahead.entry, ahead.backup);
    }

private:
    static constexpr std::size_t batchSize = 256;

    void makeBatch(std::size_t first)
    {
        m_end = std::min(m_level.files.size(), first + batchSize);
        bool someCopied = false;
        bool any = false;
        for (std::size_t i = first; i < m_end; ++i) {
            const SourceEntry &file = m_level.files[i];
            Platform::EntryInfo before;
            FileError error;
            if (!file.named || !Platform::entryInfo(*m_directory, file.name, false, before, error) ||
                (before.type != EntryType::File && before.type != EntryType::SymbolicLink))
                continue;
            BackupAhead &ahead = m_ahead[i];
            ahead.entry = JournalEntry{QString(), childPath(m_target.path, file.text), QString()};
            ahead.entry.guard.directoryId = m_directory->id();
            ahead.entry.guard.replacedId = before.id;
            if (!makeAnnouncedBackup(*m_directory, file.name, ahead.entry, ahead.backup, error)) {
                // The journal itself cannot be had: no backup ahead will be made.
                if (!journalFailure().isEmpty())
                    break;
                continue;
            }
            if (m_pass.syncEach && !ahead.backup.linked)
                Platform::syncEntry(*ahead.backup.directory, ahead.backup.name, error);
            ahead.made = true;
            any = true;
            someCopied = someCopied || !ahead.backup.linked;
        }
        if (any)
            makeBackupsDurable(someCopied && !m_pass.syncEach);
    }

    CopyPass &m_pass;
    const Directory *m_directory;
    const SourceLevel &m_level;
    const TargetLevel &m_target;
    const bool m_active;
    std::vector<BackupAhead> m_ahead;
    std::size_t m_end = 0;
};

// Puts the prepared contents at name in target, where before is what stands there: a file is
// backed up and then replaced in one step; nothing standing there, the new file appears in one
// step. A failure leaves the target as it was and no backup behind, and error says why.
// AppearedMeanwhile: nothing stood there when a worker looked, but something does now, and the
// prepared file is still there.
Written writeFile(CopyPass &pass, const Directory &target, PreparedSource &source, const NativeString &name,
                  const QString &targetFilePath, const Platform::EntryInfo &before, BackupAhead &ahead,
                  CopiesAhead &copies, std::size_t index, FileError &error)
{
    if (before.type == EntryType::Directory) {
        error = FileError::own(Platform::FileErrorCode::NotRegularFile);
        return Written::No;
    }
    if (!source.prepared) {
        error = source.error;
        return Written::No;
    }
    Platform::PreparedFile &prepared = source.file;
    pass.noteWritten(target);

    JournalEntry entry{kindText(JournalKind::Copied), targetFilePath, QString()};
    entry.guard.directoryId = target.id();
    entry.guard.madeId = prepared.id();
    if (before.type == EntryType::Missing) {
        // A journal that cannot be written says so itself (journalStop).
        if (!copies.announce(index, entry))
            return Written::No;
        if (!prepared.link(name, error)) {
            withdrawJournalEntry(entry);
            return source.targetSeenMissing && error.alreadyExists() ? Written::AppearedMeanwhile
                                                                     : Written::No;
        }
        confirmJournalEntry(entry);
        return Written::Yes;
    }

    Platform::Backup backup;
    entry.guard.replacedId = before.id;
    if (ahead.made && ahead.entry.guard.replacedId == before.id) {
        // Its backup is on the disk already; the record learns what replaces the file.
        ahead.made = false;
        backup = ahead.backup;
        const Platform::FileId made = entry.guard.madeId;
        entry = ahead.entry;
        entry.guard.madeId = made;
        updateJournalEntry(entry);
    } else {
        if (!makeAnnouncedBackup(target, name, entry, backup, error))
            return Written::No;
        if (pass.syncEach && !backup.linked && !Platform::syncEntry(*backup.directory, backup.name, error)) {
            withdrawBackup(entry, backup);
            return Written::No;
        }
        // A file that was not there, or another one, when the batch was backed up.
        makeBackupsDurable(!backup.linked && !pass.syncEach);
    }
    if (!prepared.replace(name, error)) {
        withdrawBackup(entry, backup);
        return Written::No;
    }
    entry.kind = kindText(JournalKind::Moved);
    confirmJournalEntry(entry);
    return Written::Yes;
}

// Copies listed file index, whose new contents the preparer has; a failure when the pass has to
// stop. Without a target directory (null) the file fails for the reason unwritable.
Stop copyFileStep(CopyPass &pass, const Directory *target, const QString &unwritable, FilePreparer &preparer,
                  BackupsAhead &backups, CopiesAhead &copies, std::size_t index, const SourceEntry &file,
                  const QString &targetPath)
{
    const QString targetFilePath = childPath(targetPath, file.text);
    const bool reachable = target && file.named;
    PreparedSource source = reachable ? preparer.take(index) : PreparedSource();
    Written written = Written::No;
    FileError error = file.named ? FileError() : FileError::own(Platform::FileErrorCode::NameNotText);
    for (;;) {
        // Nothing there when the worker looked: the name is made only if it is still free.
        Platform::EntryInfo before;
        bool known = source.targetSeenMissing;
        if (reachable && !known)
            known = Platform::entryInfo(*target, file.name, false, before, error);

        bool asked = false;
        if (!shouldWrite(pass, known && before.type != EntryType::Missing, targetFilePath, asked)) {
            pass.logLine(fileLine(targetFilePath, QObject::tr("übersprungen")), LogStatus::Ordinary);
            return std::nullopt;
        }
        // An answer may take a while; what stands there is looked at again once it is given.
        if (reachable && asked)
            known = Platform::entryInfo(*target, file.name, false, before, error);
        if (!reachable || !known)
            break;
        if (!source.attempted)
            source = preparer.prepareNow(index);
        // A record announced ahead goes before anything else is made for the file.
        if (before.type != EntryType::Missing || !source.targetSeenMissing)
            copies.discard(index);
        written = writeFile(pass, *target, source, file.name, targetFilePath, before, backups.at(index),
                            copies, index, error);
        if (written != Written::AppearedMeanwhile)
            break;
        source.targetSeenMissing = false;
    }
    ++copyFilesState().copyProgress;

    if (written == Written::Yes) {
        pass.logLine(fileLine(targetFilePath, QObject::tr("geschrieben")), LogStatus::Ordinary);
        return std::nullopt;
    }

    if (const Stop stop = journalStop(pass, ResultCode::TargetNotWritten))
        return stop;
    const QString reason = target ? fileErrorText(error) : unwritable;
    pass.logLine(fileLine(targetFilePath, QObject::tr("schreiben fehlgeschlagen") + reason),
                 LogStatus::Failure);
    if (pass.has(CopyOption::IgnoreErrors))
        return std::nullopt;
    return CopyFailure{
        ResultCode::TargetNotWritten,
        QObject::tr("Zieldatei \n'%1'\n konnte nicht geschrieben werden. ").arg(targetFilePath) + reason};
}

// The files of one level, in list order, their new contents prepared ahead. Without a directory
// (null) every file fails for the reason unwritable.
Stop copyFiles(CopyPass &pass, const Directory *directory, const QString &unwritable, const QString &source,
               const SourceLevel &level, const TargetLevel &target, bool targetIsNew)
{
    std::vector<PreparationJob> jobs;
    jobs.reserve(level.files.size());
    for (const SourceEntry &file : level.files)
        jobs.push_back(PreparationJob{file.named ? toNative(childPath(source, file.text)) : NativeString(),
                                      file.name, directory && file.named});
    FilePreparer preparer(directory, std::move(jobs), pass.threads,
                          PreparationOptions{pass.has(CopyOption::Leave), pass.syncEach, targetIsNew});
    BackupsAhead backups(pass, directory, level, target, targetIsNew);
    CopiesAhead copies(directory, level, target, preparer);
    for (std::size_t i = 0; i < level.files.size(); ++i) {
        const Stop stop = copyFileStep(pass, directory, unwritable, preparer, backups, copies, i,
                                       level.files[i], target.path);
        backups.discard(i);
        copies.discard(i);
        preparer.release(i);
        if (stop)
            return stop;
    }
    return std::nullopt;
}

Stop copyLevel(CopyPass &pass, const QString &source, const TargetLevel &target, WalkPath &walkPath);

// Post-order: every subtree is done before its parent's own target directory and files.
Stop copySubdirectories(CopyPass &pass, const QString &source, const SourceLevel &level,
                        const TargetLevel &target, WalkPath &walkPath)
{
    for (const SourceEntry &subdirectory : level.subdirectories) {
        if (walkPath.count(key(subdirectory.id)) || !subdirectory.named)
            continue;
        walkPath.insert(key(subdirectory.id));
        const Stop stop = copyLevel(pass, childPath(source, subdirectory.text),
                                    childLevel(target, subdirectory.text), walkPath);
        walkPath.erase(key(subdirectory.id));
        if (stop)
            return stop;
    }
    return std::nullopt;
}

Stop copyLevel(CopyPass &pass, const QString &source, const TargetLevel &target, WalkPath &walkPath)
{
    const SourceLevel level = listSource(source, pass.matcher);
    if (!level.exists) {
        const QString path = QDir(source).absolutePath();
        pass.logLine(QObject::tr("copy_file: Quellverzeichnis '%1' nicht vorhanden").arg(path),
                     LogStatus::Failure);
        return CopyFailure{ResultCode::SourceDirectoryMissing,
                           QObject::tr("Quellverzeichnis \n'%1'\n konnte nicht gefunden werden. ").arg(path)};
    }
    // What is not listed would not be copied; the step must not pass for done.
    if (level.unreadable) {
        const QString path = QDir(source).absolutePath();
        const QString reason = fileErrorText(*level.unreadable);
        pass.logLine(QObject::tr("copy_file: Quellverzeichnis '%1' nicht lesbar: %2").arg(path, reason),
                     LogStatus::Failure);
        return CopyFailure{
            ResultCode::SourceDirectoryMissing,
            QObject::tr("Quellverzeichnis \n'%1'\n konnte nicht gelesen werden: %2 ").arg(path, reason)};
    }

    if (pass.has(CopyOption::Recursive)) {
        if (const Stop stop = copySubdirectories(pass, source, level, target, walkPath))
            return stop;
    }

    const bool targetExisted = QFileInfo(target.path).isDir();
    ++copyFilesState().copyProgress;

    switch (prepareTargetDirectory(pass, target, targetExisted, level.files.empty())) {
    case TargetDirectory::Skipped:
        return std::nullopt;
    case TargetDirectory::Failed:
        if (const Stop stop = journalStop(pass, ResultCode::DirectoryNotCreated))
            return stop;
        return CopyFailure{ResultCode::DirectoryNotCreated,
                           directoryNotCreatedLine(QDir(target.path).absolutePath()) + QLatin1Char(' ')};
    case TargetDirectory::Ready:
        break;
    }

    if (level.files.empty() && !matchesEverything(pass.pattern))
        return CopyFailure{ResultCode::SourceNotFound,
                           QObject::tr("Quelldatei \n'%1'\n konnte nicht gefunden werden. ")
                               .arg(QDir(source).absolutePath() + QLatin1Char('/') + pass.pattern)};

    // A directory reached only through a link that cannot be trusted gets no files; nor does the
    // source directory itself, reached by the same path or another: each file would take its own
    // place, and what a link there leads to would replace the link.
    OpenedTarget opened = openTarget(pass, target);
    if (opened.directory && opened.directory->id() == level.id) {
        opened.directory.reset();
        opened.failure = fileErrorText(FileError::own(Platform::FileErrorCode::SameFile));
    }
    const std::optional<Directory> &directory = opened.directory;
    const Stop stop = copyFiles(pass, directory ? &*directory : nullptr, opened.failure, source, level,
                                target, !targetExisted);
    FileError error;
    if (directory && pass.syncEach)
        Platform::syncDirectory(*directory, error);
    return stop;
}

} // namespace

void countCopyEntries(int &directories, int &files, const QDir &source, const QString &pattern, int options,
                      std::vector<UnnamableEntry> *unnamable)
{
    WalkPath walkPath;
    const QString path = source.absolutePath();
    walkPath.insert(key(idOfPath(path)));
    countLevel(directories, files, path, Pattern(pattern), options, walkPath, unnamable);
}

int copyDirectory(LogCallback log, MessageBoxCallback messageBox, int total, const QDir &source,
                  const QString &pattern, const QString &targetPath, int options, QString &errorText)
{
    CopyPass pass{
        log, messageBox, total, pattern, Pattern(pattern), options, QDir(targetPath).absolutePath()};
    // Room for every entry the pass can add, at once: grown as it goes, a journal of 100,000
    // entries would be copied again and again and held twice at each growth. That is one entry
    // per counted directory and file, and the missing parents of the target, one per name.
    const qsizetype parents = pass.targetTop.count(QLatin1Char('/')) + 1;
    actionJournal().reserve(actionJournal().size() + total + parents);
    WalkPath walkPath;
    const QString path = source.absolutePath();
    walkPath.insert(key(idOfPath(path)));
    const Stop stop = copyLevel(pass, path, TargetLevel{targetPath, NativeString()}, walkPath);
    pass.flush();
    if (!stop)
        return ResultCode::Success;
    errorText = stop->text;
    return stop->code;
}
