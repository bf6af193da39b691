// The recover command: what was interrupted, what will be undone or kept, and what could not be.

#include "recovercommand.h"

#include "eventchannel.h"
#include "exitcodes.h"
#include "hostplatform.h"
#include "notrestored.h"
#include "recovery.h"

#include <QJsonArray>
#include <QJsonObject>

#include <iostream>
#include <string>

namespace {

// What recover says: lines on standard output, or with --json the channel's events there and the
// lines of what went wrong on standard error.
class Output
{
public:
    // The choice is fixed for the whole run, so the functions below pass both forms of a message
    // and need not ask which one is in use.
    explicit Output(bool json) : m_json(json) {}

    bool json() const { return m_json; }

    // An ordinary line, and its event.
    void say(const QString &text, const QJsonObject &event = {}) const
    {
        // Each mode drops what it has no use for: an empty text prints no line, an empty event is
        // not emitted. So say(text) vanishes with --json, and say(QString(), event) leaves no
        // trace on a terminal.
        if (!m_json && !text.isEmpty())
            write(text);
        else if (m_json && !event.isEmpty())
            emitEvent(event);
    }
    // Something that stays as it was or could not be done; with --json on standard error too.
    void failure(const QString &text, const QJsonObject &event = {}) const
    {
        // Without --json the text goes to standard output through say() and nowhere else. With
        // --json say() emits the event at most, so the text has to be written to standard error
        // separately or it would be lost.
        say(text, event);
        if (m_json)
            writeError(text);
    }
    // A line that goes to standard error alone, whatever the output is.
    void error(const QString &text, const QJsonObject &event) const
    {
        writeError(text);
        if (m_json)
            emitEvent(event);
    }
    void emitEvent(const QJsonObject &event) const
    {
        QString ignored; // an output that went away leaves the recovery to finish all the same
        HostPlatform::writeOutput(EventChannel::line(event), ignored);
    }
    // A question on the terminal, which never has --json.
    void prompt(const QString &question) const
    {
        // No line break is added, so the reply is typed on the same line as the question.
        QString ignored;
        HostPlatform::writeOutput((QStringLiteral("zelsetup: ") + question).toUtf8(), ignored);
    }

private:
    static void write(const QString &text)
    {
        QString ignored;
        HostPlatform::writeOutput((QStringLiteral("zelsetup: ") + text + QLatin1Char('\n')).toUtf8(),
                                  ignored);
    }
    static void writeError(const QString &text)
    {
        QString ignored;
        HostPlatform::writeError((QStringLiteral("zelsetup: ") + text + QLatin1Char('\n')).toUtf8(), ignored);
    }

