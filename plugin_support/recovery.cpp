// The host's side of the journals: run records and their lock, and the recovery of interrupted
// installations from the journals they left in the state directory.

#include "recovery.h"

#include "installationrecord.h"
#include "privatefiles.h"
#include "safereplace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace Recovery {

namespace {

using Platform::EntryType;
using Platform::FileError;

QString reasonOf(const FileError &error)
{
    return QString::fromStdString(Platform::describeFileError(error));
}

QString joined(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

// The names in the state directory that start with prefix, of the type wanted.
QStringList namesIn(const Platform::Directory &directory, QLatin1String prefix, EntryType type)
{
    std::vector<Platform::ListedEntry> entries;
    FileError error;
    QStringList names;
    if (!Platform::listDirectory(directory, entries, error))
        return names;
    for (const Platform::ListedEntry &entry : entries) {
        if (!isRepresentable(entry.name))
            continue;
        const QString name = fromNative(entry.name);
        // A link is listed with what it leads to; it is refused when opened.
        if (name.startsWith(prefix) && (entry.type == type || entry.isLink))
            names.append(name);
    }
    names.sort();
    return names;
}

// Reads a journal or run record from the open descriptor, which stays open.
template <typename Contents>
bool readDescriptor(int descriptor, Contents &contents, QString &error, qint64 &wholeSize)
{
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(0)) {
        error = file.errorString();
        return false;
    }
    return JournalFile::read(file, contents, error, &wholeSize);
}

// Whether the path inner is outer or lies below it.
bool isInside(const QString &inner, const QString &outer)
{
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return inner.compare(outer, fileNameCase) == 0 || inner.startsWith(prefix, fileNameCase);
}

// Whether one of two directories is the other or lies inside it.
bool overlap(const QString &a, const QString &b)
{
    return isInside(a, b) || isInside(b, a);
}

// A run record as findInterrupted and RunRecord::start see it.
struct RunSeen
{
    QString name;
    JournalFile::RunContents contents;
    bool live = false;
    bool readable = false;
};

QList<RunSeen> runRecords(const StateDirectory &state, QList<SkippedJournal> *damaged)
{
    QList<RunSeen> runs;
    for (const QString &name : namesIn(state.directory, JournalFile::runPrefix, EntryType::File)) {
        FileError error;
        const int fd = Platform::openPrivateFile(state.directory, toNative(name), error);
        if (fd < 0) {
            if (damaged)
                damaged->append({joined(state.path, name), reasonOf(error)});
            continue;
        }
        RunSeen run{name, {}, Platform::lockFile(fd, false, error) == Platform::LockResult::Busy, false};
        QString reason;
        qint64 wholeSize = 0;
        run.readable = readDescriptor(fd, run.contents, reason, wholeSize);
        Platform::closePrivateFile(fd);
        if (!run.readable && !run.live && damaged)
            damaged->append({joined(state.path, name), reason});
        runs.append(run);
    }
    return runs;
}

// Everything of a journal's private directory goes: what a stopped step left in it (a spare
// backup) is this user's own, and the journal has nothing left to say.
void clearJournal(const StateDirectory &state, PluginJournal &journal)
{
    std::vector<Platform::ListedEntry> entries;
    FileError error;
    if (Platform::listDirectory(journal.directory, entries, error)) {
        for (const Platform::ListedEntry &entry : entries) {
            if (entry.name != toNative(JournalFile::fileName) &&
                (entry.isLink || entry.type == EntryType::File || entry.type == EntryType::Other))
                Platform::removeEntry(journal.directory, entry.name, error);
        }
    }
    if (journal.file)
        journal.file->remove();
    const Platform::FileId id = journal.directory.id();
    journal.directory = {};
    const QString name = journal.directoryPath.mid(state.path.size() + 1);
    Platform::removeDirectory(state.directory, toNative(name), id, error);
}

// What a committed run keeps under an entry's backup path goes, if it is still what the entry
// names: a replaced file's backup (one whose id was not written yet is a spare in a directory of
// this user's alone), or what an uninstall took away, a file or an empty directory.
bool removeBackup(const JournalEntry &entry, RevertContext &context)
{
    FileError error;
    const std::optional<ParentDirectory> parent = openParent(entry.backupPath, error);
    if (!parent) {
        context.reason = reasonOf(error);
        return error.notFound();
    }
    const auto &[directory, name] = *parent;
    Platform::EntryInfo info;
    if (!Platform::entryInfo(directory, name, false, info, error) || info.type == EntryType::Missing)
        return true;
    const Platform::FileId &id = entry.guard.backupId;
    const bool removed = info.type == EntryType::Directory && entry.kind == JournalKind::Removed
                             ? Platform::removeDirectory(directory, name, id, error)
                         : id.isValid() ? Platform::removeFile(directory, name, id, error)
                                        : Platform::removeEntry(directory, name, error);
    if (!removed)
        context.reason = reasonOf(error);
    return removed;
}

// The records of a run that has ended have nothing left to say.
void removeRunRecords(const StateDirectory &state, const Platform::ProcessIdentity &process)
{
    for (const RunSeen &run : runRecords(state, nullptr)) {
        FileError error;
        if (!run.live && run.readable && run.contents.process == process)
            Platform::removeEntry(state.directory, toNative(run.name), error);
    }
}

bool finishCommitted(const JournalEntry &entry, RevertContext &context)
{
    if (entry.kind == JournalKind::Moved || entry.kind == JournalKind::Removed)
        return removeBackup(entry, context);
    if (entry.kind == JournalKind::BackupDirectory)
        return revertJournalEntry(entry, context, RevertMode::Recover);
    return true;
}

enum class Opened { Journal, Busy, Gone, Damaged };

// Opens and locks the journal of the private directory name, and reads it.
Opened openJournal(const StateDirectory &state, const QString &name, PluginJournal &journal, QString &reason)
{
    journal.directoryPath = joined(state.path, name);
    FileError error;
    if (!Platform::openPrivateDirectory(state.directory, toNative(name), journal.directory, error)) {
        reason = reasonOf(error);
        return Opened::Damaged;
    }
    const int fd = Platform::openPrivateFile(journal.directory, toNative(JournalFile::fileName), error);
    if (fd < 0) {
        // Stopped between making the directory and its journal: nothing was changed.
        if (error.notFound())
            return Opened::Gone;
        reason = reasonOf(error);
        return Opened::Damaged;
    }
    const Platform::LockResult lock = Platform::lockFile(fd, false, error);
    qint64 wholeSize = 0;
    const bool read = readDescriptor(fd, journal.contents, reason, wholeSize);
    if (lock != Platform::LockResult::Taken) {
        Platform::closePrivateFile(fd);
        if (lock == Platform::LockResult::Busy)
            return read ? Opened::Busy : Opened::Damaged;
        reason = reasonOf(error);
        return Opened::Damaged;
    }
    if (!read) {
        // Stopped before the header was written: nothing was changed yet. Anything else is left
        // exactly as it is.
        std::uint64_t size = 0;
        const bool empty = Platform::fileSize(fd, size, error) && size == 0;
        if (empty) {
            journal.file = std::make_unique<JournalFile::Writer>();
            if (journal.file->adopt(fd, journal.directory, JournalFile::fileName, 0))
                return Opened::Gone;
        } else {
            Platform::closePrivateFile(fd);
        }
        return Opened::Damaged;
    }
    journal.file = std::make_unique<JournalFile::Writer>();
    if (!journal.file->adopt(fd, journal.directory, JournalFile::fileName, wholeSize)) {
        reason = journal.file->errorString();
        return Opened::Damaged;
    }
    return Opened::Journal;
}

} // namespace

