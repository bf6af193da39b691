// Writing and reading the journal file of a plug-in.

#include "journalfile.h"

#include "safereplace.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>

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

bool numberOf(const QByteArray &field, std::uint64_t &number)
{
    bool ok = false;
    number = field.toULongLong(&ok);
    return ok;
}

bool idOf(const QByteArray &field, Platform::FileId &id)
{
    id = {};
    if (field.isEmpty())
        return true;
    const qsizetype colon = field.indexOf(':');
    return colon > 0 && numberOf(field.left(colon), id.device) && numberOf(field.mid(colon + 1), id.inode);
}

// One record's fields, or false when the line is not one whole record.
bool splitRecord(const QByteArray &line, QList<QByteArray> &fields)
{
    const qsizetype tab = line.lastIndexOf('\t');
    if (tab < 0)
        return false;
    bool ok = false;
    const std::uint32_t stored = line.mid(tab + 1).toUInt(&ok, 16);
    if (!ok || line.size() - tab - 1 != 8 || stored != crc32(line.left(tab)))
        return false;
    fields = line.left(tab).split('\t');
    return true;
}

bool parseHeader(const QList<QByteArray> &f, Contents &contents)
{
    return f.size() == 6 && f[0] == magic && f[1] == version && numberOf(f[2], contents.process.pid) &&
           numberOf(f[3], contents.process.startTime) &&
           (contents.process.boot = QByteArray::fromPercentEncoding(f[4]).toStdString(), true) &&
           !(contents.plugin = textOf(f[5])).isEmpty();
}

bool parseEntry(const QList<QByteArray> &f, JournalEntry &entry)
{
    if (f.size() != 10 || !numberOf(f[1], entry.sequence))
        return false;
    entry.kind = textOf(f[2]);
    entry.path = textOf(f[3]);
    entry.backupPath = textOf(f[4]);
    entry.stagingName = textOf(f[9]);
    return !entry.path.isEmpty() && idOf(f[5], entry.guard.directoryId) && idOf(f[6], entry.guard.madeId) &&
           idOf(f[7], entry.guard.backupId) && idOf(f[8], entry.guard.replacedId);
}

// Applies one record after the header; false when it is none of the known ones.
bool apply(const QList<QByteArray> &f, Contents &contents)
{
    std::uint64_t number = 0;
    if (f[0] == "step" && f.size() == 2 && numberOf(f[1], number)) {
        contents.lastStep = std::max(contents.lastStep, number);
        return true;
    }
    if (f[0] == "entry") {
        JournalEntry entry;
        if (!parseEntry(f, entry))
            return false;
        // A second record of an entry completes the first (the backup's id once it exists).
        const auto known = std::find_if(contents.pending.begin(), contents.pending.end(),
                                        [&](const JournalEntry &e) { return e.sequence == entry.sequence; });
        if (known != contents.pending.end())
            *known = entry;
        else
            contents.pending.append(entry);
        return true;
    }
    if (f[0] == "done" && f.size() == 2 && numberOf(f[1], number)) {
        contents.pending.removeIf([number](const JournalEntry &e) { return e.sequence == number; });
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
    for (qsizetype i = 0; i < whole; ++i) {
        QList<QByteArray> fields;
        const bool read = splitRecord(lines[i], fields) &&
                          (i == 0 ? parseHeader(fields, contents) : apply(fields, contents));
        if (!read) {
            error = i == 0 ? QStringLiteral("line 1 is no journal header")
                           : QStringLiteral("line %1 is damaged").arg(i + 1);
            return false;
        }
    }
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
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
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
