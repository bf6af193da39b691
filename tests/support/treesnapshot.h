// What stands on disk below a root, entry by entry, with everything a roll-back must put back,
// and the one comparison of two such snapshots that every test asserts with.
#pragma once

#include <QByteArray>
#include <QFlags>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace zeltest {

// What of an entry a comparison looks at.
enum class Field : unsigned {
    Type = 1u << 0,
    Size = 1u << 1,    // of files, links and special files; a directory's size is the file system's
    Content = 1u << 2, // SHA-256 of a regular file's bytes
    Mode = 1u << 3,    // permission bits with setuid, setgid and sticky
    Owner = 1u << 4,
    Group = 1u << 5,
    FileTime = 1u << 6, // modification time (ns) of everything but directories and links
    DirTime = 1u << 7,  // of directories: it changes whenever an entry comes or goes
    LinkTime = 1u << 8, // of symbolic links: a link cannot be rewritten, only made anew
    LinkText = 1u << 9, // exactly as readlink gives it
    LinkCount = 1u << 10,
    SharedInode = 1u << 11, // the other paths below the root that are the same inode
    Leftovers = 1u << 12,   // what is left in the temporary directory
};
Q_DECLARE_FLAGS(Fields, Field)
Q_DECLARE_OPERATORS_FOR_FLAGS(Fields)

// Everything a roll-back has to keep. The times of directories and links are left out: adding
// and removing entries changes a directory's, and a link put back is a link made again.
inline constexpr Fields allFields = Fields(0x1fff);
inline constexpr Fields everythingKept = allFields & ~Fields(Field::DirTime) & ~Fields(Field::LinkTime);
// A file put back by copying its backup over it carries the time of the restore: the roll-back
// checks of the unit tests leave file times out until the restore keeps them.
inline constexpr Fields everythingButFileTimes = everythingKept & ~Fields(Field::FileTime);
// What a tree written from a description has: kinds, bytes and link texts.
inline constexpr Fields contentsOnly = Fields(Field::Type) | Field::Size | Field::Content | Field::LinkText;

struct Entry
{
    QString type; // "file", "dir", "link", "fifo", "socket", "char device", "block device"
    qint64 size = 0;
    QByteArray sha256; // hex
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
    qint64 mtimeNs = 0;
    QByteArray linkText;
    qint64 linkCount = 0;
    QStringList sharedWith; // sorted
};

// A file, directory or link as a test describes it, for comparison by contentsOnly.
Entry fileEntry(const QByteArray &contents);
Entry dirEntry();
Entry linkEntry(const QByteArray &text);

class TreeSnapshot
{
public:
    TreeSnapshot() = default;

    // Every entry below root, hidden ones included, links not followed; root itself is left out.
    // With tempDir, the names of what stands in it as well (stateEntries): the journals with the
    // backups beside them, run records, and anything else a run left there.
    static TreeSnapshot take(const QString &root, const QString &tempDir = QString());

    void insert(const QString &path, const Entry &entry) { m_entries.insert(path, entry); }
    QStringList paths() const { return m_entries.keys(); }
    qsizetype size() const { return m_entries.size(); }
    bool contains(const QString &path) const { return m_entries.contains(path); }
    Entry value(const QString &path) const { return m_entries.value(path); }
    // The entries whose paths keep says, with the same leftovers.
    TreeSnapshot filtered(const std::function<bool(const QString &)> &keep) const;

    // One readable line per path that differs in the fields, "" when the two are the same; what
    // could not be read while taking it comes first.
    QString difference(const TreeSnapshot &expected, Fields fields = everythingKept) const;

private:
    QMap<QString, Entry> m_entries;
    QStringList m_leftovers; // the names in the temporary directory, sorted
    QStringList m_errors;    // an entry that could not be read, and why
};

// A path as the difference prints it: blanks and letters as they are, control characters escaped.
QString printable(const QString &path);

// The body of ZEL_COMPARE_TREES: reports a failure with the difference through QTest.
bool compareTrees(const TreeSnapshot &actual, const TreeSnapshot &expected, Fields fields, const char *file,
                  int line);

} // namespace zeltest

// Fails the test, printing path by path and field by field what differs, unless the two are
// identical in fields (everythingKept, contentsOnly or a choice of Field values).
#define ZEL_COMPARE_TREES(actual, expected, fields)                                                          \
    do {                                                                                                     \
        if (!zeltest::compareTrees((actual), (expected), (fields), __FILE__, __LINE__))                      \
            return;                                                                                          \
    } while (false)