bool Installation::committed() const
{
    return succeeded || std::any_of(journals.begin(), journals.end(),
                                    [](const PluginJournal &journal) { return journal.contents.committed; });
}

QStringList Installation::notUndoable() const
{
    return committed() ? QStringList() : unjournaled;
}

QString Installation::id() const
{
    return installationId(process);
}

QString installationId(const Platform::ProcessIdentity &process)
{
    const QByteArray identity = QByteArray::number(qulonglong(process.pid)) + ' ' +
                                QByteArray::number(qulonglong(process.startTime)) + ' ' +
                                QByteArray::fromStdString(process.boot);
    return QString::fromLatin1(
        QCryptographicHash::hash(identity, QCryptographicHash::Sha256).left(4).toHex());
}

int Installation::pendingCount() const
{
    int count = 0;
    for (const PluginJournal &journal : journals)
        count += int(journal.contents.pending.size());
    return count;
}

bool touches(const QList<JournalEntry> &changes, const QString &directory)
{
    return std::any_of(changes.begin(), changes.end(), [&](const JournalEntry &entry) {
        return isInside(QDir::cleanPath(entry.path), directory);
    });
}

bool Installation::touches(const QString &directory) const
{
    // What a plug-in without a journal changed is known only by the target it was given.
    if (!notUndoable().isEmpty() && !target.isEmpty() && overlap(QDir::cleanPath(target), directory))
        return true;
    return std::any_of(journals.begin(), journals.end(), [&](const PluginJournal &journal) {
        return Recovery::touches(journal.contents.pending, directory);
    });
}

