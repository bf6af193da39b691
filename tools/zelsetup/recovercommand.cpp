// The recover command: what was interrupted, what will be undone, and what could not be.

#include "recovercommand.h"

#include "exitcodes.h"
#include "notrestored.h"
#include "recovery.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void say(const QString &text)
{
    std::printf("zelsetup: %s\n", qPrintable(text));
    std::fflush(stdout);
}

QString plannedChange(const JournalEntry &entry)
{
    if (entry.kind == JournalKind::Moved || entry.kind == JournalKind::Removed)
        return QStringLiteral("put back '%1' from '%2'").arg(entry.path, entry.backupPath);
    if (entry.kind == JournalKind::Mkpath || entry.kind == JournalKind::BackupDirectory)
        return QStringLiteral("remove the directory '%1' if it is empty").arg(entry.path);
    return QStringLiteral("remove '%1'").arg(entry.path);
}

QString outcome(const JournalEntry &entry, bool reverted, const QString &reason)
{
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason);
    if (entry.kind == JournalKind::Moved)
        return reverted ? QStringLiteral("restored '%1'").arg(entry.path)
                        : QStringLiteral("not restored: '%1'%2; %3")
                              .arg(entry.path, why, oldContentsText(entry.backupPath));
    if (entry.kind == JournalKind::Removed)
        return reverted ? QStringLiteral("restored '%1'").arg(entry.path)
                        : QStringLiteral("not restored: '%1'%2").arg(entry.path, why);
    return reverted ? QStringLiteral("removed '%1'").arg(entry.path)
                    : QStringLiteral("not removed: '%1'%2").arg(entry.path, why);
}

void showPlan(const Recovery::Installation &installation)
{
    const QString process = QString::number(qulonglong(installation.process.pid));
    if (installation.committed()) {
        say(QStringLiteral("finished installation (process %1): its backups are deleted").arg(process));
        return;
    }
    say(QStringLiteral("interrupted installation (process %1): %2 changes to undo")
            .arg(process, QString::number(installation.pendingCount())));
    for (const Recovery::PluginJournal &journal : installation.journals) {
        const QList<JournalEntry> &pending = journal.contents.pending;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            say(QStringLiteral("  %1: %2").arg(journal.contents.plugin, plannedChange(*it)));
    }
}

// On a terminal the user decides; end of input is no consent.
bool confirmed(const RecoverSettings &settings)
{
    if (settings.answer)
        return *settings.answer;
    if (!settings.interactive)
        return true;
    for (;;) {
        std::printf("zelsetup: undo these changes? [y/n] ");
        std::fflush(stdout);
        std::string reply;
        if (!std::getline(std::cin, reply)) {
            std::printf("\n");
            return false;
        }
        if (reply == "y" || reply == "yes")
            return true;
        if (reply == "n" || reply == "no")
            return false;
        say(QStringLiteral("please answer y (yes) or n (no)"));
    }
}

} // namespace

int runRecover(const RecoverSettings &settings, const Recovery::StateDirectory &state)
{
    Recovery::Interrupted found = Recovery::findInterrupted(state);
    for (const Recovery::SkippedJournal &damaged : found.damaged)
        std::fprintf(stderr, "zelsetup: the journal '%s' cannot be used (%s); nothing of it is restored\n",
                     qPrintable(damaged.path), qPrintable(damaged.reason));
    for (const JournalFile::Contents &journal : found.inProgress)
        say(QStringLiteral("installation in progress (process %1, %2): left alone")
                .arg(QString::number(qulonglong(journal.process.pid)), journal.plugin));
    if (found.installations.empty()) {
        if (!found.damaged.isEmpty())
            return ExitCode::RollBackIncomplete;
        say(QStringLiteral("no interrupted installation in '%1'").arg(state.path));
        return ExitCode::Success;
    }

    for (const Recovery::Installation &installation : found.installations)
        showPlan(installation);
    if (!confirmed(settings)) {
        say(QStringLiteral("recovery declined; nothing changed"));
        return ExitCode::Cancelled;
    }

    int notRestored = 0;
    for (Recovery::Installation &installation : found.installations) {
        Recovery::recover(
            state, installation,
            [&](const QString &, const JournalEntry &entry, bool reverted, const QString &reason) {
                say(outcome(entry, reverted, reason));
                notRestored += reverted ? 0 : 1;
            });
    }
    if (notRestored > 0 || !found.damaged.isEmpty()) {
        // A damaged journal holds changes nobody can count: it is named as what stayed.
        const QString unread =
            found.damaged.isEmpty()
                ? QString()
                : QStringLiteral(", %1 journal(s) not read").arg(QString::number(found.damaged.size()));
        say(QStringLiteral("recovery incomplete, %1 not restored%2 (exit 4)")
                .arg(QString::number(notRestored), unread));
        return ExitCode::RollBackIncomplete;
    }
    say(QStringLiteral("recovered"));
    return ExitCode::Success;
}
