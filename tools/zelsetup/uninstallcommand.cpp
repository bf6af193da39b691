// The uninstall command: the plan (what goes, what is kept and why), the question, and the
// removal, each entry renamed into a private directory of the uninstall's own journal, where it
// waits until the uninstall has succeeded and is deleted, or is renamed back.

#include "uninstallcommand.h"

#include "exitcodes.h"
#include "hostplatform.h"
#include "installations.h"
#include "plugininterface.h"
#include "privatefiles.h"
#include "safereplace.h"
#include "uninstallentry.h"

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <map>
#include <memory>
#include <optional>

namespace {

using InstallationRecords::Entry;
using Platform::EntryType;
using Platform::FileError;

// How the uninstall is named in its journal and in what a recovery says of it.
const QString journalName = QStringLiteral("zelsetup uninstall");
// Removals announced with one write and one flush before their renames.
constexpr qsizetype batchSize = 256;

QString reasonOf(const FileError &error)
{
    return QString::fromStdString(Platform::describeFileError(error));
}

// What the uninstall does with one installed path.
struct Step
{
    // The plan's verdict is not final: the journal's methods turn Remove into Keep or Gone when
    // the entry has changed or vanished by its turn, and the closing report reads the steps after
    // that.
    InstalledPath path;
    enum class Action { Remove, Keep, Gone } action = Action::Remove;
    Platform::FileId id; // of what is removed: the installed entry, or with --force what stands there
    QString reason;      // why it is kept
    QStringList aspects; // what differs from the installation
};

// Decides from the record and from what stands at the path now, without changing anything on the
// disk. An entry that the installation did not make itself is kept before the disk is even looked
// at, so --force does not reach it.
Step planStep(const InstalledPath &path, bool force)
{
    Step step{path, Step::Action::Remove, path.installed.id, {}, {}};
    if (!path.made) {
        step.action = Step::Action::Keep;
        step.reason =
            QStringLiteral("the installation replaced a file that stood there; it stays as installed");
        step.aspects = {QStringLiteral("replaced")};
        return step;
    }
    // Starts as a copy of the recorded entry, so that it carries the path to look at; describe
    // then fills in what is found, and the two are compared.
    Entry found = path.installed;
    QString error;
    if (!InstallationRecords::describe(found, error)) {
        step.action = Step::Action::Keep;
        step.reason = QStringLiteral("it cannot be read: %1").arg(error);
        step.aspects = {QStringLiteral("unreadable")};
        return step;
    }
    step.aspects = InstallationRecords::differences(path.installed, found);
    // From here the step means the entry that was just looked at. With --force this lets a changed
    // file go, while one swapped in after the plan still fails the identity check in removeBatch.
    step.id = found.id;
    // Only when "missing" is the sole difference is there nothing to do; such a step is neither
    // removed nor listed as kept.
    if (step.aspects == QStringList{QStringLiteral("missing")}) {
        step.action = Step::Action::Gone;
        return step;
    }
    // A directory goes only once it is empty, and that is seen when it is its turn.
    const bool changed = !step.aspects.isEmpty() && found.type != EntryType::Directory;
    // Three cases keep an entry: another type, even with --force; a changed entry that is no
    // directory, without --force; and someone else's directory, without --force. A directory with
    // some other difference stays on Remove, since changed is false for it.
    if (step.aspects.contains(QLatin1String("type")) || (changed && !force) ||
        (found.type == EntryType::Directory && step.aspects.contains(QLatin1String("someone else's")) &&
         !force)) {
        step.action = Step::Action::Keep;
        step.reason = QStringLiteral("changed since the installation: %1")
                          .arg(InstallationRecords::describeDifferences(path.installed, found, step.aspects));
    }
    return step;
}

// The uninstall's journal: a private directory in the state directory with the journal file and
// what was taken away, and directories beside entries on other file systems, where a rename can
// take them.
class Journal
{
public:
    Journal(HostUi &ui, const Recovery::StateDirectory &state) : m_ui(ui), m_state(state) {}

    bool open(QString &error);