std::int64_t Installation::createdAt() const
{
    std::int64_t newest = startedAt;
    for (const PluginJournal &journal : journals)
        newest = std::max(newest, journal.contents.createdAt);
    return newest;
}

Interrupted findInterrupted(const StateDirectory &state)
{
    Interrupted found;
    const QList<RunSeen> runs = runRecords(state, &found.damaged);
    // The plug-ins that kept a journal, by process: a setup author's own may keep one too.
    std::vector<std::pair<Platform::ProcessIdentity, QString>> journaled;
    for (const QString &name : namesIn(state.directory, JournalFile::directoryPrefix, EntryType::Directory)) {
        PluginJournal journal;
        QString reason;
        const Opened opened = openJournal(state, name, journal, reason);
        if (opened == Opened::Journal || opened == Opened::Busy)
            journaled.emplace_back(journal.contents.process, journal.contents.plugin);
        switch (opened) {
        case Opened::Damaged:
            found.damaged.append({joined(journal.directoryPath, JournalFile::fileName), reason});
            continue;
        case Opened::Busy:
            found.inProgress.append(journal.contents);
            continue;
        case Opened::Gone:
            clearJournal(state, journal);
            continue;
        case Opened::Journal:
            break;
        }
        // Everything it announced was withdrawn or reverted: nothing is left to undo.
        if (journal.contents.pending.isEmpty()) {
            clearJournal(state, journal);
            continue;
        }
        auto run = std::find_if(found.installations.begin(), found.installations.end(),
                                [&](const Installation &i) { return i.process == journal.contents.process; });
        if (run == found.installations.end()) {
            found.installations.push_back(Installation{journal.contents.process, {}});
            run = found.installations.end() - 1;
        }
        run->journals.push_back(std::move(journal));
    }
    // A run that has ended and ran a plug-in without a journal is an interrupted installation
    // even with no journal left: what that plug-in did stays, and its record says so.
    for (const RunSeen &run : runs) {
        if (run.live || !run.readable)
            continue;
        auto installation =
            std::find_if(found.installations.begin(), found.installations.end(),
                         [&](const Installation &i) { return i.process == run.contents.process; });
        QStringList unjournaled = run.contents.unjournaled;
        unjournaled.removeIf([&](const QString &plugin) {
            return std::find(journaled.begin(), journaled.end(), std::pair(run.contents.process, plugin)) !=
                   journaled.end();
        });
        if (installation == found.installations.end()) {
            if (run.contents.succeeded || unjournaled.isEmpty())
                continue;
            found.installations.push_back(Installation{run.contents.process, {}});
            installation = found.installations.end() - 1;
        }
        installation->target = run.contents.target;
        installation->unjournaled = unjournaled;
        installation->startedAt = run.contents.createdAt;
    }
    for (Installation &installation : found.installations) {
        // The record of an installation is written before anything else says that it succeeded.
        installation.succeeded = std::any_of(runs.begin(), runs.end(),
                                             [&](const RunSeen &run) {
                                                 return run.readable &&
                                                        run.contents.process == installation.process &&
                                                        run.contents.succeeded;
                                             }) ||
                                 InstallationRecords::namesRun(state, installation.process);
        std::sort(installation.journals.begin(), installation.journals.end(),
                  [](const PluginJournal &a, const PluginJournal &b) {
                      return a.contents.lastStep > b.contents.lastStep;
                  });
    }
    std::sort(found.installations.begin(), found.installations.end(),
              [](const Installation &a, const Installation &b) { return a.createdAt() > b.createdAt(); });
    // The record of a run that has ended and left no journal has nothing left to say.
    for (const RunSeen &run : runs) {
        const bool journalsLeft =
            std::any_of(found.installations.begin(), found.installations.end(),
                        [&](const Installation &i) { return i.process == run.contents.process; }) ||
            std::any_of(found.inProgress.begin(), found.inProgress.end(),
                        [&](const JournalFile::Contents &c) { return c.process == run.contents.process; });
        FileError error;
        if (!run.live && run.readable && !journalsLeft)
            Platform::removeEntry(state.directory, toNative(run.name), error);
    }
    return found;
}