    bool m_json;
};

// A missing value becomes JSON null, so a reader of the events can tell it from a real path
// without testing for an empty string.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString processText(const Recovery::Installation &installation)
{
    // The cast settles which overload of QString::number is taken, whatever integer type the
    // platform uses for a process id.
    return QString::number(qulonglong(installation.process.pid));
}

// Said before the undo, where outcome() says the same change afterwards. A new journal kind has to
// be considered in both and in keptChange(), as each ends in a general case that would silently
// take it.
QString plannedChange(const JournalEntry &entry)
{
    // Both kinds left the old file at backupPath, so undoing them means bringing it back and not
    // just deleting something.
    if (entry.kind == JournalKind::Moved || entry.kind == JournalKind::Removed)
        return QStringLiteral("put back '%1' from '%2'").arg(entry.path, entry.backupPath);
    // The condition belongs to the promise: a directory that meanwhile holds other files is not
    // announced as going.
    if (entry.kind == JournalKind::Mkpath || entry.kind == JournalKind::BackupDirectory)
        return QStringLiteral("remove the directory '%1' if it is empty").arg(entry.path);
    // Whatever is left is taken as something that was put at this path, so undoing it is a
    // removal.
    return QStringLiteral("remove '%1'").arg(entry.path);
}

// What stays of a change when its installation is discarded; empty for zelsetup's own directory
// of backups, which goes.
QString keptChange(const JournalEntry &entry)
{
    // The user has to read this before agreeing: once the backup is deleted, the replaced file can
    // no longer be brought back from it.
    if (entry.kind == JournalKind::Moved)
        return QStringLiteral("'%1' stays as installed; its old contents in '%2' are deleted")
            .arg(entry.path, entry.backupPath);
    if (entry.kind == JournalKind::Mkpath)
        return QStringLiteral("the directory '%1' stays").arg(entry.path);
    // The empty text is the sign for showWhatStays() to print no line for this entry.
    if (entry.kind == JournalKind::BackupDirectory)
        return QString();
    return QStringLiteral("'%1' stays").arg(entry.path);
}

QString outcome(const JournalEntry &entry, bool reverted, const QString &reason)
{
    // The reason brings its own leading space and brackets, so it can be set right behind the path
    // and leaves no gap when there is none.
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason);
    if (entry.kind == JournalKind::Moved) {
        // This looks at the disk at the time of the call, which is after the attempt, so a backup
        // is named only while it is still there. With the reason 'in use' the line reads: not
        // restored: 'a' (in use); its old contents stay in 'b'.
        const QString where = oldContentsNote(entry.backupPath);
        // All values go into one arg() call, which fills the places in a single pass. Chained
        // calls would take a '%2' inside a path for a place to fill.
        return reverted
                   ? QStringLiteral("restored '%1'").arg(entry.path)
                   : QStringLiteral("not restored: '%1'%2%3")
                         .arg(entry.path, why, where.isEmpty() ? QString() : QStringLiteral("; ") + where);
    }
    if (entry.kind == JournalKind::Removed)
        return reverted ? QStringLiteral("restored '%1'").arg(entry.path)
                        : QStringLiteral("not restored: '%1'%2").arg(entry.path, why);
    // The general case matches plannedChange(): directories and new files are both undone by
    // removal.
    return reverted ? QStringLiteral("removed '%1'").arg(entry.path)
                    : QStringLiteral("not removed: '%1'%2").arg(entry.path, why);
}

// The id is written into the command, so the user can copy it as it stands and does not have to
// look it up in the plan.
QString notUndoneText(const QString &plugin, const Recovery::Installation &installation)
{
    return QStringLiteral("not undone: %1 keeps no journal; what its steps did stays ('zelsetup recover "
                          "--discard %2' forgets the installation)")
        .arg(plugin, installation.id());
}

// The installation as the channel names it, with the changes its journals hold.
QJsonObject installationEvent(const Recovery::Installation &installation)
{
    // The changes of all plug-ins go into one flat list, and each carries its plug-in's name
    // because the grouping by journal is lost here.
    QJsonArray changes;
    for (const Recovery::PluginJournal &journal : installation.journals) {
        const QList<JournalEntry> &pending = journal.contents.pending;
        // Walked from the last entry to the first, as in showPlan(). If a directory was entered
        // first and then a file inside it, the file comes out first and the directory after it,
        // the order in which they can be removed.
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            QJsonObject change{{QStringLiteral("plugin"), journal.contents.plugin},
                               {QStringLiteral("kind"), it->kind},
                               {QStringLiteral("path"), it->path}};
            // The key is left out when there is no backup, so its presence alone tells a reader
            // that old contents were kept.
            if (!it->backupPath.isEmpty())
                change.insert(QStringLiteral("backup"), it->backupPath);
            changes.append(change);
        }
    }
    // The process id is cast to a signed 64-bit number because QJsonValue has no constructor for
    // unsigned integers.
    return {{QStringLiteral("event"), QStringLiteral("interrupted")},
            {QStringLiteral("id"), installation.id()},
            {QStringLiteral("process"), qint64(installation.process.pid)},
            {QStringLiteral("target"), textOrNull(installation.target)},
            {QStringLiteral("finished"), installation.committed()},
            {QStringLiteral("changes"), changes},
            {QStringLiteral("notUndoable"), QJsonArray::fromStringList(installation.notUndoable())}};
}

