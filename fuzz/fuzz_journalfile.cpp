// Fuzz target: the reader of a plug-in's journal file, which `zelsetup recover` feeds whatever
// an interrupted installation left on disk. The first byte chooses what the rest is (the seeds
// begin with "0" or "1"):
//   even: the file's bytes as they are. A damaged journal is refused with the line that is
//         damaged; one that is read says the same when written again, and a last line cut
//         short by a kill changes nothing.
//   odd:  records for the writer to write, then a place to cut the file and a byte to change.
//         Every line carries its checksum, so this reaches past it: the whole journal reads as
//         its records say, a cut one as the records it still holds whole, and one with a byte
//         changed is refused at that byte's line or reads as before.

#include "fuzzsupport.h"
#include "journalfile.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace {

using JournalFile::Contents;

bool sameGuard(const JournalGuard &a, const JournalGuard &b)
{
    return a.directoryId == b.directoryId && a.madeId == b.madeId && a.backupId == b.backupId &&
           a.replacedId == b.replacedId;
}

bool sameEntry(const JournalEntry &a, const JournalEntry &b)
{
    return a.kind == b.kind && a.path == b.path && a.backupPath == b.backupPath &&
           sameGuard(a.guard, b.guard) && a.sequence == b.sequence;
}

bool sameContents(const Contents &a, const Contents &b)
{
    if (!(a.process == b.process) || a.plugin != b.plugin || a.lastStep != b.lastStep ||
        a.committed != b.committed || a.pending.size() != b.pending.size())
        return false;
    for (qsizetype i = 0; i < a.pending.size(); ++i) {
        if (!sameEntry(a.pending[i], b.pending[i]))
            return false;
    }
    return true;
}

// What was read, written out again with the writer's own records.
QByteArray rewritten(const Contents &contents)
{
    QByteArray bytes = JournalFile::headerRecord(contents.process, contents.plugin);
    bytes += JournalFile::stepRecord(contents.lastStep);
    for (const JournalEntry &entry : contents.pending)
        bytes += JournalFile::entryRecord(entry);
    if (contents.committed)
        bytes += JournalFile::commitRecord();
    return bytes;
}

// The refusal of BYTES names a whole line, the header by its own words; returns that line.
qsizetype refusedLine(const QByteArray &bytes, const QString &error)
{
    if (!bytes.contains('\n')) {
        Fuzz::check(error == QStringLiteral("no header"), "a journal without one whole line has no header",
                    error);
        return 0;
    }
    if (error == QStringLiteral("line 1 is no journal header"))
        return 1;
    static const QRegularExpression damaged(QStringLiteral("^line ([1-9][0-9]*) is damaged$"));
    const QRegularExpressionMatch match = damaged.match(error);
    Fuzz::check(match.hasMatch(), "a refused journal says which line is damaged", error);
    const qsizetype line = match.captured(1).toLongLong();
    Fuzz::check(line >= 2 && line <= bytes.count('\n'), "the damaged line is a whole line after the header",
                error);
    return line;
}

void checkFileBytes(const QByteArray &bytes)
{
    Contents contents;
    QString error;
    if (!JournalFile::parse(bytes, contents, error)) {
        refusedLine(bytes, error);
        return;
    }
    Fuzz::check(!contents.plugin.isEmpty(), "a journal that is read names its plug-in");
    for (const JournalEntry &entry : contents.pending)
        Fuzz::check(!entry.path.isEmpty(), "every pending entry names its path");

    Contents again;
    Fuzz::check(JournalFile::parse(rewritten(contents), again, error) && sameContents(contents, again),
                "a journal that is read says the same written again", error);
    // A kill in the middle of the next write leaves its record without the newline.
    Fuzz::check(JournalFile::parse(bytes + JournalFile::doneRecord(1).chopped(1), again, error) &&
                    sameContents(contents, again),
                "a last record cut short changes nothing", error);
}

// A journal as the writer leaves it, and after each of its records what it means so far.
struct Written
{
    QByteArray bytes;
    QList<qsizetype> recordEnds; // offset after each record's newline, the header's first
    QList<Contents> meaning;     // what the journal says up to and including that record
};

QString text(FuzzedDataProvider &input)
{
    return QString::fromStdString(input.ConsumeRandomLengthString(40));
}

Platform::FileId fileId(FuzzedDataProvider &input)
{
    // Small numbers, so that "no id" (0:0) comes up too.
    return {input.ConsumeIntegralInRange<std::uint64_t>(0, 3), input.ConsumeIntegral<std::uint64_t>()};
}

void add(Written &journal, const QByteArray &record, const Contents &meaning)
{
    journal.bytes += record;
    journal.recordEnds.append(journal.bytes.size());
    journal.meaning.append(meaning);
}