bool recover(const StateDirectory &state, Installation &installation,
             const std::function<void(const QString &plugin, const JournalEntry &entry, bool reverted,
                                      const QString &reason)> &report)
{
    const bool committed = installation.committed();
    bool complete = true;
    for (PluginJournal &journal : installation.journals) {
        RevertContext context;
        context.journal = journal.file.get();
        context.restoring = &journal.contents.restoring;
        bool everyEntry = true;
        const QList<JournalEntry> &pending = journal.contents.pending;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            const bool reverted = committed ? finishCommitted(*it, context)
                                            : revertJournalEntry(*it, context, RevertMode::Recover);
            if (reverted)
                journal.file->append(JournalFile::doneRecord(it->sequence));
            everyEntry = everyEntry && reverted;
            if (!committed || !reverted)
                report(journal.contents.plugin, *it, reverted, context.reason);
        }
        if (everyEntry)
            clearJournal(state, journal);
        complete = complete && everyEntry;
    }
    // The record stays for as long as it names steps that nothing undid: `recover --discard` lets
    // it go.
    complete = complete && installation.notUndoable().isEmpty();
    if (complete)
        removeRunRecords(state, installation.process);
    return complete;
}

bool discard(const StateDirectory &state, Installation &installation,
             const std::function<void(const QString &plugin, const JournalEntry &entry,
                                      const QString &reason)> &report)
{
    bool complete = true;
    for (PluginJournal &journal : installation.journals) {
        RevertContext context;
        context.restoring = &journal.contents.restoring;
        const QList<JournalEntry> &pending = journal.contents.pending;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            removeHiddenNames(*it, context);
            if (!finishCommitted(*it, context)) {
                report(journal.contents.plugin, *it, context.reason);
                complete = false;
            }
        }
        // The journal goes all the same: it was dropped on purpose, and a backup it could not
        // delete stands where the report says.
        clearJournal(state, journal);
    }
    installation.journals.clear();
    removeRunRecords(state, installation.process);
    return complete;
}

namespace {

// The journal file in the private directory name, open, when it is one of this process, with what
// it says; -1 otherwise.
int openJournalOfThisProcess(const StateDirectory &state, const QString &name,
                             JournalFile::Contents &contents)
{
    Platform::Directory directory;
    FileError error;
    if (!Platform::openPrivateDirectory(state.directory, toNative(name), directory, error))
        return -1;
    const int fd = Platform::openPrivateFile(directory, toNative(JournalFile::fileName), error);
    if (fd < 0)
        return -1;
    QString reason;
    qint64 wholeSize = 0;
    if (readDescriptor(fd, contents, reason, wholeSize) && contents.process == Platform::currentProcess())
        return fd;
    Platform::closePrivateFile(fd);
    return -1;
}

} // namespace