    // Takes the entries of steps away, each only while it is still the one planned, in one batch:
    // announced together, then renamed. False with error when one could not be renamed (the
    // batch's earlier ones are taken away and in made()).
    bool removeBatch(const QList<Step *> &steps, const QSet<QString> &madeDirectories, QString &error);
    // A directory the installation made, if it is empty.
    bool removeDirectory(Step &step, QString &error);
    // The record of an installation.
    bool removeRecord(const InstallationRecords::Stored &stored, QString &error);

    // Everything taken away goes for good; the journal with it.
    void commit();
    // Everything taken away is put back, the newest first; false when something could not be.
    bool rollBack();

    int removedCount() const { return m_removedFiles; }

private:
    // A place is where entries are renamed to. Its directory stays open while the uninstall runs,
    // so that renames go to the directory that was made and not to whatever its path names later.
    struct Place
    {
        Platform::Directory directory;
        QString path;
        JournalEntry entry; // for a directory beside the entries; empty kind for the journal's own
    };

    const Place *placeFor(const ParentDirectory &parent, const QString &path,
                          const QSet<QString> &madeDirectories, QString &error);
    bool announce(const QList<JournalEntry *> &entries, QString &error);
    enum class Renamed { Away, NotThere, SomeoneElses, Failed };
    Renamed rename(JournalEntry &entry, const ParentDirectory &parent, const Place &place, QString &error);
    void said(Step &step, const QString &text, const QString &event);
    void removeJournal();

    HostUi &m_ui;
    const Recovery::StateDirectory &m_state;
    JournalFile::Writer m_file;
    Place m_own;
    // Holds pointers, so the Place that placeFor hands out stays where it is when further ones are
    // added; removeBatch keeps such pointers across many calls.
    std::map<QString, std::unique_ptr<Place>> m_beside; // by the directory they stand in
    // Holds just the entries whose rename was confirmed by their id. commit deletes exactly these
    // and rollBack puts exactly these back.
    QList<JournalEntry> m_made;                         // taken away, in order
    // Directories count too; the installation records that removeRecord takes away do not.
    int m_removedFiles = 0;
};

bool Journal::open(QString &error)
{
    FileError fileError;
    QString name;
    // Another name is tried only when the generated one is taken, at most 100 times. Any other
    // error would meet the next name as well and ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = fromNative(Platform::generatedName(toNative(JournalFile::directoryTemplate)));
        if (Platform::makePrivateDirectory(m_state.directory, toNative(name), m_own.directory, fileError))
            break;
        if (!fileError.alreadyExists())
            break;
    }
    if (!m_own.directory.isOpen()) {
        error = QStringLiteral("'%1': %2").arg(m_state.path, reasonOf(fileError));
        return false;
    }
    m_own.path = m_state.path + QLatin1Char('/') + name;
    QString reason;
    // The header names this process and the uninstall, and a step record follows before any entry.
    // If either cannot be written, the new directory is removed again, so a failed open leaves
    // nothing to roll back.
    if (!m_file.create(m_own.directory, JournalFile::fileName,
                       JournalFile::headerRecord(Platform::currentProcess(), journalName), reason) ||
        !m_file.append(JournalFile::stepRecord(JournalFile::nextNumber()))) {
        // A reason is there when create failed; when it was the append, reason is empty and the
        // writer's own error is used.
        error = QStringLiteral("'%1': %2").arg(m_own.path, reason.isEmpty() ? m_file.errorString() : reason);
        removeJournal();
        return false;
    }
    return true;
}

// Nothing may be renamed before this has returned true. The numbers given here stay in the
// caller's entries, which need them later for the done records.
bool Journal::announce(const QList<JournalEntry *> &entries, QString &error)
{
    QByteArray records;
    for (JournalEntry *entry : entries) {
        entry->sequence = JournalFile::nextNumber();
        records += JournalFile::entryRecord(*entry);
    }
    // On the disk before the first rename: after a power loss a recovery still knows where each
    // entry went.
    if (m_file.append(records) && m_file.makeRecordsDurable())
        return true;
    // Part of the records may have reached the file, though nothing has been renamed yet. Marking
    // each as done tells a reader of the journal that there is nothing to put back for them.
    error = QStringLiteral("the journal cannot be written: '%1': %2").arg(m_own.path, m_file.errorString());
    for (JournalEntry *entry : entries)
        m_file.append(JournalFile::doneRecord(entry->sequence));
    return false;
}

