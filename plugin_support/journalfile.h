// The journal on disk: every change a plug-in makes, written to a file in the temporary
// directory before the change becomes visible, so that an installation that was killed or lost
// its power can still be rolled back by `zelsetup recover`.
//
// One file per loaded plug-in, "zelsetup-<pid>-<start>-<plug-in>.journal", of text lines
// "<fields separated by tabs>\t<CRC-32 of the line before it, 8 hex digits>"; fields are
// percent-encoded UTF-8. The records:
//   zelsetup-journal 1 <pid> <start> <boot> <plug-in>   the header, first line
//   step <n>                                             the plug-in's doWork was called
//   entry <n> <kind> <path> <backup> <ids...> <staging>  a change about to be made; a second
//                                                        record of n completes the first
//   done <n>                                             entry n needs no revert any more
//   commit                                               the installation succeeded: backups go
// <n> orders steps and entries across the plug-ins of one run. A last line without its newline
// is a write that a kill cut short, and is ignored; any other damage makes the file unreadable.
#pragma once

#include "journalentry.h"
#include "processinfo.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>

namespace JournalFile {

inline constexpr QLatin1String suffix(".journal");

// The file name of a plug-in's journal in a run.
QString fileName(const Platform::ProcessIdentity &process, const QString &plugin);

QByteArray headerRecord(const Platform::ProcessIdentity &process, const QString &plugin);
QByteArray stepRecord(std::uint64_t number);
QByteArray entryRecord(const JournalEntry &entry);
QByteArray doneRecord(std::uint64_t number);
QByteArray commitRecord();

// A number larger than every one this process handed out before, in the same clock for every
// plug-in of the process.
std::uint64_t nextNumber();

// What a journal file says.
struct Contents
{
    Platform::ProcessIdentity process;
    QString plugin;
    std::uint64_t lastStep = 0;  // number of the plug-in's last doWork
    bool committed = false;      // the installation succeeded; nothing is to be put back
    QList<JournalEntry> pending; // entries not done, in the order they were written
};

// Reads a journal's bytes; false with the reason (and the line) when it is damaged.
bool parse(const QByteArray &bytes, Contents &contents, QString &error);

// Appends records to one journal file, each with a single write, so that a killed process
// leaves every record it wrote whole. Created on the first record.
class Writer
{
public:
    bool isOpen() const { return m_file.isOpen(); }
    // Creates the file with its header; false when it cannot be created.
    bool create(const QString &path, const QByteArray &header);
    // Opens an existing journal to add records to it, without a last record cut short.
    bool openExisting(const QString &path);
    bool append(const QByteArray &record);
    // Puts the journal and everything written to its file system (the backups beside it) on the
    // disk.
    bool makeDurable();
    // Puts the journal's records and the names beside it on the disk (backups that are second
    // names of files elsewhere), without the rest of the file system.
    bool makeRecordsDurable();
    // Removes the file: its journal ended well.
    void remove();
    void close() { m_file.close(); }
    QString path() const { return m_file.fileName(); }

private:
    QFile m_file;
    qint64 m_size = 0; // what the file holds, known without asking the system at every record
};

} // namespace JournalFile
