// Recorded installations: the identity of a setup, the record of a run, and the records a
// command names.

#include "installations.h"

#include "exitcodes.h"
#include "recovery.h"
#include "safereplace.h"
#include "uninstallentry.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>

#include <algorithm>

namespace {

using InstallationRecords::Entry;
namespace Role = InstallationRecords::Role;

// What the installation did at an entry's path, by the kind of change its journal names.
QString roleOf(const JournalEntry &entry)
{
    // The kind alone decides the role. A kind that none of these tests names, such as the backup
    // directory, ends as a null string, which recordInstallation takes as the sign to skip the
    // entry.
    if (entry.kind == JournalKind::Copied)
        return QString(Role::Created);
    if (entry.kind == JournalKind::Moved)
        return QString(Role::Replaced);
    if (entry.kind == JournalKind::Mkpath)
        return QString(Role::Directory);
    if (entry.kind == JournalKind::Created)
        return QString(Role::Shortcut);
    return QString();
}

// The plug-ins of this project that put every change into their journal, or make none.
bool changesAreKnown(const QString &plugin)
{
    // recordInstallation asks this for a plug-in that left no journal: for these three that means
    // there was nothing to record, for another one it means that its changes are unknown.
    return plugin == QLatin1String(copyFilesParameters.plugin) ||
           plugin == QLatin1String(shortcutParameters.plugin) ||
           plugin == QLatin1String(exampleParameters.plugin);
}

int depth(const QString &path)
{
    // '/opt/app' gives 2 and '/opt/app/lib' gives 3, which is how installedPaths puts a directory
    // before the one that holds it. The count needs cleaned paths, as a doubled or trailing slash
    // would raise it.
    return int(path.count(QLatin1Char('/')));
}

} // namespace

bool identifySetup(const QString &descriptionPath, const SetupDescription &setup, const SetupFolders &folders,
                   const QString &target, SetupIdentity &identity, QString &error)
{
    identity.description = QDir::cleanPath(QFileInfo(descriptionPath).absoluteFilePath());
    identity.folder = folders.setup;
    identity.descriptionSha256 = InstallationRecords::sha256Of(identity.description, error);
    // An empty hash is the sign of failure. The reason then stands in error, and is read into the
    // new text before that text replaces it.
    if (identity.descriptionSha256.isEmpty()) {
        error = QStringLiteral("'%1': %2").arg(identity.description, error);
        return false;
    }
    // One hash stands for the whole payload: each file adds a line of its relative path, a tab,
    // its own hash and a line feed. A renamed file therefore changes the result as much as an
    // edited one, and so does another order of payloadFiles.
    QCryptographicHash payload(QCryptographicHash::Sha256);
    for (const QString &file : payloadFiles(setup, folders, target)) {
        const QByteArray sha256 = InstallationRecords::sha256Of(file, error);
        if (sha256.isEmpty()) {
            error = QStringLiteral("'%1': %2").arg(file, error);
            return false;
        }
        // The path is taken relative to the setup folder, so that the same files in a folder
        // elsewhere add the same line.
        payload.addData(QDir(folders.setup).relativeFilePath(file).toUtf8() + '\t' + sha256 + '\n');
    }
    identity.payloadSha256 = payload.result().toHex();
    return true;
}