// The nearest directory above path that the uninstall keeps, on the entry's file system; the
// journal's own where that is the state directory's.
const Journal::Place *Journal::placeFor(const ParentDirectory &parent, const QString &path,
                                        const QSet<QString> &madeDirectories, QString &error)
{
    // A rename cannot cross file systems, so the journal's own directory serves just the entries
    // on its device. The others need a directory on theirs.
    if (parent.directory.device() == m_own.directory.device())
        return &m_own;
    // A backup directory inside a directory that is to be removed would keep that one from
    // becoming empty. If /opt/app and /opt/app/bin were made by the installation, the walk for
    // /opt/app/bin/tool goes up from /opt/app/bin to /opt. The second condition stops it at the
    // root, whose parent is itself.
    QString kept = splitPath(path).directory;
    while (madeDirectories.contains(kept) && splitPath(kept).directory != kept)
        kept = splitPath(kept).directory;
    const auto known = m_beside.find(kept);
    if (known != m_beside.end())
        return known->second.get();
    FileError fileError;
    Platform::Directory keptDirectory;
    // The walk up may have left the entry's file system, for instance when a made directory is a
    // mount point. A rename into the kept directory would then fail too, so this is an error
    // before anything is moved.
    if (!keptDirectory.open(toNative(kept), fileError) ||
        keptDirectory.device() != parent.directory.device()) {
        error = QStringLiteral("no directory for what is taken away beside '%1'").arg(path);
        return nullptr;
    }
    auto place = std::make_unique<Place>();
    const Platform::NativeString name =
        Platform::generatedName(toNative(QStringLiteral(".zel-backup-XXXXXXXXXX")));
    place->path = kept + QLatin1Char('/') + fromNative(name);
    // Announced before it is made, so that a kill between the two leaves a record of the path. The
    // id of the new directory is not known yet at this point.
    place->entry = JournalEntry{QString(JournalKind::BackupDirectory), place->path, QString()};
    place->entry.guard.directoryId = keptDirectory.id();
    if (!announce({&place->entry}, error))
        return nullptr;
    if (!Platform::makePrivateDirectory(keptDirectory, name, place->directory, fileError)) {
        m_file.append(JournalFile::doneRecord(place->entry.sequence));
        error = QStringLiteral("'%1': %2").arg(place->path, reasonOf(fileError));
        return nullptr;
    }
    // Written a second time under the same number, now with the id of the directory that was made,
    // which can only be read once it exists.
    place->entry.guard.madeId = place->directory.id();
    m_file.append(JournalFile::entryRecord(place->entry));
    return m_beside.emplace(kept, std::move(place)).first->second.get();
}

// Renames the announced entry away, and back again when what was renamed is not the entry
// planned (someone swapped the name in between). Failed with error when it could not be renamed.
Journal::Renamed Journal::rename(JournalEntry &entry, const ParentDirectory &parent, const Place &place,
                                 QString &error)
{
    // The check of the entry and its rename are two steps, and the name can come to mean something
    // else between them. The id is therefore compared once more after the rename, at the new
    // place, where the entry can be looked at without that race.
    FileError fileError;
    const Platform::NativeString backupName = toNative(splitPath(entry.backupPath).name);
    if (!Platform::renameEntry(parent.directory, parent.name, place.directory, backupName, false,
                               fileError)) {
        // Nothing was moved, so the announcement is closed at once; otherwise the journal would go
        // on listing a removal that did not happen.
        m_file.append(JournalFile::doneRecord(entry.sequence));
        if (fileError.notFound())
            return Renamed::NotThere;
        error = QStringLiteral("cannot remove '%1': %2").arg(entry.path, reasonOf(fileError));
        return Renamed::Failed;
    }
    Platform::EntryInfo moved;
    if (Platform::entryInfo(place.directory, backupName, false, moved, fileError) &&
        moved.id == entry.guard.replacedId) {
        // The copy carries the number from announce, which commit and rollBack need to mark the
        // entry as done.
        m_made.append(entry);
        return Renamed::Away;
    }
    Platform::renameEntry(place.directory, backupName, parent.directory, parent.name, false, fileError);
    m_file.append(JournalFile::doneRecord(entry.sequence));
    return Renamed::SomeoneElses;
}

