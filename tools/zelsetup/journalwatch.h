// What the plug-ins of this run write to their journals, read as it grows: the changes each
// plug-in made and reverted, for the machine channel's change events. The journal, not the
// plug-ins' log lines, says what happened on the disk.
#pragma once

#include "recovery.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <vector>

class JournalWatch
{
public:
    // A change as the channel names it.
    struct Change
    {
        QString action; // "created", "replaced", "removed" or "restored"
        QString kind;   // the journal's kind of entry: JournalKind
        QString path;
    };

    explicit JournalWatch(const Recovery::StateDirectory &state);
    ~JournalWatch();
    JournalWatch(const JournalWatch &) = delete;
    JournalWatch &operator=(const JournalWatch &) = delete;

    // After a call of the plug-in: what its journals say changed since the last look. After a
    // doWork an entry still announced was made (the plug-in withdraws what it did not make), and
    // one made before that is no longer announced was reverted (a failed copy pass undoes every
    // copy step); after an undoWork only what was reverted counts.
    QList<Change> look(const QString &plugin, bool afterDoWork);
    // Whether a change that a journal saw made was not reverted.
    bool changesStay() const;

private:
    struct Followed
    {
        QString plugin;
        Recovery::OwnJournal journal;
        std::map<std::uint64_t, JournalEntry> made; // by entry number
    };

    const Recovery::StateDirectory &m_state;
    std::vector<Followed> m_followed;
};