// The records of the input, with what each one means by the documented format.
Written writeJournal(FuzzedDataProvider &input)
{
    Written journal;
    Contents meaning;
    meaning.process.pid = input.ConsumeIntegral<std::uint64_t>();
    meaning.process.startTime = input.ConsumeIntegral<std::uint64_t>();
    meaning.process.boot = input.ConsumeRandomLengthString(40);
    meaning.plugin = text(input);
    if (meaning.plugin.isEmpty())
        meaning.plugin = QStringLiteral("ZelSetupCopyFiles");
    add(journal, JournalFile::headerRecord(meaning.process, meaning.plugin), meaning);

    static const QLatin1String kinds[] = {JournalKind::Moved, JournalKind::Copied, JournalKind::Mkpath,
                                          JournalKind::Created};
    const int records = input.ConsumeIntegralInRange(0, 12);
    for (int r = 0; r < records && input.remaining_bytes() > 0; ++r) {
        // Few sequence numbers, so that entries are completed and done again and again.
        const std::uint64_t number = input.ConsumeIntegralInRange<std::uint64_t>(0, 5);
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            meaning.lastStep = std::max(meaning.lastStep, number);
            add(journal, JournalFile::stepRecord(number), meaning);
            break;
        case 1: {
            JournalEntry entry;
            entry.sequence = number;
            entry.kind =
                input.ConsumeBool() ? QString(kinds[input.ConsumeIntegralInRange(0, 3)]) : text(input);
            entry.path = text(input);
            if (entry.path.isEmpty())
                entry.path = QStringLiteral("/");
            entry.backupPath = text(input);
            entry.guard = {fileId(input), fileId(input), fileId(input), fileId(input)};
            const auto known = std::find_if(meaning.pending.begin(), meaning.pending.end(),
                                            [&](const JournalEntry &e) { return e.sequence == number; });
            if (known != meaning.pending.end())
                *known = entry;
            else
                meaning.pending.append(entry);
            add(journal, JournalFile::entryRecord(entry), meaning);
            break;
        }
        case 2:
            meaning.pending.removeIf([number](const JournalEntry &e) { return e.sequence == number; });
            add(journal, JournalFile::doneRecord(number), meaning);
            break;
        default:
            meaning.committed = true;
            add(journal, JournalFile::commitRecord(), meaning);
            break;
        }
    }
    return journal;
}

void checkWrittenJournal(FuzzedDataProvider &input)
{
    const Written journal = writeJournal(input);
    Contents contents;
    QString error;
    Fuzz::check(JournalFile::parse(journal.bytes, contents, error) &&
                    sameContents(contents, journal.meaning.last()),
                "a written journal reads as its records say", error);

    // Cut anywhere, as by a kill or a full disk: the records still whole, nothing more.
    const qsizetype cut = input.ConsumeIntegralInRange<qsizetype>(0, journal.bytes.size());
    const QByteArray prefix = journal.bytes.left(cut);
    qsizetype whole = 0;
    while (whole < journal.recordEnds.size() && journal.recordEnds[whole] <= cut)
        ++whole;
    if (whole == 0) {
        Fuzz::check(!JournalFile::parse(prefix, contents, error) && refusedLine(prefix, error) == 0,
                    "a journal cut within its header has no header", error);
    } else {
        Fuzz::check(JournalFile::parse(prefix, contents, error) &&
                        sameContents(contents, journal.meaning[whole - 1]),
                    "a cut journal reads as the records it holds whole", error);
    }

    // One byte changed: the checksum refuses that line, or the journal reads as before (the
    // same checksum spelt otherwise, or a last newline gone, which makes that record one cut
    // short).
    const qsizetype at = input.ConsumeIntegralInRange<qsizetype>(0, journal.bytes.size() - 1);
    const char byte = char(input.ConsumeIntegral<std::uint8_t>());
    if (journal.bytes[at] == byte)
        return;
    QByteArray changed = journal.bytes;
    changed[at] = byte;
    if (!JournalFile::parse(changed, contents, error)) {
        const qsizetype line = journal.bytes.left(at).count('\n') + 1;
        // 0: the header's newline was the one changed, and no whole line is left.
        const qsizetype named = refusedLine(changed, error);
        Fuzz::check(named == line || named == 0, "a changed byte is refused at its own line", error);
        return;
    }
    const bool asBefore = sameContents(contents, journal.meaning.last());
    const bool lastCutShort = at == journal.bytes.size() - 1 && journal.meaning.size() > 1 &&
                              sameContents(contents, journal.meaning[journal.meaning.size() - 2]);
    Fuzz::check(asBefore || lastCutShort, "a changed byte that is not refused changes nothing", error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        checkFileBytes(QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)));
    } else {
        FuzzedDataProvider input(data + 1, size - 1);
        checkWrittenJournal(input);
    }
    return 0;
}