void Journal::said(Step &step, const QString &text, const QString &event)
{
    QJsonObject object{{QStringLiteral("event"), event},
                       {QStringLiteral("path"), step.path.installed.path},
                       {QStringLiteral("installation"), step.path.recordId}};
    if (event == QLatin1String("change")) {
        object.insert(QStringLiteral("action"), QStringLiteral("removed"));
        object.insert(QStringLiteral("plugin"), journalName);
    } else {
        object.insert(QStringLiteral("reason"), step.reason);
        object.insert(QStringLiteral("differences"), QJsonArray::fromStringList(step.aspects));
    }
    m_ui.commandLine(text, object);
}

// Works in three passes: look at each entry and choose its place, announce all that are left with
// one flush, then rename them. An entry that is gone or was swapped only changes its step and is
// no failure; false means the caller has to roll back.
bool Journal::removeBatch(const QList<Step *> &steps, const QSet<QString> &madeDirectories, QString &error)
{
    struct Pending
    {
        Step *step;
        // The parent stays open from the look to the rename, so both act on the same directory
        // even if its path is changed in between.
        ParentDirectory parent;
        const Place *place;
        JournalEntry entry;
    };
    std::vector<Pending> pending;
    pending.reserve(std::size_t(steps.size()));
    for (Step *step : steps) {
        FileError fileError;
        std::optional<ParentDirectory> parent = openParent(step->path.installed.path, fileError);
        Platform::EntryInfo now;
        if (!parent || !Platform::entryInfo(parent->directory, parent->name, false, now, fileError) ||
            now.type == EntryType::Missing) {
            step->action = Step::Action::Gone;
            continue;
        }
        // Time has passed since the plan, at least as long as the user took to answer. Another id
        // means that this is not the entry the answer was about.
        if (!(now.id == step->id)) {
            step->action = Step::Action::Keep;
            step->reason = QStringLiteral("someone else's file stands there now");
            step->aspects = {QStringLiteral("someone else's")};
            continue;
        }
        // No entry of this batch has been announced or renamed yet, so a failure here needs no
        // done records.
        const Place *place = placeFor(*parent, step->path.installed.path, madeDirectories, error);
        if (!place)
            return false;
        JournalEntry entry{QString(JournalKind::Removed), step->path.installed.path,
                           place->path + QLatin1Char('/') + fromNative(freshBackupName())};
        // A rename keeps an entry's id, so one id serves as both: rename compares with replacedId
        // after the move, and commit passes backupId on when it deletes.
        entry.guard.directoryId = parent->directory.id();
        entry.guard.replacedId = entry.guard.backupId = step->id;
        pending.push_back({step, std::move(*parent), place, entry});
    }
    // The pointers are taken only now that pending is full, because a vector that grows moves its
    // elements. Through them announce writes the numbers into the very entries that are renamed
    // below.
    QList<JournalEntry *> entries;
    for (Pending &item : pending)
        entries.append(&item.entry);
    // When every entry turned out gone or swapped, nothing is written or flushed.
    if (!entries.isEmpty() && !announce(entries, error))
        return false;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Pending &item = pending[i];
        const Renamed renamed = rename(item.entry, item.parent, *item.place, error);
        // The failed entry was marked as done in rename; the ones after it were announced but not
        // touched and are marked here. If the third of five fails, the fourth and fifth are closed
        // this way, and the first two, if they were taken away, wait for rollBack.
        if (renamed == Renamed::Failed) {
            for (std::size_t later = i + 1; later < pending.size(); ++later)
                m_file.append(JournalFile::doneRecord(pending[later].entry.sequence));
            return false;
        }
        if (renamed == Renamed::NotThere) {
            item.step->action = Step::Action::Gone;
            continue;
        }
        if (renamed == Renamed::SomeoneElses) {
            item.step->action = Step::Action::Keep;
            item.step->reason = QStringLiteral("someone else's file stands there now");
            item.step->aspects = {QStringLiteral("someone else's")};
            continue;
        }
        ++m_removedFiles;
        said(*item.step, QStringLiteral("zelsetup: removed '%1'").arg(item.entry.path),
             QStringLiteral("change"));
    }
    return true;
}

