// Following the journals of this run's plug-ins.

#include "journalwatch.h"

#include "privatefiles.h"

#include <algorithm>
#include <set>

namespace {

QString madeAction(const JournalEntry &entry)
{
    return entry.kind == JournalKind::Moved ? QStringLiteral("replaced") : QStringLiteral("created");
}

QString revertedAction(const JournalEntry &entry)
{
    return entry.kind == JournalKind::Moved ? QStringLiteral("restored") : QStringLiteral("removed");
}

} // namespace

JournalWatch::JournalWatch(const Recovery::StateDirectory &state) : m_state(state) {}

JournalWatch::~JournalWatch()
{
    // The descriptors opened in look stay open between calls and are closed only here, so a copy
    // of this object would close them twice.
    for (const Followed &followed : m_followed)
        Platform::closePrivateFile(followed.journal.descriptor);
}

QList<JournalWatch::Change> JournalWatch::look(const QString &plugin, bool afterDoWork)
{
    // A plug-in makes its journal with its first change, and a new one after an old one ended.
    QStringList known;
    // The journals followed already are passed along so that they are not opened again; a second
    // entry for one journal would announce its changes twice.
    for (const Followed &followed : m_followed)
        known.append(followed.journal.directoryName);
    for (const Recovery::OwnJournal &journal : Recovery::openOwnJournals(m_state, plugin, known))
        m_followed.push_back({plugin, journal, {}});

    QList<Change> changes;
    for (Followed &followed : m_followed) {
        JournalFile::Contents contents;
        // A journal that cannot be read is passed over with made untouched; taking it as empty
        // would report all its changes as reverted.
        if (followed.plugin != plugin || !Recovery::readOwnJournal(followed.journal, contents))
            continue;
        std::set<std::uint64_t> announced;
        for (const JournalEntry &entry : std::as_const(contents.pending))
            announced.insert(entry.sequence);
        // Newest first, as an undo walk goes.
        std::vector<std::uint64_t> reverted;
        // What was announced but is no longer pending has been undone: with 4, 5 and 6 in made and
        // only 4 pending, 6 and then 5 are reported. The numbers are erased after the walk, as
        // erasing would invalidate its iterator.
        for (auto it = followed.made.rbegin(); it != followed.made.rend(); ++it) {
            if (!announced.count(it->first)) {
                changes.append({revertedAction(it->second), it->second.kind, it->second.path});
                reverted.push_back(it->first);
            }
        }
        for (const std::uint64_t number : reverted)
            followed.made.erase(number);
        // New entries wait for a look after doWork; until then they stay out of made, so one
        // undone before that is never announced.
        if (!afterDoWork)
            continue;
        for (const JournalEntry &entry : std::as_const(contents.pending)) {
            // Where a plug-in keeps its backups beside the files is its own business.
            if (entry.kind == JournalKind::BackupDirectory || followed.made.count(entry.sequence))
                continue;
            followed.made.emplace(entry.sequence, entry);
            changes.append({madeAction(entry), entry.kind, entry.path});
        }
    }
    return changes;
}

bool JournalWatch::changesStay() const
{
    // Goes by the last look at each journal, so look must run after an undo before this is asked.
    return std::any_of(m_followed.begin(), m_followed.end(),
                       [](const Followed &followed) { return !followed.made.empty(); });
}