bool recordInstallation(const Recovery::StateDirectory &state, const SetupIdentity &setup,
                        const QString &target, const QStringList &usedPlugins,
                        InstallationRecords::Record &record, QString &error)
{
    // Starts from an empty record, as the entries and plug-in names below are appended and those
    // of an earlier use would stay in.
    record = InstallationRecords::Record{};
    record.description = setup.description;
    record.setupFolder = setup.folder;
    record.descriptionSha256 = setup.descriptionSha256;
    record.payloadSha256 = setup.payloadSha256;
    record.target = target;
    record.installedAt = QDateTime::currentMSecsSinceEpoch();
    record.version = QCoreApplication::applicationVersion();
    record.process = Platform::currentProcess();

    QList<JournalEntry> changes;
    QStringList journaled;
    for (const JournalFile::Contents &journal : Recovery::journalsOfThisProcess(state)) {
        changes += journal.pending;
        journaled.append(journal.plugin);
    }
    for (const QString &plugin : usedPlugins) {
        // A plug-in is named once, however often it ran, and only if it has no journal and is not
        // one whose changes are known. One with a journal is covered by its entries.
        if (!journaled.contains(plugin) && !changesAreKnown(plugin) && !record.notRecorded.contains(plugin))
            record.notRecorded.append(plugin);
    }
    // The entries stand one journal after another so far. The loop below keeps the first entry of
    // a path, so they must be in the order of their sequence numbers first.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const JournalEntry &a, const JournalEntry &b) { return a.sequence < b.sequence; });
    // Each path once, with what the run first did there and what stands there at its end; a path
    // that a later step took away again is no part of the installation.
    QHash<QString, qsizetype> seen;
    for (const JournalEntry &change : std::as_const(changes)) {
        const QString role = roleOf(change);
        const QString path = QDir::cleanPath(change.path);
        // The first entry decides the role: a path copied as number 3 and replaced as number 7
        // stays Created, since the run itself put it there.
        if (role.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path, record.entries.size());
        Entry entry;
        entry.path = path;
        entry.role = role;
        // The journal gives only path and role; the rest is read from the disk now, so it shows
        // the state after the last step. A failure here returns before the record is written.
        if (!InstallationRecords::describe(entry, error)) {
            error = QStringLiteral("'%1': %2").arg(path, error);
            return false;
        }
        if (entry.type != Platform::EntryType::Missing)
            record.entries.append(entry);
    }
    return InstallationRecords::write(state, record, error);
}

QJsonObject installationEvent(const InstallationRecords::Record &record)
{
    // The entries go out as their number, not as a list. The plug-ins without recorded changes are
    // an array, empty when there are none.
    return {{QStringLiteral("event"), QStringLiteral("installation")},
            {QStringLiteral("id"), record.id},
            {QStringLiteral("setup"), record.description},
            {QStringLiteral("setupFolder"), record.setupFolder},
            {QStringLiteral("descriptionSha256"), QString::fromLatin1(record.descriptionSha256)},
            {QStringLiteral("payloadSha256"), QString::fromLatin1(record.payloadSha256)},
            {QStringLiteral("target"), record.target},
            {QStringLiteral("installed"), record.installedAtText()},
            {QStringLiteral("zelsetupVersion"), record.version},
            {QStringLiteral("entries"), int(record.entries.size())},
            {QStringLiteral("changesNotRecorded"), QJsonArray::fromStringList(record.notRecorded)}};
}

QString installationText(const InstallationRecords::Record &record)
{
    // All values go into one arg call, which replaces the markers in a single pass; with chained
    // calls a '%2' inside a path would be taken for a marker.
    return QStringLiteral("installation '%1' of '%2' in '%3' (%4, %5 entries)")
        .arg(record.id, record.description, record.target, record.installedAtText(),
             QString::number(record.entries.size()));
}

void listInstalledProgram(HostUi &ui, const Recovery::StateDirectory &state,
                          const InstallationRecords::Record &record)
{
    // The quotes keep a path with spaces one argument of the uninstall command.
    const auto quoted = [](const QString &path) {
        return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
    };
    UninstallEntry::Program program;
    program.id = toNative(record.id);
    program.displayName =
        toNative(QStringLiteral("%1 (zelsetup %2)").arg(QFileInfo(record.setupFolder).fileName(), record.id));
    program.version = toNative(record.version);
    program.installLocation = toNative(QDir::toNativeSeparators(record.target));
    // The state directory is part of the command because selectInstallations looks for the id only
    // in the directory it is given.
    program.uninstallCommand =
        toNative(QStringLiteral("%1 uninstall %2 --state-dir %3")
                     .arg(quoted(QCoreApplication::applicationFilePath()), record.id, quoted(state.path)));
    // The day is in local time, written like 20261231.
    program.installDate =
        toNative(QDateTime::fromMSecsSinceEpoch(record.installedAt).toString(QStringLiteral("yyyyMMdd")));
    std::string error;
    if (!UninstallEntry::add(program, error))
        ui.warning(QStringLiteral("the installation '%1' is not in the list of installed programs: %2")
                       .arg(record.id, QString::fromStdString(error)));
}

