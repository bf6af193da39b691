// The journal on disk: every change a plug-in makes, written to a file of its own before the change
// becomes visible, so that an installation that was killed or lost its power can still be rolled
// back by `zelsetup recover`.
//
// Each loaded plug-in keeps its journal in a directory of its own, "zelsetup-journal-XXXXXXXXXX"
// (the X run generated), that only the installing user may enter, in the state directory that
// zelsetup names (ZELSETUP_STATE_DIR) or else the temporary directory: the file "journal", and the
// backups of the files the plug-in replaced beside it. The file is locked for as long as the plug-in
// holds it open, which tells every other process that its run goes on. zelsetup keeps a record of
// each run beside them, "zelsetup-run-XXXXXXXXXX", locked the same way.
//
// A journal or run record is made of text lines "<fields separated by tabs>\t<CRC-32 of the line
// before it, 8 hex digits>"; fields are percent-encoded UTF-8. The journal's records:
//   zelsetup-journal 2 <pid> <start> <boot> <plug-in> <time>  the header, first line
//   step <n>                                        the plug-in's doWork was called
//   entry <n> <kind> <path> <backup> <ids...> <staging>  a change about to be made; a second
//                                                   record of n completes the first
//   restore <n> <name> <id>                         entry n's backup is being put back by a copy
//                                                   under the hidden name beside its path
//   done <n>                                        entry n needs no revert any more
//   failed <n> <reason>                             an undo walk could not revert entry n, and why
//   commit                                          the installation succeeded: backups go
// A run record's:
//   zelsetup-run 1 <pid> <start> <boot> <time> <target>  the header
//   unjournaled <plug-in>                           a plug-in that keeps no journal runs a step:
//                                                   nothing but its own undoWork could undo it
//   succeeded                                       every step succeeded; its plug-ins are ending
// <n> orders steps and entries across the plug-ins of one run; <time> is when the file was made
// (nanoseconds since 1970), which orders runs. A last line without its newline is a write that a
// kill cut short, and is ignored; any other damage makes the file unreadable.
#pragma once

#include "journalentry.h"
#include "processinfo.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <unordered_map>

namespace JournalFile {

// The names of the state a run keeps.
inline constexpr QLatin1String directoryPrefix("zelsetup-journal-");
inline constexpr QLatin1String directoryTemplate("zelsetup-journal-XXXXXXXXXX");
inline constexpr QLatin1String fileName("journal");
inline constexpr QLatin1String runPrefix("zelsetup-run-");
inline constexpr QLatin1String runTemplate("zelsetup-run-XXXXXXXXXX");

// The largest journal a recovery reads, and the longest record: a million replaced files write
// less than the one, the longest paths far less than the other. A larger file is damaged.
constexpr qint64 maxSize = qint64(4) << 30;
constexpr qint64 maxRecordSize = qint64(1) << 16;

QByteArray headerRecord(const Platform::ProcessIdentity &process, const QString &plugin);
QByteArray stepRecord(std::uint64_t number);
QByteArray entryRecord(const JournalEntry &entry);
QByteArray restoreRecord(std::uint64_t number, const QString &stagingName, const Platform::FileId &copy);
QByteArray doneRecord(std::uint64_t number);
QByteArray failedRecord(std::uint64_t number, const QString &reason);
QByteArray commitRecord();

QByteArray runHeaderRecord(const Platform::ProcessIdentity &process, const QString &target);
QByteArray succeededRecord();
QByteArray unjournaledRecord(const QString &plugin);

// A number larger than every one this process handed out before, in the same clock for every
// plug-in of the process.
std::uint64_t nextNumber();

// What a journal file says.
struct Contents
{
    Platform::ProcessIdentity process;
    QString plugin;
    std::int64_t createdAt = 0;  // nanoseconds since 1970
    std::uint64_t lastStep = 0;  // number of the plug-in's last doWork
    bool committed = false;      // the installation succeeded; nothing is to be put back
    QList<JournalEntry> pending; // entries not done, in the order they were written
    std::unordered_map<std::uint64_t, RestoringCopy> restoring = {}; // by entry number
    std::unordered_map<std::uint64_t, QString> failures = {};        // why an undo walk left an entry
};

// What a run record says.
struct RunContents
{
    Platform::ProcessIdentity process;
    std::int64_t createdAt = 0;
    QString target;
    QStringList unjournaled; // the plug-ins without a journal that ran a step, in their order
    bool succeeded = false;
};

// Reads a journal record by record from device's current position, never more than maxSize in
// all nor a record longer than maxRecordSize; false with the reason (and the line) when it is
// damaged or too large. wholeSize is where its last whole record ends.
bool read(QIODevice &device, Contents &contents, QString &error, qint64 *wholeSize = nullptr);
bool read(QIODevice &device, RunContents &contents, QString &error, qint64 *wholeSize = nullptr);
bool parse(const QByteArray &bytes, Contents &contents, QString &error);

// A journal or run record, written a record at a time, each with a single write, so that a killed
// process leaves every record it wrote whole. The file is this user's alone and locked while it
// is open here.
class Writer
{
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Creates name in the private directory dir with its header, and locks it.
    bool create(const Platform::Directory &dir, const QString &name, const QByteArray &header,
                QString &reason);
    // Takes over descriptor, the locked file name in dir that a reader has read, to add records to
    // it; a last record cut short (past wholeSize) goes, or the next record would continue its line
    // and damage the journal for every later reader.
    bool adopt(int descriptor, const Platform::Directory &dir, const QString &name, qint64 wholeSize);
    bool append(const QByteArray &record);
    // Puts the file and everything written to its file system (the backups beside it) on the
    // disk.
    bool makeDurable();
    // Puts the records and the names beside the file on the disk (backups that are second names
    // of files elsewhere), without the rest of the file system.
    bool makeRecordsDurable();
    // Removes the file, which has nothing left to say, and closes it.
    void remove();
    void close();
    // The directory that holds the file; not open once the file is closed.
    const Platform::Directory &directory() const { return m_directory; }
    // Why the last record could not be written.
    QString errorString() const { return m_error; }

private:
    int m_fd = -1;
    Platform::Directory m_directory;
    QString m_name;
    QString m_error;
    qint64 m_size = 0; // what the file holds, known without asking the system at every record
};

} // namespace JournalFile