void showPlan(const Recovery::Installation &installation, const Output &out)
{
    // One event holds the whole installation and goes out with the headline. The lines for the
    // single changes below have no event of their own and so appear only without --json.
    const QJsonObject event = installationEvent(installation);
    // A finished installation is not undone, only its backups go, so there are no changes to list.
    if (installation.committed()) {
        out.say(QStringLiteral("finished installation (process %1): its backups are deleted")
                    .arg(processText(installation)),
                event);
        return;
    }
    // The count is turned into a string first, since the form of arg() that takes several values
    // at once accepts only strings.
    out.say(
        QStringLiteral("interrupted installation (process %1, id %2): %3 changes to undo")
            .arg(processText(installation), installation.id(), QString::number(installation.pendingCount())),
        event);
    for (const Recovery::PluginJournal &journal : installation.journals) {
        const QList<JournalEntry> &pending = journal.contents.pending;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            out.say(QStringLiteral("  %1: %2").arg(journal.contents.plugin, plannedChange(*it)));
    }
    // These plug-ins have no entries to list above, so they are named here, before the question,
    // and the user does not take the plan for a full undo.
    for (const QString &plugin : installation.notUndoable())
        out.say(QStringLiteral("  %1: keeps no journal: what its steps did cannot be undone").arg(plugin));
}

// The counterpart of showPlan() for a discard. The event is the same as there and holds all
// pending entries, while the lines leave out those for which keptChange() has no text.
void showWhatStays(const Recovery::Installation &installation, const Output &out)
{
    out.say(
        QStringLiteral("interrupted installation (process %1, id %2): discarding it keeps what it changed")
            .arg(processText(installation), installation.id()),
        installationEvent(installation));
    for (const Recovery::PluginJournal &journal : installation.journals) {
        const QList<JournalEntry> &pending = journal.contents.pending;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            if (const QString kept = keptChange(*it); !kept.isEmpty())
                out.say(QStringLiteral("  %1: %2").arg(journal.contents.plugin, kept));
        }
    }
    for (const QString &plugin : installation.notUndoable())
        out.say(QStringLiteral("  %1: what its steps did stays").arg(plugin));
}

// Nobody means that no answer was given and none could be asked for. What follows is left to the
// caller: a discard stops on it, an undo goes ahead.
enum class Consent { Given, Refused, Nobody };

// On a terminal the user decides; end of input is no consent.
Consent consent(const RecoverSettings &settings, const QString &question, const Output &out)
{
    // Records the decision and where it came from as an event only; on a terminal the user has
    // just seen it.
    const auto answered = [&](bool yes, const char *by) {
        out.say(QString(), {{QStringLiteral("event"), QStringLiteral("answer")},
                            {QStringLiteral("answer"), yes ? QStringLiteral("Yes") : QStringLiteral("No")},
                            {QStringLiteral("by"), QLatin1String(by)}});
        return yes ? Consent::Given : Consent::Refused;
    };
    // An answer from the command line comes first, even on a terminal. The test is whether there
    // is one at all: a given 'no' is an answer too and ends in Refused.
    if (settings.answer)
        return answered(*settings.answer, "--answer");
    // With --json standard output carries events, and a question would break into them, so nobody
    // is asked even on a terminal.
    if (!settings.interactive || settings.json)
        return Consent::Nobody;
    for (;;) {
        out.prompt(question + QStringLiteral(" [y/n] "));
        std::string reply;
        // The stream stays failed after the end of input, so asking again would loop for ever. The
        // line break ends the line the question left open.
        if (!std::getline(std::cin, reply)) {
            QString ignored;
            HostPlatform::writeOutput("\n", ignored);
            return answered(false, "terminal");
        }
        // The comparison is exact: 'Y', 'yes ' with a space or an empty line counts as no answer
        // and brings the question again.
        if (reply == "y" || reply == "yes")
            return answered(true, "terminal");
        if (reply == "n" || reply == "no")
            return answered(false, "terminal");
        out.say(QStringLiteral("please answer y (yes) or n (no)"));
    }
}

