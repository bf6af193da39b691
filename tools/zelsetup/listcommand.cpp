// The list command: a table of the recorded installations.

#include "listcommand.h"

#include "exitcodes.h"
#include "installations.h"

#include <algorithm>

namespace {

// The columns of a row: id, time, entries, target and setup, the target as wide as the widest.
QString row(const QStringList &columns, int targetWidth)
{
    // A negative width pads on the right, a positive one on the left, so the entry counts line up
    // at their last digit. Longer text is not cut; it pushes the rest of its row to the right.
    return QStringLiteral("%1  %2  %3  %4  %5")
        .arg(columns[0], -10)
        .arg(columns[1], -20)
        .arg(columns[2], 7)
        .arg(columns[3], -targetWidth)
        .arg(columns[4]);
}

} // namespace

int runList(HostUi &ui, const Recovery::StateDirectory &state, const QString &target)
{
    const InstallationRecords::Found found = InstallationRecords::readAll(state);
    // An unusable record costs a warning only: the exit code depends on the readable records
    // alone.
    for (const Recovery::SkippedJournal &unusable : found.unusable)
        ui.warning(QStringLiteral("the record '%1' cannot be used (%2)").arg(unusable.path, unusable.reason));
    QList<InstallationRecords::Stored> shown;
    for (const InstallationRecords::Stored &stored : found.records) {
        if (target.isEmpty() || sameTarget(stored.record.target, target))
            shown.append(stored);
    }
    // The table ends the output; only a list without rows says so in a line.
    const auto end = [&](int exitCode, const QString &summary) {
        // shown is captured by reference and read at the call, so end may be called only once the
        // loop above has filled it.
        return endCommand(ui, exitCode, summary, false, QString(),
                          shown.isEmpty() ? QStringLiteral("zelsetup: ") + summary : QString());
    };
    // Leaving here also keeps the heading from standing over an empty table.
    if (shown.isEmpty())
        return target.isEmpty()
                   ? end(ExitCode::Success,
                         QStringLiteral("no installation is recorded in '%1'").arg(state.path))
                   : end(ExitCode::NotInstalled, QStringLiteral("no installation of '%1' is recorded in '%2'")
                                                     .arg(target, state.path));
    // Starting from the heading keeps the column at least 6 wide: '/a' alone gives 6, '/a' with
    // '/srv/tools' gives 10.
    int targetWidth = int(qstrlen("TARGET"));
    for (const InstallationRecords::Stored &stored : std::as_const(shown))
        targetWidth = std::max(targetWidth, int(stored.record.target.size()));
    // The heading belongs to no record, so its event is empty.
    ui.commandLine(row({QStringLiteral("ID"), QStringLiteral("INSTALLED"), QStringLiteral("ENTRIES"),
                        QStringLiteral("TARGET"), QStringLiteral("SETUP")},
                       targetWidth),
                   {});
    for (const InstallationRecords::Stored &stored : std::as_const(shown)) {
        const InstallationRecords::Record &record = stored.record;
        // The width must be the heading's, or the SETUP column shifts.
        ui.commandLine(row({record.id, record.installedAtText(), QString::number(record.entries.size()),
                            record.target, record.description},
                           targetWidth),
                       installationEvent(record));
    }
    // Counts the rows shown, so with a target only its own installations.
    return end(ExitCode::Success, QStringLiteral("%1 installation(s) recorded").arg(shown.size()));
}