// Handles one directory at a time, when what was planned below it has had its turn. One that is
// not empty or has been replaced is kept and counts as success; false is left for failures of the
// journal, the place or the rename.
bool Journal::removeDirectory(Step &step, QString &error)
{
    const QString &path = step.path.installed.path;
    FileError fileError;
    std::optional<ParentDirectory> parent = openParent(path, fileError);
    Platform::Directory directory;
    std::vector<Platform::ListedEntry> listed;
    if (!parent || !directory.openBelow(parent->directory, parent->name, false, fileError)) {
        step.action = Step::Action::Gone;
        return true;
    }
    // A directory that cannot be listed counts as not empty and is kept.
    const bool empty = Platform::listDirectory(directory, listed, fileError) && listed.empty();
    if (!(directory.id() == step.id) || !empty) {
        step.action = Step::Action::Keep;
        step.reason = !(directory.id() == step.id)
                          ? QStringLiteral("someone else's directory stands there now")
                          : QStringLiteral("it is not empty");
        return true;
    }
    // Closes the handle before the rename, since an open handle can keep Windows from renaming the
    // directory.
    directory = {};
    const Place *place = placeFor(*parent, path, {}, error);
    if (!place)
        return false;
    JournalEntry entry{QString(JournalKind::Removed), path,
                       place->path + QLatin1Char('/') + fromNative(freshBackupName())};
    entry.guard.directoryId = parent->directory.id();
    entry.guard.replacedId = entry.guard.backupId = step.id;
    if (!announce({&entry}, error))
        return false;
    Renamed renamed = rename(entry, *parent, *place, error);
    if (renamed == Renamed::Failed)
        return false;
    // Something put into it between the look and the rename goes back with it.
    Platform::Directory moved;
    // The list made above is out of date once the directory has moved. Only here, where the old
    // path no longer leads into it, does an empty list settle the matter.
    if (renamed == Renamed::Away &&
        moved.openBelow(place->directory, toNative(splitPath(entry.backupPath).name), false, fileError) &&
        Platform::listDirectory(moved, listed, fileError) && !listed.empty()) {
        moved = {};
        Platform::renameEntry(place->directory, toNative(splitPath(entry.backupPath).name), parent->directory,
                              parent->name, false, fileError);
        m_file.append(JournalFile::doneRecord(entry.sequence));
        // rename has just appended this entry, so the last one is the right one to drop. Left in,
        // it would be deleted by commit or reverted by rollBack although it is back in its place.
        m_made.removeLast();
        renamed = Renamed::SomeoneElses;
    }
    // SomeoneElses also stands for the directory that was just put back, so both ways of keeping
    // it end here without failing the uninstall.
    if (renamed != Renamed::Away) {
        step.action = renamed == Renamed::NotThere ? Step::Action::Gone : Step::Action::Keep;
        step.reason = QStringLiteral("it is not empty");
        return true;
    }
    ++m_removedFiles;
    said(step, QStringLiteral("zelsetup: removed '%1'").arg(path), QStringLiteral("change"));
    return true;
}