int endCommand(HostUi &ui, int exitCode, const QString &summary, bool changed, const QString &error,
               const QString &text)
{
    // Every end but a success says what went wrong, or what was found, in plain words.
    const QString said = exitCode == ExitCode::Success ? QString() : error.isEmpty() ? summary : error;
    // On success error is null even if the caller passed one. Otherwise it is the caller's error,
    // or the summary where that is empty.
    QJsonObject event{
        {QStringLiteral("event"), QStringLiteral("end")},
        {QStringLiteral("exitCode"), exitCode},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("changed"), changed},
        {QStringLiteral("error"), said.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(said)}};
    ui.commandLine(text, event, exitCode != ExitCode::Success);
    // Handed back unchanged, so that a command can end with the call itself.
    return exitCode;
}

bool sameTarget(const QString &a, const QString &b)
{
    const Qt::CaseSensitivity sensitivity =
        Platform::fileNamesIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // The written form is compared first, which also works for a target that no longer exists.
    // Case counts only where the platform's file names heed it.
    if (QDir::cleanPath(a).compare(QDir::cleanPath(b), sensitivity) == 0)
        return true;
    const QString resolvedA = QFileInfo(a).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; without the first test two
    // different missing directories would count as the same.
    return !resolvedA.isEmpty() && resolvedA == QFileInfo(b).canonicalFilePath();
}

int selectInstallations(const Recovery::StateDirectory &state, const QString &id, const QString &target,
                        Selection &selection, QString &error)
{
    const InstallationRecords::Found found = InstallationRecords::readAll(state);
    // Handed over before the search, so the caller has the unreadable records even when none
    // matches.
    selection.unusable = found.unusable;
    for (const InstallationRecords::Stored &stored : found.records) {
        // A given id wins and the target is then ignored; the id must match exactly. Matches are
        // appended in the order of readAll, so selection should come in empty.
        if (id.isEmpty() ? sameTarget(stored.record.target, target) : stored.record.id == id)
            selection.records.append(stored);
    }
    selection.described = id.isEmpty() ? QStringLiteral("the installations of '%1'").arg(target)
                                       : QStringLiteral("installation '%1'").arg(id);
    if (!selection.records.isEmpty())
        return 0;
    error = id.isEmpty()
                ? QStringLiteral("no installation of '%1' is recorded in '%2'").arg(target, state.path)
                : QStringLiteral("no installation '%1' is recorded in '%2'").arg(id, state.path);
    return ExitCode::NotInstalled;
}

QList<InstalledPath> installedPaths(const QList<InstallationRecords::Stored> &records)
{
    QList<InstalledPath> paths;
    QHash<QString, qsizetype> known;
    for (const InstallationRecords::Stored &stored : records) {
        const QList<Entry> &entries = stored.record.entries;
        // A record lists its entries oldest first, so it is walked backwards to get the newest
        // first.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            const auto at = known.constFind(entry->path);
            // The records come newest first, so the first find of a path supplies its entry and
            // record id. Each older record overwrites only made: with true in the newest and false
            // in the oldest, the path ends as false.
            if (at != known.constEnd()) {
                // An older record: whether the path stood before the installations is its to say.
                paths[*at].made = entry->removedByUninstall();
                continue;
            }
            known.insert(entry->path, paths.size());
            paths.append({*entry, stored.record.id, entry->removedByUninstall()});
        }
    }
    // Files and links compare as equal among themselves, so the stable sort leaves them newest
    // first. Directories follow, the deeper before the shallower: '/opt/app/lib' before
    // '/opt/app'. The indexes in known no longer fit after this.
    std::stable_sort(paths.begin(), paths.end(), [](const InstalledPath &a, const InstalledPath &b) {
        const bool aIsDirectory = a.installed.type == Platform::EntryType::Directory;
        const bool bIsDirectory = b.installed.type == Platform::EntryType::Directory;
        if (aIsDirectory != bIsDirectory)
            return bIsDirectory;
        return aIsDirectory && depth(a.installed.path) > depth(b.installed.path);
    });
    return paths;
}
