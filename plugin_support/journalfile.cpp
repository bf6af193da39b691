// Writing and reading the journal file of a plug-in.

#include "journalfile.h"

#include "privatefiles.h"
#include "safereplace.h"

#include <QBuffer>
#include <QDateTime>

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
constexpr char version[] = "2";
constexpr char runMagic[] = "zelsetup-run";
constexpr char runVersion[] = "1";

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
    return id.isValid() ? field(id.device) + ':' + field(id.inode) + ':' + field(id.generation)
                        : QByteArray();
}

QByteArray field(std::int64_t number)
{
    return QByteArray::number(qlonglong(number));
}

std::int64_t now()
{
    return std::int64_t(QDateTime::currentMSecsSinceEpoch()) * 1000000;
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
    const QList<QByteArray> parts = field.split(':');
    if (parts.size() != 3)
        return std::nullopt;
    const std::optional<std::uint64_t> device = numberOf(parts[0]);
    const std::optional<std::uint64_t> inode = numberOf(parts[1]);
    const std::optional<std::uint64_t> generation = numberOf(parts[2]);
    if (!device || !inode || !generation)
        return std::nullopt;
    return Platform::FileId{*device, *inode, *generation};
}

std::optional<std::int64_t> signedNumberOf(const QByteArray &field)
{
    bool ok = false;
    const std::int64_t number = field.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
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

// The process fields of a header, from index first on: pid, start, boot.
bool parseProcess(const QList<QByteArray> &f, qsizetype first, Platform::ProcessIdentity &process)
{
    const std::optional<std::uint64_t> pid = numberOf(f[first]);
    const std::optional<std::uint64_t> startTime = numberOf(f[first + 1]);
    if (!pid || !startTime)
        return false;
    process.pid = *pid;
    process.startTime = *startTime;
    process.boot = QByteArray::fromPercentEncoding(f[first + 2]).toStdString();
    return true;
}

bool parseHeader(const QList<QByteArray> &f, Contents &contents)
{
    if (f.size() != 7 || f[0] != magic || f[1] != version || !parseProcess(f, 2, contents.process))
        return false;
    contents.plugin = textOf(f[5]);
    const std::optional<std::int64_t> created = signedNumberOf(f[6]);
    if (!created)
        return false;
    contents.createdAt = *created;
    return !contents.plugin.isEmpty();
}

bool parseRunHeader(const QList<QByteArray> &f, RunContents &contents)
{
    if (f.size() != 7 || f[0] != runMagic || f[1] != runVersion || !parseProcess(f, 2, contents.process))
        return false;
    const std::optional<std::int64_t> created = signedNumberOf(f[5]);
    if (!created)
        return false;
    contents.createdAt = *created;
    contents.target = textOf(f[6]);
    return !contents.target.isEmpty();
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
    if (f[0] == "restore" && f.size() == 4) {
        const std::optional<std::uint64_t> number = numberOf(f[1]);
        const std::optional<Platform::FileId> copy = idOf(f[3]);
        if (!number || !copy || f[2].isEmpty())
            return false;
        contents.restoring[*number] = RestoringCopy{textOf(f[2]), *copy};
        return true;
    }
    if (const std::optional<std::uint64_t> done = numberRecord(f, "done")) {
        const auto known = reading.positions.find(*done);
        if (known != reading.positions.end())
            reading.done[std::size_t(known->second)] = true;
        contents.restoring.erase(*done);
        contents.failures.erase(*done);
        return true;
    }
    if (f[0] == "failed" && f.size() == 3) {
        const std::optional<std::uint64_t> number = numberOf(f[1]);
        if (!number)
            return false;
        contents.failures[*number] = textOf(f[2]);
        return true;
    }
    if (f[0] == "commit" && f.size() == 1) {
        contents.committed = true;
        return true;
    }
    return false;
}

} // namespace

QByteArray headerRecord(const Platform::ProcessIdentity &process, const QString &plugin)
{
    return record({magic, version, field(process.pid), field(process.startTime),
                   QByteArray::fromStdString(process.boot).toPercentEncoding(), field(plugin), field(now())});
}