// Stricter than the removal of files: a record that is gone or was swapped fails the uninstall,
// because the plan was made from it. The record goes to the journal's own directory and can be put
// back like the rest.
bool Journal::removeRecord(const InstallationRecords::Stored &stored, QString &error)
{
    ParentDirectory parent;
    if (!InstallationRecords::openFolder(m_state, false, parent.directory, error) ||
        !parent.directory.isOpen()) {
        error = QStringLiteral("the record '%1' is gone").arg(stored.record.id);
        return false;
    }
    parent.name = toNative(stored.name);
    JournalEntry entry{QString(JournalKind::Removed),
                       m_state.path + QLatin1Char('/') + InstallationRecords::folderName + QLatin1Char('/') +
                           stored.name,
                       m_own.path + QLatin1Char('/') + fromNative(freshBackupName())};
    entry.guard.directoryId = parent.directory.id();
    entry.guard.replacedId = entry.guard.backupId = stored.fileId;
    if (!announce({&entry}, error))
        return false;
    const Renamed renamed = rename(entry, parent, m_own, error);
    if (renamed == Renamed::Away)
        return true;
    // For Failed, rename has already set a message with the cause, which must not be overwritten.
    if (renamed != Renamed::Failed)
        error = QStringLiteral("the record '%1' was changed meanwhile").arg(stored.record.id);
    return false;
}

void Journal::commit()
{
    // Once the journal says so, a recovery after a kill only deletes what is left.
    m_file.append(JournalFile::commitRecord());
    // What has already vanished is passed over. Each deletion is given the id of the entry that
    // was moved, and each one done is noted, so that a reader of the journal sees how far it came.
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
        FileError error;
        const std::optional<ParentDirectory> place = openParent(it->backupPath, error);
        Platform::EntryInfo info;
        if (!place || !Platform::entryInfo(place->directory, place->name, false, info, error))
            continue;
        const bool deleted =
            info.type == EntryType::Directory
                ? Platform::removeDirectory(place->directory, place->name, it->guard.backupId, error)
                : Platform::removeFile(place->directory, place->name, it->guard.backupId, error);
        if (deleted)
            m_file.append(JournalFile::doneRecord(it->sequence));
    }
    m_made.clear();
    removeJournal();
}

// The order matters: a directory was taken away only once it was empty, so it has to be back
// before the entries that stood in it. Going from the newest to the oldest gives that order.
bool Journal::rollBack()
{
    QList<NotRestored> failures;
    RevertContext context;
    context.journal = &m_file;
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
        const bool restored = revertJournalEntry(*it, context, RevertMode::Undo);
        const QString line = restored
                                 ? QStringLiteral("restored '%1'").arg(it->path)
                                 : QStringLiteral("not restored: '%1' (%2)").arg(it->path, context.reason);
        // Noted entry by entry, so that after a kill in the middle the journal shows which entries
        // are back already.
        if (restored) {
            m_file.append(JournalFile::doneRecord(it->sequence));
            m_ui.commandLine(QStringLiteral("zelsetup: ") + line,
                             {{QStringLiteral("event"), QStringLiteral("change")},
                              {QStringLiteral("action"), QStringLiteral("restored")},
                              {QStringLiteral("path"), it->path},
                              {QStringLiteral("plugin"), journalName}});
        } else {
            // Carries the backup path as well, so that the report can say where the entry is
            // waiting.
            failures.append({journalName, line, it->path, it->backupPath});
        }
    }
    m_made.clear();
    m_ui.rollBackEnded(failures);
    // The journal is closed but stays on the disk with its directories: it is the only record of
    // where the entries that could not be put back are now.
    if (!failures.isEmpty()) {
        m_file.close();
        return false;
    }
    removeJournal();
    return true;
}

// Called after a commit, after a complete roll-back and when open fails. The directories beside
// the entries go first, while the journal can still note it; then the file; and last the directory
// that held it.
void Journal::removeJournal()
{
    RevertContext context;
    for (auto &[kept, place] : m_beside) {
        // The handle is let go before the directory is removed, and the entry's madeId still tells
        // which directory was made.
        place->directory = {};
        if (revertJournalEntry(place->entry, context))
            m_file.append(JournalFile::doneRecord(place->entry.sequence));
    }
    m_beside.clear();
    m_file.remove();
    // Read while the directory is open, because the removal below goes by name and needs the id to
    // be sure of the right one.
    const Platform::FileId id = m_own.directory.id();
    m_own.directory = {};
    FileError error;
    Platform::removeDirectory(m_state.directory, toNative(splitPath(m_own.path).name), id, error);
}

