// Writing and reading the journal file of a plug-in.

#include "journalfile.h"

#include "safereplace.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <vector>

namespace JournalFile {

namespace {

constexpr char magic[] = "zelsetup-journal";
constexpr char version[] = "1";

std::uint32_t crc32(const QByteArray &bytes)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t = {};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray field(const QString &text)
{
    return text.toUtf8().toPercentEncoding();
}

QByteArray field(std::uint64_t number)
{
    return QByteArray::number(qulonglong(number));
}

QByteArray field(const Platform::FileId &id)
{
    return id.isValid() ? field(id.device) + ':' + field(id.inode) : QByteArray();
}

QByteArray record(const QList<QByteArray> &fields)
{
    QByteArray line = fields.join('\t');
    line += '\t' + QByteArray::number(crc32(line), 16).rightJustified(8, '0') + '\n';
    return line;
}

QString textOf(const QByteArray &field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

std::optional<std::uint64_t> numberOf(const QByteArray &field)
{
    bool ok = false;
    const std::uint64_t number = field.toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

// An empty field is the id of nothing (an id not known when the record was written).
std::optional<Platform::FileId> idOf(const QByteArray &field)
{
    if (field.isEmpty())
        return Platform::FileId{};
    const qsizetype colon = field.indexOf(':');
    if (colon <= 0)
        return std::nullopt;
    const std::optional<std::uint64_t> device = numberOf(field.left(colon));
    const std::optional<std::uint64_t> inode = numberOf(field.mid(colon + 1));
    if (!device || !inode)
        return std::nullopt;
    return Platform::FileId{*device, *inode};
}

// One record's fields; nothing when the line is not one whole record.
std::optional<QList<QByteArray>> splitRecord(const QByteArray &line)
{
    const qsizetype tab = line.lastIndexOf('\t');
    if (tab < 0)
        return std::nullopt;
    bool ok = false;
    const std::uint32_t stored = line.mid(tab + 1).toUInt(&ok, 16);
    if (!ok || line.size() - tab - 1 != 8 || stored != crc32(line.left(tab)))
        return std::nullopt;
    return line.left(tab).split('\t');
}

bool parseHeader(const QList<QByteArray> &f, Contents &contents)
{
    if (f.size() != 6 || f[0] != magic || f[1] != version)
        return false;
    const std::optional<std::uint64_t> pid = numberOf(f[2]);
    const std::optional<std::uint64_t> startTime = numberOf(f[3]);
    if (!pid || !startTime)
        return false;
    contents.process.pid = *pid;
    contents.process.startTime = *startTime;
    contents.process.boot = QByteArray::fromPercentEncoding(f[4]).toStdString();
    contents.plugin = textOf(f[5]);
    return !contents.plugin.isEmpty();
}

std::optional<JournalEntry> parseEntry(const QList<QByteArray> &f)
{
    if (f.size() != 10)
        return std::nullopt;
    const std::optional<std::uint64_t> sequence = numberOf(f[1]);
    if (!sequence)
        return std::nullopt;
    JournalEntry entry;
    entry.sequence = *sequence;
    entry.kind = textOf(f[2]);
    entry.path = textOf(f[3]);
    entry.backupPath = textOf(f[4]);
    entry.stagingName = textOf(f[9]);
    if (entry.path.isEmpty())
        return std::nullopt;
    const std::optional<Platform::FileId> directoryId = idOf(f[5]);
    const std::optional<Platform::FileId> madeId = idOf(f[6]);
    const std::optional<Platform::FileId> backupId = idOf(f[7]);
    const std::optional<Platform::FileId> replacedId = idOf(f[8]);
    if (!directoryId || !madeId || !backupId || !replacedId)
        return std::nullopt;
    entry.guard = JournalGuard{*directoryId, *madeId, *backupId, *replacedId};
    return entry;
}

// The number of a "step" or "done" record; nothing when f is not one whole record of that kind.
std::optional<std::uint64_t> numberRecord(const QList<QByteArray> &f, const char *kind)
{
    if (f[0] != kind || f.size() != 2)
        return std::nullopt;
    return numberOf(f[1]);
}

// The contents as a parse builds them, with where each entry stands, so that a record that
// completes an entry or marks it done is applied at once: a journal of 100,000 entries would
// otherwise be searched once per record.
struct Reading
{
    Contents &contents;
    std::unordered_map<std::uint64_t, qsizetype> positions = {}; // by sequence, into pending
    std::vector<bool> done = {};                                 // by position in pending

    // The entries not done, in the order they were first written.
    void finish()
    {
        QList<JournalEntry> notDone;
        notDone.reserve(contents.pending.size());
        for (qsizetype i = 0; i < contents.pending.size(); ++i)
            if (!done[std::size_t(i)])
                notDone.append(std::move(contents.pending[i]));
        contents.pending = std::move(notDone);
    }
};

// Applies one record after the header; false when it is none of the known ones.
bool apply(const QList<QByteArray> &f, Reading &reading)
{
    Contents &contents = reading.contents;
    if (const std::optional<std::uint64_t> step = numberRecord(f, "step")) {
        contents.lastStep = std::max(contents.lastStep, *step);
        return true;
    }
    if (f[0] == "entry") {
        const std::optional<JournalEntry> entry = parseEntry(f);
        if (!entry)
            return false;
        // A second record of an entry completes the first (the backup's id once it exists).
        const auto known = reading.positions.find(entry->sequence);
        if (known != reading.positions.end() && !reading.done[std::size_t(known->second)]) {
            contents.pending[known->second] = *entry;
            return true;
        }
        reading.positions[entry->sequence] = contents.pending.size();
        reading.done.push_back(false);
        contents.pending.append(*entry);
        return true;
    }
    if (const std::optional<std::uint64_t> done = numberRecord(f, "done")) {
        const auto known = reading.positions.find(*done);
        if (known != reading.positions.end())
            reading.done[std::size_t(known->second)] = true;
        return true;
    }
    if (f[0] == "commit" && f.size() == 1) {
        contents.committed = true;
        return true;
    }
    return false;
}

} // namespace

QString fileName(const Platform::ProcessIdentity &process, const QString &plugin)
{
    return QStringLiteral("zelsetup-%1-%2-%3")
               .arg(QString::number(qulonglong(process.pid)), QString::number(qulonglong(process.startTime)),
                    plugin) +
           suffix;
}

QByteArray headerRecord(const Platform::ProcessIdentity &process, const QString &plugin)
{
    return record({magic, version, field(process.pid), field(process.startTime),
                   QByteArray::fromStdString(process.boot).toPercentEncoding(), field(plugin)});
}

QByteArray stepRecord(std::uint64_t number)
{
    return record({"step", field(number)});
}

QByteArray entryRecord(const JournalEntry &entry)
{
    return record({"entry", field(entry.sequence), field(entry.kind), field(entry.path),
                   field(entry.backupPath), field(entry.guard.directoryId), field(entry.guard.madeId),
                   field(entry.guard.backupId), field(entry.guard.replacedId), field(entry.stagingName)});
}

QByteArray doneRecord(std::uint64_t number)
{
    return record({"done", field(number)});
}

QByteArray commitRecord()
{
    return record({"commit"});
}

std::uint64_t nextNumber()
{
    // The steady clock is the same for every plug-in of the process; the counter keeps numbers
    // of one plug-in distinct when the clock has not moved on.
    static std::atomic<std::uint64_t> last{0};
    const auto now = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    std::uint64_t previous = last.load();
    std::uint64_t next = 0;
    do
        next = std::max(now, previous + 1);
    while (!last.compare_exchange_weak(previous, next));
    return next;
}

bool parse(const QByteArray &bytes, Contents &contents, QString &error)
{
    contents = {};
    const QList<QByteArray> lines = bytes.split('\n');
    // The last piece has no newline: empty after a whole last record, else cut short by a kill.
    const qsizetype whole = lines.size() - 1;
    if (whole < 1) {
        error = QStringLiteral("no header");
        return false;
    }
    Reading reading{contents};
    for (qsizetype i = 0; i < whole; ++i) {
        const std::optional<QList<QByteArray>> fields = splitRecord(lines[i]);
        const bool read = fields && (i == 0 ? parseHeader(*fields, contents) : apply(*fields, reading));
        if (!read) {
            error = i == 0 ? QStringLiteral("line 1 is no journal header")
                           : QStringLiteral("line %1 is damaged").arg(i + 1);
            return false;
        }
    }
    reading.finish();
    return true;
}

bool Writer::create(const QString &path, const QByteArray &header)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return false;
    m_size = 0;
    if (append(header))
        return true;
    m_file.close();
    QFile::remove(path);
    return false;
}

bool Writer::openExisting(const QString &path)
{
    QFile existing(path);
    if (!existing.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = existing.readAll();
    existing.close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // A last record that a kill cut short is no record: it goes, or the next record would
    // continue its line and damage the journal for every later reader.
    m_size = bytes.lastIndexOf('\n') + 1;
    if (m_size < bytes.size() && !m_file.resize(m_size)) {
        m_file.close();
        return false;
    }
    return true;
}

bool Writer::append(const QByteArray &record)
{
    // Unbuffered: one write(2) per record, nothing held in this process for a kill to lose. A
    // record only partly written (a full disk) is cut off again, so that the next one starts a
    // line of its own.
    if (!m_file.isOpen())
        return false;
    if (m_file.write(record) == record.size()) {
        m_size += record.size();
        return true;
    }
    m_file.resize(m_size);
    return false;
}

bool Writer::makeDurable()
{
    // One flush of the file system takes the backups beside the journal along. Where that is not
    // allowed (Windows gives a volume only to a privileged process), the journal itself goes to
    // the disk: the backups there are flushed as they are made.
    Platform::FileError error;
    if (!m_file.isOpen())
        return false;
    const std::optional<ParentDirectory> parent = openParent(m_file.fileName());
    if (parent && Platform::syncFileSystem(parent->directory, error))
        return true;
    if (!Platform::syncDescriptor(m_file.handle(), error))
        return false;
    // The journal's name as well, where the system flushes a directory.
    if (parent)
        Platform::syncDirectory(parent->directory, error);
    return true;
}

bool Writer::makeRecordsDurable()
{
    Platform::FileError error;
    if (!m_file.isOpen() || !Platform::syncDescriptor(m_file.handle(), error))
        return false;
    const std::optional<ParentDirectory> parent = openParent(m_file.fileName());
    return parent && Platform::syncDirectory(parent->directory, error);
}

void Writer::remove()
{
    if (!m_file.isOpen())
        return;
    m_file.close();
    QFile::remove(m_file.fileName());
}

} // namespace JournalFile