JournalFile::Contents keptByThisProcess(const StateDirectory &state, const QString &plugin)
{
    for (const JournalFile::Contents &contents : journalsOfThisProcess(state)) {
        if (contents.plugin == plugin)
            return contents;
    }
    return {};
}

QList<JournalFile::Contents> journalsOfThisProcess(const StateDirectory &state)
{
    QList<JournalFile::Contents> journals;
    for (const QString &name : namesIn(state.directory, JournalFile::directoryPrefix, EntryType::Directory)) {
        JournalFile::Contents contents;
        const int fd = openJournalOfThisProcess(state, name, contents);
        if (fd < 0)
            continue;
        Platform::closePrivateFile(fd);
        journals.append(contents);
    }
    return journals;
}

std::vector<OwnJournal> openOwnJournals(const StateDirectory &state, const QString &plugin,
                                        const QStringList &known)
{
    std::vector<OwnJournal> found;
    for (const QString &name : namesIn(state.directory, JournalFile::directoryPrefix, EntryType::Directory)) {
        JournalFile::Contents contents;
        if (known.contains(name))
            continue;
        const int fd = openJournalOfThisProcess(state, name, contents);
        if (fd >= 0 && contents.plugin == plugin)
            found.push_back({name, fd});
        else if (fd >= 0)
            Platform::closePrivateFile(fd);
    }
    return found;
}

bool readOwnJournal(const OwnJournal &journal, JournalFile::Contents &contents)
{
    QString reason;
    qint64 wholeSize = 0;
    return readDescriptor(journal.descriptor, contents, reason, wholeSize);
}

RunRecord::Start RunRecord::start(const StateDirectory &state, const QString &target, QString &message)
{
    // One run at a time looks at the records and adds its own, so that two runs that start at
    // once cannot both find the target free.
    FileError error;
    const Platform::NativeString lockName = toNative(QStringLiteral("zelsetup.lock"));
    int lock = Platform::openPrivateFile(state.directory, lockName, error);
    if (lock < 0 && error.notFound())
        lock = Platform::createPrivateFile(state.directory, lockName, error);
    if (lock < 0 && error.alreadyExists())
        lock = Platform::openPrivateFile(state.directory, lockName, error);
    if (lock < 0 || Platform::lockFile(lock, true, error) != Platform::LockResult::Taken) {
        message = QStringLiteral("cannot lock '%1': %2")
                      .arg(joined(state.path, QStringLiteral("zelsetup.lock")), reasonOf(error));
        Platform::closePrivateFile(lock);
        return Start::Failed;
    }
    const auto unlock = [&] { Platform::closePrivateFile(lock); };

    for (const RunSeen &run : runRecords(state, nullptr)) {
        if (run.live && run.readable && overlap(run.contents.target, target)) {
            message = QStringLiteral("another installation is in progress: process %1 installs into '%2'")
                          .arg(QString::number(qulonglong(run.contents.process.pid)), run.contents.target);
            unlock();
            return Start::Busy;
        }
    }
    const QByteArray header = JournalFile::runHeaderRecord(Platform::currentProcess(), target);
    QString reason;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = fromNative(Platform::generatedName(toNative(JournalFile::runTemplate)));
        if (m_file.create(state.directory, name, header, reason)) {
            unlock();
            return Start::Started;
        }
        // A name that is taken leads to another one.
        Platform::EntryInfo info;
        if (!Platform::entryInfo(state.directory, toNative(name), false, info, error) ||
            info.type == EntryType::Missing)
            break;
    }
    message = QStringLiteral("cannot write the run's record in '%1': %2").arg(state.path, reason);
    unlock();
    return Start::Failed;
}

bool RunRecord::markUnjournaled(const QString &plugin)
{
    return m_file.append(JournalFile::unjournaledRecord(plugin));
}

bool RunRecord::markSucceeded()
{
    return m_file.append(JournalFile::succeededRecord()) && m_file.makeRecordsDurable();
}

void RunRecord::finish()
{
    m_file.remove();
}

} // namespace Recovery