int finish(HostUi &ui, int exitCode, const QString &summary, bool changed, const QString &error = QString())
{
    return endCommand(ui, exitCode, summary, changed, error, QStringLiteral("zelsetup: ") + summary);
}

// The user agrees: a terminal asks, --answer decides, and without either nobody is there to.
bool confirmed(HostUi &ui, const Selection &selection, int removing, int keeping)
{
    const int answer =
        ui.messageBox(MessageBox::Question, QStringLiteral("Uninstall %1?").arg(selection.described),
                      QStringLiteral("%1 entries are removed, %2 are kept.")
                          .arg(QString::number(removing), QString::number(keeping)),
                      MessageBox::Yes | MessageBox::No, MessageBox::Yes);
    // A cancel that arrives while the question is open counts as a no, whatever the answer.
    return answer == MessageBox::Yes && !HostPlatform::cancelRequested();
}

QString keptText(const Step &step)
{
    return QStringLiteral("zelsetup: kept '%1': %2").arg(step.path.installed.path, step.reason);
}

// The end of an uninstall that succeeded: what was kept and why, and the installations leave the
// system's list of installed programs.
int reportUninstalled(HostUi &ui, const QList<Step> &steps, const Selection &selection, int removed)
{
    int kept = 0;
    for (const Step &step : steps) {
        // Counts again after the removal, as steps may have become Keep since the question was
        // asked. The number can therefore differ from the one the user saw.
        if (step.action != Step::Action::Keep)
            continue;
        ++kept;
        ui.commandLine(keptText(step),
                       {{QStringLiteral("event"), QStringLiteral("kept")},
                        {QStringLiteral("path"), step.path.installed.path},
                        {QStringLiteral("installation"), step.path.recordId},
                        {QStringLiteral("reason"), step.reason},
                        {QStringLiteral("differences"), QJsonArray::fromStringList(step.aspects)}});
    }
    // By now the uninstall is committed and cannot be put back, so an entry that stays in the
    // system's list is only a warning and the exit code remains success.
    for (const InstallationRecords::Stored &stored : selection.records) {
        std::string error;
        if (!UninstallEntry::remove(toNative(stored.record.id), error))
            ui.warning(QStringLiteral("the entry of '%1' in the list of installed programs stays: %2")
                           .arg(stored.record.id, QString::fromStdString(error)));
    }
    return finish(ui, ExitCode::Success,
                  QStringLiteral("result: uninstalled, %1 removed, %2 kept (exit 0)")
                      .arg(QString::number(removed), QString::number(kept)),
                  true);
}

} // namespace