QByteArray runHeaderRecord(const Platform::ProcessIdentity &process, const QString &target)
{
    return record({runMagic, runVersion, field(process.pid), field(process.startTime),
                   QByteArray::fromStdString(process.boot).toPercentEncoding(), field(now()), field(target)});
}

QByteArray succeededRecord()
{
    return record({"succeeded"});
}

QByteArray unjournaledRecord(const QString &plugin)
{
    return record({"unjournaled", field(plugin)});
}

QByteArray restoreRecord(std::uint64_t number, const QString &stagingName, const Platform::FileId &copy)
{
    return record({"restore", field(number), field(stagingName), field(copy)});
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

QByteArray failedRecord(std::uint64_t number, const QString &reason)
{
    return record({"failed", field(number), field(reason)});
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

namespace {

// The whole records of a device, one at a time, read in large pieces whatever the device's own
// buffering: a record too long or a device too large is damage.
class RecordReader
{
public:
    explicit RecordReader(QIODevice &device) : m_device(device), m_whole(device.pos()) {}

    enum class Next { Record, End, Damaged };
    Next next(QByteArray &line, QString &error)
    {
        for (;;) {
            const qsizetype newline = m_buffer.indexOf('\n', m_scanned);
            if (newline > maxRecordSize || (newline < 0 && m_buffer.size() > maxRecordSize)) {
                error = QStringLiteral("a record is longer than %1 bytes").arg(maxRecordSize);
                return Next::Damaged;
            }
            if (newline >= 0) {
                line = m_buffer.left(newline);
                m_buffer.remove(0, newline + 1);
                m_scanned = 0;
                m_whole += newline + 1;
                return Next::Record;
            }
            m_scanned = m_buffer.size();
            const QByteArray piece = m_device.read(std::size_t(1) << 16);
            if (piece.isEmpty())
                return Next::End; // what is left has no newline: cut short by a kill
            m_read += piece.size();
            if (m_read > maxSize) {
                error = QStringLiteral("it is larger than %1 bytes").arg(maxSize);
                return Next::Damaged;
            }
            m_buffer += piece;
        }
    }
    qint64 wholeSize() const { return m_whole; }

private:
    QIODevice &m_device;
    QByteArray m_buffer;
    qsizetype m_scanned = 0;
    qint64 m_read = 0;
    qint64 m_whole;
};

// Reads the records after checking the size: the header with readHeader, the rest with apply.
template <typename ReadHeader, typename Apply>
bool readRecords(QIODevice &device, QString &error, qint64 *wholeSize, ReadHeader readHeader, Apply apply)
{
    if (device.size() - device.pos() > maxSize) {
        error = QStringLiteral("it is larger than %1 bytes").arg(maxSize);
        return false;
    }
    RecordReader reader(device);
    QByteArray line;
    for (qsizetype number = 1;; ++number) {
        const RecordReader::Next next = reader.next(line, error);
        if (next == RecordReader::Next::Damaged)
            return false;
        if (next == RecordReader::Next::End) {
            if (number == 1) {
                error = QStringLiteral("no header");
                return false;
            }
            break;
        }
        const std::optional<QList<QByteArray>> fields = splitRecord(line);
        const bool read = fields && (number == 1 ? readHeader(*fields) : apply(*fields));
        if (!read) {
            error = number == 1 ? QStringLiteral("line 1 is no journal header")
                                : QStringLiteral("line %1 is damaged").arg(number);
            return false;
        }
    }
    if (wholeSize)
        *wholeSize = reader.wholeSize();
    return true;
}

} // namespace

bool read(QIODevice &device, Contents &contents, QString &error, qint64 *wholeSize)
{
    contents = {};
    Reading reading{contents};
    const bool read = readRecords(
        device, error, wholeSize, [&](const QList<QByteArray> &f) { return parseHeader(f, contents); },
        [&](const QList<QByteArray> &f) { return apply(f, reading); });
    if (read)
        reading.finish();
    return read;
}

bool read(QIODevice &device, RunContents &contents, QString &error, qint64 *wholeSize)
{
    contents = {};
    return readRecords(
        device, error, wholeSize, [&](const QList<QByteArray> &f) { return parseRunHeader(f, contents); },
        [&](const QList<QByteArray> &f) {
            if (f[0] == "unjournaled" && f.size() == 2 && !f[1].isEmpty()) {
                const QString plugin = textOf(f[1]);
                if (!contents.unjournaled.contains(plugin))
                    contents.unjournaled.append(plugin);
                return true;
            }
            if (f[0] != "succeeded" || f.size() != 1)
                return false;
            contents.succeeded = true;
            return true;
        });
}

bool parse(const QByteArray &bytes, Contents &contents, QString &error)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer, contents, error);
}