// The last event: how it ended, in plain language, and whether the disk was changed.
int finish(const Output &out, int exitCode, const QString &summary, bool changed, bool shown = true)
{
    // The error field repeats the summary for every exit code but success, so a declined question
    // fills it as well.
    const QJsonObject event{{QStringLiteral("event"), QStringLiteral("end")},
                            {QStringLiteral("exitCode"), exitCode},
                            {QStringLiteral("summary"), summary},
                            {QStringLiteral("error"), exitCode == ExitCode::Success
                                                          ? QJsonValue(QJsonValue::Null)
                                                          : QJsonValue(summary)},
                            {QStringLiteral("changed"), changed}};
    // Callers pass false for shown when Output::error() has already named the trouble, and the
    // summary then goes into the event alone. A cancel is not treated as a failure: with --json it
    // puts nothing on standard error.
    if (!shown)
        out.say(QString(), event);
    else if (exitCode == ExitCode::Success || exitCode == ExitCode::Cancelled)
        out.say(summary, event);
    else
        out.failure(summary, event);
    // Handed back unchanged, so that a caller can end the run with a single return of finish().
    return exitCode;
}

// No target means every installation. Otherwise both spellings are tried, the one given and the
// resolved one, since a journal may hold the path in either form.
bool concerns(const RecoverSettings &settings, const Recovery::Installation &installation)
{
    return settings.target.isEmpty() || installation.touches(settings.target) ||
           installation.touches(settings.resolvedTarget);
}

int discardInstallation(const RecoverSettings &settings, const Recovery::StateDirectory &state,
                        std::vector<Recovery::Installation> &installations, const Output &out)
{
    // The search covers only what runRecover() left after the target filter, so an id that belongs
    // to another target counts as unknown.
    auto chosen = std::find_if(installations.begin(), installations.end(),
                               [&](const Recovery::Installation &i) { return i.id() == settings.discard; });
    // Nothing has been touched yet. The message lists the ids that would have been accepted, or
    // says that there is none.
    if (chosen == installations.end()) {
        QStringList ids;
        for (const Recovery::Installation &installation : installations)
            ids.append(installation.id());
        const QString message =
            QStringLiteral("no interrupted installation%1 has the id '%2' (%3)")
                .arg(settings.target.isEmpty() ? QString() : QStringLiteral(" of '%1'").arg(settings.target),
                     settings.discard,
                     ids.isEmpty() ? QStringLiteral("there is none")
                                   : QStringLiteral("the ids: ") + ids.join(", "));
        out.error(message, {});
        return finish(out, ExitCode::BadInput, message, false, false);
    }
    // Shown before the question, so that the consent refers to a list the user has seen.
    showWhatStays(*chosen, out);
    // Only a clear yes goes on, because the backups are deleted for good. An unattended run
    // without --answer therefore ends here, unlike the undo in runRecover().
    switch (consent(settings, QStringLiteral("discard its journal and keep these changes?"), out)) {
    case Consent::Given:
        break;
    case Consent::Refused:
        return finish(out, ExitCode::Cancelled, QStringLiteral("discard declined; nothing changed"), false);
    case Consent::Nobody:
        return finish(out, ExitCode::Cancelled,
                      QStringLiteral("no terminal and no --answer: nothing is discarded ('--answer yes' "
                                     "discards it unattended)"),
                      false);
    }
    int kept = 0;
    // The callback reports a backup that could not be deleted. Counting these is the only way the
    // code below learns that the discard was not complete.
    Recovery::discard(
        state, *chosen, [&](const QString &plugin, const JournalEntry &entry, const QString &reason) {
            ++kept;
            out.failure(
                QStringLiteral("not deleted: '%1' (%2)").arg(entry.backupPath, reason),
                {{QStringLiteral("event"), QStringLiteral("note")},
                 {QStringLiteral("text"), QStringLiteral("%1: the backup '%2' of '%3' is not deleted: %4")
                                              .arg(plugin, entry.backupPath, entry.path, reason)}});
        });
    // The installation is still reported as discarded; the exit code tells a script that files
    // were left behind.
    if (kept > 0)
        return finish(
            out, ExitCode::RollBackIncomplete,
            QStringLiteral("discarded the installation %1, but %2 backup(s) could not be deleted (exit 4)")
                .arg(settings.discard, QString::number(kept)),
            false);
    return finish(
        out, ExitCode::Success,
        QStringLiteral("discarded the installation %1; what it changed stays").arg(settings.discard), false);
}

} // namespace