// Goes from selecting the installations to a plan, the question, the removal of the paths and then
// of the records, and ends in commit or in rollBack. Up to the journal nothing is changed, so the
// early returns need no cleaning up. After it, entries are only renamed away, and the deletion
// waits for the run to be recorded as a success.
int runUninstall(HostUi &ui, const Recovery::StateDirectory &state, Recovery::RunRecord &run,
                 const UninstallSettings &settings)
{
    Selection selection;
    QString error;
    if (const int exitCode = selectInstallations(state, settings.id, settings.target, selection, error))
        return finish(ui, exitCode, error, false, error);
    // An unusable record does not stop the uninstall of the ones that were selected.
    for (const Recovery::SkippedJournal &unusable : std::as_const(selection.unusable))
        ui.warning(QStringLiteral("the record '%1' cannot be used (%2)").arg(unusable.path, unusable.reason));
    for (const InstallationRecords::Stored &stored : std::as_const(selection.records))
        ui.commandLine(QStringLiteral("zelsetup: uninstall ") + installationText(stored.record),
                       installationEvent(stored.record));

    QList<Step> steps;
    QSet<QString> madeDirectories;
    int removing = 0;
    for (const InstalledPath &path : installedPaths(selection.records)) {
        steps.append(planStep(path, settings.force));
        removing += steps.last().action == Step::Action::Remove ? 1 : 0;
        // Every directory the installations made goes in, even one the plan keeps: placeFor must
        // not put a backup directory into one that might still go.
        if (path.made && path.installed.type == EntryType::Directory)
            madeDirectories.insert(path.installed.path);
    }
    // Nothing is taken away that nobody agreed to.
    if (!settings.canAsk)
        return finish(
            ui, ExitCode::Cancelled,
            QStringLiteral("result: no terminal and no --answer to ask whether to uninstall; nothing "
                           "changed (exit 3; --answer yes uninstalls unattended)"),
            false);
    if (!confirmed(ui, selection, removing, int(steps.size()) - removing))
        return finish(ui, ExitCode::Cancelled,
                      QStringLiteral("result: uninstall declined; nothing changed (exit 3)"), false);

    // Created only after the yes, so a declined uninstall leaves no journal in the state
    // directory.
    Journal journal(ui, state);
    if (!journal.open(error))
        return finish(ui, ExitCode::StepFailed,
                      QStringLiteral("result: %1; nothing changed (exit 1)").arg(error), false, error);
    bool failed = false;
    for (qsizetype i = 0; i < steps.size() && !failed && !HostPlatform::cancelRequested();) {
        Step &step = steps[i];
        // Directories cannot share a batch with their contents: whether one is empty shows only
        // after the entries in it have been renamed away.
        if (step.action == Step::Action::Remove && step.path.installed.type == EntryType::Directory) {
            failed = !journal.removeDirectory(step, error);
            ++i;
            continue;
        }
        QList<Step *> batch;
        for (; i < steps.size() && batch.size() < batchSize &&
               steps[i].path.installed.type != EntryType::Directory;
             ++i) {
            if (steps[i].action == Step::Action::Remove)
                batch.append(&steps[i]);
        }
        failed = !journal.removeBatch(batch, madeDirectories, error);
    }
    // The records come last, so that as long as any path may still be waiting, the installation is
    // still known. A failure or a cancel before this point leaves them untouched.
    for (const InstallationRecords::Stored &stored : std::as_const(selection.records)) {
        if (failed || HostPlatform::cancelRequested())
            break;
        failed = !journal.removeRecord(stored, error);
    }

    // This is the last moment for a cancel. Once it is closed, none can come between the record of
    // success and the deletion; after a failure the call is skipped, as the roll-back follows
    // anyway.
    bool cancelled = !failed && !HostPlatform::closeCancelUnlessCancelled();
    // Has to come before commit: as long as nothing has been deleted, a record that cannot be
    // written still lets everything be put back.
    if (!failed && !cancelled && !run.markSucceeded()) {
        failed = true;
        error = QStringLiteral("the success of the uninstall cannot be recorded in '%1'").arg(state.path);
    }
    if (!failed && !cancelled) {
        journal.commit();
        return reportUninstalled(ui, steps, selection, journal.removedCount());
    }

    if (failed)
        ui.commandLine(QStringLiteral("zelsetup: %1; putting everything back").arg(error),
                       {{QStringLiteral("event"), QStringLiteral("note")}, {QStringLiteral("text"), error}},
                       true);
    else
        ui.commandLine(QStringLiteral("zelsetup: cancelled; putting everything back"),
                       {{QStringLiteral("event"), QStringLiteral("cancelled")}}, true);
    // Entries are still missing from their places, so this end reports the disk as changed, unlike
    // the two below, and has an exit code of its own.
    if (!journal.rollBack())
        return finish(ui, ExitCode::RollBackIncomplete,
                      QStringLiteral("result: uninstall %1; putting back incomplete (exit 4)")
                          .arg(cancelled ? QStringLiteral("cancelled") : QStringLiteral("failed")),
                      true, error);
    return cancelled
               ? finish(ui, ExitCode::Cancelled,
                        QStringLiteral("result: uninstall cancelled; everything put back (exit 3)"), false)
               : finish(ui, ExitCode::StepFailed,
                        QStringLiteral("result: uninstall failed; everything put back (exit 1)"), false,
                        error);
}