namespace {
QString describe(const Platform::FileError &error)
{
    return QString::fromStdString(Platform::describeFileError(error));
}
} // namespace

Writer::~Writer()
{
    close();
}

bool Writer::create(const Platform::Directory &dir, const QString &name, const QByteArray &header,
                    QString &reason)
{
    close();
    const Platform::NativeString native = toNative(name);
    Platform::FileError error;
    m_fd = Platform::createPrivateFile(dir, native, error);
    // A file just made exclusively is nobody else's to lock.
    const bool ready = m_fd >= 0 && Platform::lockFile(m_fd, false, error) == Platform::LockResult::Taken &&
                       m_directory.openBelow(dir, toNative(QStringLiteral(".")), false, error);
    if (!ready) {
        reason = describe(error);
        if (m_fd >= 0) {
            Platform::removeEntry(dir, native, error);
            close();
        }
        return false;
    }
    m_name = name;
    m_size = 0;
    if (append(header))
        return true;
    reason = m_error;
    remove();
    return false;
}

bool Writer::adopt(int descriptor, const Platform::Directory &dir, const QString &name, qint64 wholeSize)
{
    close();
    m_fd = descriptor;
    Platform::FileError error;
    std::uint64_t size = 0;
    if (!m_directory.openBelow(dir, toNative(QStringLiteral(".")), false, error) ||
        !Platform::fileSize(m_fd, size, error) ||
        (size > std::uint64_t(wholeSize) && !Platform::truncateFile(m_fd, std::uint64_t(wholeSize), error))) {
        m_error = describe(error);
        close();
        return false;
    }
    m_name = name;
    m_size = wholeSize;
    return true;
}

bool Writer::append(const QByteArray &record)
{
    // One write at the end of what the file holds, nothing held in this process for a kill to
    // lose. A record only partly written (a full disk) is cut off again, so that the next one
    // starts a line of its own.
    if (m_fd < 0) {
        m_error = QStringLiteral("the journal is not open");
        return false;
    }
    Platform::FileError error;
    if (Platform::writeAt(m_fd, std::uint64_t(m_size), record.constData(), std::size_t(record.size()),
                          error)) {
        m_size += record.size();
        return true;
    }
    m_error = describe(error);
    Platform::truncateFile(m_fd, std::uint64_t(m_size), error);
    return false;
}

bool Writer::makeDurable()
{
    // One flush of the file system takes the backups beside the journal along. Where that is not
    // allowed (Windows gives a volume only to a privileged process), the journal itself goes to
    // the disk: the backups there are flushed as they are made.
    Platform::FileError error;
    if (m_fd < 0)
        return false;
    if (Platform::syncFileSystem(m_directory, error))
        return true;
    if (!Platform::syncDescriptor(m_fd, error))
        return false;
    // The journal's name as well, where the system flushes a directory.
    Platform::syncDirectory(m_directory, error);
    return true;
}

bool Writer::makeRecordsDurable()
{
    Platform::FileError error;
    return m_fd >= 0 && Platform::syncDescriptor(m_fd, error) && Platform::syncDirectory(m_directory, error);
}

void Writer::remove()
{
    if (m_fd < 0)
        return;
    Platform::FileError error;
    Platform::removeEntry(m_directory, toNative(m_name), error);
    close();
}

void Writer::close()
{
    Platform::closePrivateFile(m_fd);
    m_fd = -1;
    m_directory = {};
}

} // namespace JournalFile