// Reports what is damaged or still running, narrows the rest to the target, then either discards
// one installation or shows the plans, asks once and undoes them all. Each way out goes through
// finish(), so the end event comes last.
int runRecover(const RecoverSettings &settings, const Recovery::StateDirectory &state)
{
    const Output out(settings.json);
    // Emitted before the search, so that every event about something found comes after the start.
    if (settings.json)
        out.emitEvent(
            EventChannel::startEvent(QStringLiteral("recover"), settings.arguments, settings.target));
    Recovery::Interrupted found = Recovery::findInterrupted(state);
    // Reported whatever the target is, and for a discard too: the target filter works on the
    // entries of a journal, and here there are none to go by.
    for (const Recovery::SkippedJournal &damaged : found.damaged) {
        const QString text = QStringLiteral("the journal '%1' cannot be used (%2); nothing of it is restored")
                                 .arg(damaged.path, damaged.reason);
        out.error(text, {{QStringLiteral("event"), QStringLiteral("error")},
                         {QStringLiteral("text"), text},
                         {QStringLiteral("journal"), damaged.path}});
    }
    for (const JournalFile::Contents &journal : found.inProgress) {
        // The same test as concerns(), made on one journal's entries because these are not
        // gathered into installations.
        if (!settings.target.isEmpty() && !Recovery::touches(journal.pending, settings.target) &&
            !Recovery::touches(journal.pending, settings.resolvedTarget))
            continue;
        const QString process = QString::number(qulonglong(journal.process.pid));
        out.say(QStringLiteral("installation in progress (process %1, %2): left alone")
                    .arg(process, journal.plugin),
                {{QStringLiteral("event"), QStringLiteral("inProgress")},
                 {QStringLiteral("process"), qint64(journal.process.pid)},
                 {QStringLiteral("plugin"), journal.plugin}});
    }
    // Another target's installations are left for a recovery of their own.
    std::vector<Recovery::Installation> installations;
    // The chosen installations are moved out, so found.installations must not be read after this
    // loop. found.damaged is untouched and still needed below.
    for (Recovery::Installation &installation : found.installations) {
        if (concerns(settings, installation))
            installations.push_back(std::move(installation));
    }
    // Branches off before the damaged journals enter into the result, so they are named above but
    // do not change the exit code of a discard.
    if (!settings.discard.isEmpty())
        return discardInstallation(settings, state, installations, out);

    // Begins with a comma, as it is appended to a summary: two damaged journals give ', 2
    // journal(s) not read', none gives nothing.
    const QString unread =
        found.damaged.isEmpty()
            ? QString()
            : QStringLiteral(", %1 journal(s) not read").arg(QString::number(found.damaged.size()));
    if (installations.empty()) {
        // A damaged journal holds changes nobody can count: it is named as what stayed.
        if (!found.damaged.isEmpty())
            return finish(out, ExitCode::RollBackIncomplete,
                          QStringLiteral("recovery incomplete, 0 not restored%1 (exit 4)").arg(unread), false,
                          false);
        // With a target the message names it, since installations of other targets may have been
        // found and filtered out above.
        return finish(out, ExitCode::Success,
                      settings.target.isEmpty()
                          ? QStringLiteral("no interrupted installation in '%1'").arg(state.path)
                          : QStringLiteral("no interrupted installation of '%1' in '%2'")
                                .arg(settings.target, state.path),
                      false);
    }

    // All plans come first and one question follows, so the answer holds for all of these
    // installations together.
    for (const Recovery::Installation &installation : installations)
        showPlan(installation, out);
    // Only a refusal stops the undo. Where nobody can be asked it goes ahead, so an unattended
    // recovery needs no --answer.
    if (consent(settings, QStringLiteral("undo these changes?"), out) == Consent::Refused)
        return finish(out, ExitCode::Cancelled, QStringLiteral("recovery declined; nothing changed"), false);

    // The two counters serve different ends: notRestored helps to decide the exit code, reverted
    // tells the end event whether the disk was changed.
    int notRestored = 0;
    int reverted = 0;
    QJsonArray notRestoredList;
    QJsonArray notUndoneList;
    for (Recovery::Installation &installation : installations) {
        // The callback runs once for each change reported, so the lines appear while the work goes
        // on. It refers to local variables and to the loop's installation and must not be kept
        // beyond this call.
        Recovery::recover(
            state, installation,
            [&](const QString &plugin, const JournalEntry &entry, bool done, const QString &reason) {
                const QString text = outcome(entry, done, reason);
                if (done) {
                    ++reverted;
                    out.say(text, {{QStringLiteral("event"), QStringLiteral("change")},
                                   {QStringLiteral("action"), entry.kind == JournalKind::Moved
                                                                  ? QStringLiteral("restored")
                                                                  : QStringLiteral("removed")},
                                   {QStringLiteral("kind"), entry.kind},
                                   {QStringLiteral("path"), entry.path},
                                   {QStringLiteral("plugin"), plugin},
                                   {QStringLiteral("installation"), installation.id()}});
                    return;
                }
                ++notRestored;
                // No event goes with the line: for --json the change is collected below and sent
                // with the others in the rollback event.
                out.failure(text);
                QJsonObject item{{QStringLiteral("plugin"), plugin},
                                 {QStringLiteral("line"), text},
                                 {QStringLiteral("path"), entry.path},
                                 {QStringLiteral("installation"), installation.id()}};
                // Left out when the journal gives no reason, as with the other optional keys, and
                // never sent as an empty string.
                if (!reason.isEmpty())
                    item.insert(QStringLiteral("reason"), reason);
                if (entry.kind == JournalKind::Moved)
                    item.insert(QStringLiteral("backup"), entry.backupPath);
                notRestoredList.append(item);
            });
        // Nothing was tried for these plug-ins, yet they are reported as failures, because what
        // their steps did is still on the disk.
        for (const QString &plugin : installation.notUndoable()) {
            out.failure(notUndoneText(plugin, installation));
            notUndoneList.append(QJsonObject{{QStringLiteral("plugin"), plugin},
                                             {QStringLiteral("installation"), installation.id()}});
        }
    }
    // Sent even when both lists are empty, so a reader can rely on it after every undo. Here
    // complete covers only the installations handled above; damaged journals show in the end
    // event.
    out.say(QString(), {{QStringLiteral("event"), QStringLiteral("rollback")},
                        {QStringLiteral("complete"), notRestoredList.isEmpty() && notUndoneList.isEmpty()},
                        {QStringLiteral("notRestored"), notRestoredList},
                        {QStringLiteral("notUndone"), notUndoneList}});
    // Any one of the three is enough. With one change not restored, two plug-ins without a journal
    // and one damaged journal the summary reads: recovery incomplete, 1 not restored, 2 not
    // undone, 1 journal(s) not read (exit 4).
    if (notRestored > 0 || !notUndoneList.isEmpty() || !found.damaged.isEmpty()) {
        const QString notUndone =
            notUndoneList.isEmpty()
                ? QString()
                : QStringLiteral(", %1 not undone").arg(QString::number(notUndoneList.size()));
        return finish(out, ExitCode::RollBackIncomplete,
                      QStringLiteral("recovery incomplete, %1 not restored%2%3 (exit 4)")
                          .arg(QString::number(notRestored), notUndone, unread),
                      reverted > 0);
    }
    // The changed flag follows the count and not the success: it is false when no change was
    // reverted.
    return finish(out, ExitCode::Success, QStringLiteral("recovered"), reverted > 0);
}
