// The verify command: each recorded entry compared with what stands at its path.

#include "verifycommand.h"

#include "exitcodes.h"
#include "installations.h"

#include <QJsonArray>

namespace {

// Every way out of runVerify ends here. The summary goes out plain and, with the program's name
// before it, as the printed line; a failure passes the same text as error too, while a finished
// comparison leaves error empty.
int finish(HostUi &ui, int exitCode, const QString &summary, const QString &error = QString())
{
    return endCommand(ui, exitCode, summary, false, error, QStringLiteral("zelsetup: ") + summary);
}

// The newest record of the selection that installed the setup as it is now; none when the
// setup cannot be read (error says why) or none installed it.
std::optional<InstallationRecords::Stored> recordOfSetup(const Selection &selection,
                                                         const VerifySettings &settings, QString &error)
{
    SetupDescription setup;
    QString folderError;
    // A failure to find the setup's folder arrives in folderError, not in the return value, so it
    // must be looked at before folders is used to identify the setup.
    const SetupFolders folders{QString(), setupFolderFor(settings.setup, settings.setupDir, folderError)};
    SetupIdentity identity;
    if (!folderError.isEmpty()) {
        error = folderError;
        return std::nullopt;
    }
    if (!readSetupDescription(settings.setup, setup, error) ||
        !identifySetup(settings.setup, setup, folders, settings.target, identity, error))
        return std::nullopt;
    // The first match wins, so the newest record is found only as long as the selection lists the
    // newest first.
    for (const InstallationRecords::Stored &stored : selection.records) {
        // Both hashes must agree: a setup with the same description but another payload does not
        // count as the one installed.
        if (stored.record.descriptionSha256 == identity.descriptionSha256 &&
            stored.record.payloadSha256 == identity.payloadSha256)
            return stored;
    }
    // No error is set on this path. runVerify tells the two empty results apart by that: with a
    // text it ends with BadInput, without one with NotInstalled.
    return std::nullopt;
}

} // namespace

int runVerify(HostUi &ui, const Recovery::StateDirectory &state, const VerifySettings &settings)
{
    Selection selection;
    QString error;
    if (const int exitCode = selectInstallations(state, settings.id, settings.target, selection, error))
        return finish(ui, exitCode, error, error);
    for (const Recovery::SkippedJournal &unusable : std::as_const(selection.unusable))
        ui.warning(QStringLiteral("the record '%1' cannot be used (%2)").arg(unusable.path, unusable.reason));
    if (!settings.setup.isEmpty()) {
        const std::optional<InstallationRecords::Stored> stored = recordOfSetup(selection, settings, error);
        if (!stored && !error.isEmpty())
            return finish(ui, ExitCode::BadInput, error, error);
        if (!stored) {
            const QString none = QStringLiteral("no installation of '%1' as it is now is recorded for '%2'")
                                     .arg(settings.setup, settings.target);
            return finish(ui, ExitCode::NotInstalled, none, none);
        }
        // From here on only this record counts; entries of the target's other installations are
        // neither compared nor included in the totals.
        selection.records = {*stored};
    }

    for (const InstallationRecords::Stored &stored : std::as_const(selection.records)) {
        ui.commandLine(QStringLiteral("zelsetup: verify ") + installationText(stored.record),
                       installationEvent(stored.record));
        for (const QString &plugin : stored.record.notRecorded)
            ui.commandLine(
                QStringLiteral("zelsetup: note: what %1 changed is not recorded, and not verified")
                    .arg(plugin),
                {{QStringLiteral("event"), QStringLiteral("note")},
                 {QStringLiteral("text"), QStringLiteral("changes not recorded: %1").arg(plugin)}});
    }
    const QList<InstalledPath> paths = installedPaths(selection.records);
    int differing = 0;
    for (const InstalledPath &path : paths) {
        // describe works on a copy that starts from the recorded entry, so path.installed keeps
        // the recorded state for the comparison.
        InstallationRecords::Entry found = path.installed;
        QStringList aspects;
        QString text;
        // An entry that cannot be read counts as a difference and the loop goes on, so one bad
        // path does not hide the state of the others.
        if (!InstallationRecords::describe(found, error)) {
            aspects = QStringList{QStringLiteral("unreadable")};
            text = QStringLiteral("zelsetup: cannot read '%1': %2").arg(found.path, error);
        } else {
            aspects = InstallationRecords::differences(path.installed, found);
            text = aspects == QStringList{QStringLiteral("missing")}
                       ? QStringLiteral("zelsetup: missing '%1'").arg(found.path)
                       : QStringLiteral("zelsetup: changed '%1': %2")
                             .arg(found.path,
                                  InstallationRecords::describeDifferences(path.installed, found, aspects));
        }
        if (aspects.isEmpty())
            continue;
        // Counts entries, not aspects: one file that differs in two ways adds 1.
        ++differing;
        // The event's text is the printed line without its first 10 characters, "zelsetup: ", so
        // "zelsetup: missing 'a'" becomes "missing 'a'". Each text built above must therefore
        // start with that prefix.
        ui.commandLine(text, {{QStringLiteral("event"), QStringLiteral("difference")},
                              {QStringLiteral("installation"), path.recordId},
                              {QStringLiteral("path"), found.path},
                              {QStringLiteral("differences"), QJsonArray::fromStringList(aspects)},
                              {QStringLiteral("text"), text.mid(int(qstrlen("zelsetup: ")))}});
    }
    if (differing == 0)
        return finish(ui, ExitCode::Success,
                      QStringLiteral("result: as installed, %1 entries (exit 0)").arg(paths.size()));
    // With 40 paths of which 2 differ, the summary reads "2 of 40 entries".
    return finish(ui, ExitCode::Differs,
                  QStringLiteral("result: %1 of %2 entries not as installed (exit 7)")
                      .arg(QString::number(differing), QString::number(paths.size())));
}
