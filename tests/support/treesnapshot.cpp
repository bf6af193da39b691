// The tree snapshot on lstat, readlink and readdir directly, so that nothing is followed or
// resolved on the way, and its difference in words.

#include "treesnapshot.h"

#include "statefiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeltest {

namespace {

QString typeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("file");
    if (S_ISDIR(mode))
        return QStringLiteral("dir");
    if (S_ISLNK(mode))
        return QStringLiteral("link");
    if (S_ISFIFO(mode))
        return QStringLiteral("fifo");
    if (S_ISSOCK(mode))
        return QStringLiteral("socket");
    if (S_ISCHR(mode))
        return QStringLiteral("char device");
    if (S_ISBLK(mode))
        return QStringLiteral("block device");
    return QStringLiteral("unknown");
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// SHA-256 of a regular file's bytes; never blocks, never follows a link swapped in meanwhile.
QByteArray hashOf(const QByteArray &path, QString &error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errnoText();
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errnoText();
        if (got <= 0)
            break;
        hash.addData(QByteArrayView(buffer, got));
    }
    ::close(fd);
    return hash.result().toHex();
}

QByteArray linkTextOf(const QByteArray &path, QString &error)
{
    QByteArray text(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), text.data(), text.size());
    if (length < 0) {
        error = errnoText();
        return QByteArray();
    }
    text.truncate(length);
    return text;
}

QString octal(unsigned mode)
{
    return QStringLiteral("0%1").arg(mode, 4, 8, QLatin1Char('0'));
}

QString quoted(const QByteArray &bytes)
{
    return QLatin1Char('"') + printable(QString::fromUtf8(bytes)) + QLatin1Char('"');
}

QString timeText(qint64 ns)
{
    return QStringLiteral("%1.%2").arg(ns / 1000000000).arg(ns % 1000000000, 9, 10, QLatin1Char('0'));
}

// Which fields apply to an entry of this type.
Fields fieldsFor(const QString &type)
{
    Fields fields = allFields & ~Fields(Field::Leftovers);
    if (type == QLatin1String("dir"))
        return fields & ~Fields(Field::Size) & ~Fields(Field::Content) & ~Fields(Field::FileTime) &
               ~Fields(Field::LinkTime) & ~Fields(Field::LinkText) & ~Fields(Field::SharedInode);
    if (type == QLatin1String("link"))
        return fields & ~Fields(Field::Content) & ~Fields(Field::FileTime) & ~Fields(Field::DirTime) &
               ~Fields(Field::Mode);
    fields &= ~Fields(Field::DirTime) & ~Fields(Field::LinkTime) & ~Fields(Field::LinkText);
    if (type != QLatin1String("file"))
        fields &= ~Fields(Field::Content);
    return fields;
}

// Each field of an entry as text, in print order, those the entry has and the fields ask for.
std::vector<std::pair<QString, QString>> describe(const Entry &entry, Fields fields)
{
    const Fields own = fields & fieldsFor(entry.type);
    std::vector<std::pair<QString, QString>> parts;
    if (own & Field::Type)
        parts.emplace_back(QStringLiteral("type"), entry.type);
    if (own & Field::Size)
        parts.emplace_back(QStringLiteral("size"), QString::number(entry.size));
    if (own & Field::Content)
        parts.emplace_back(QStringLiteral("sha256"), QString::fromLatin1(entry.sha256));
    if (own & Field::LinkText)
        parts.emplace_back(QStringLiteral("link text"), quoted(entry.linkText));
    if (own & Field::Mode)
        parts.emplace_back(QStringLiteral("mode"), octal(entry.mode));
    if (own & Field::Owner)
        parts.emplace_back(QStringLiteral("owner"), QString::number(entry.owner));
    if (own & Field::Group)
        parts.emplace_back(QStringLiteral("group"), QString::number(entry.group));
    if (own & (Fields(Field::FileTime) | Field::DirTime | Field::LinkTime))
        parts.emplace_back(QStringLiteral("mtime"), timeText(entry.mtimeNs));
    if (own & Field::LinkCount)
        parts.emplace_back(QStringLiteral("links"), QString::number(entry.linkCount));
    if (own & Field::SharedInode)
        parts.emplace_back(QStringLiteral("same inode as"),
                           entry.sharedWith.isEmpty()
                               ? QStringLiteral("none")
                               : QLatin1Char('\'') +
                                     printable(entry.sharedWith.join(QStringLiteral("', '"))) +
                                     QLatin1Char('\''));
    return parts;
}

QString summary(const Entry &entry, Fields fields)
{
    QStringList parts;
    for (const auto &[name, value] : describe(entry, fields))
        parts.append(name == QLatin1String("type") ? value : name + QLatin1Char(' ') + value);
    return parts.join(QStringLiteral(", "));
}

class Walker
{
public:
    explicit Walker(TreeSnapshot &snapshot) : m_snapshot(snapshot) {}

    void walk(const QByteArray &root, const QString &prefix)
    {
        DIR *dir = ::opendir(root.constData());
        if (!dir) {
            m_errors.append(QStringLiteral("cannot list '%1': %2").arg(printable(prefix), errnoText()));
            return;
        }
        std::vector<QByteArray> names;
        while (const dirent *item = ::readdir(dir)) {
            const QByteArray name(item->d_name);
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const QByteArray &name : names) {
            const QByteArray path = root + '/' + name;
            const QString rel =
                (prefix.isEmpty() ? QString() : prefix + QLatin1Char('/')) + QFile::decodeName(name);
            struct stat info;
            if (::lstat(path.constData(), &info) != 0) {
                m_errors.append(QStringLiteral("cannot stat '%1': %2").arg(printable(rel), errnoText()));
                continue;
            }
            Entry entry;
            entry.type = typeOf(info.st_mode);
            entry.mode = info.st_mode & 07777;
            entry.owner = info.st_uid;
            entry.group = info.st_gid;
            entry.mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            entry.linkCount = qint64(info.st_nlink);
            if (!S_ISDIR(info.st_mode)) {
                entry.size = info.st_size;
                m_inodes[{info.st_dev, info.st_ino}].append(rel);
            }
            QString error;
            if (S_ISREG(info.st_mode))
                entry.sha256 = hashOf(path, error);
            else if (S_ISLNK(info.st_mode))
                entry.linkText = linkTextOf(path, error);
            if (!error.isEmpty())
                m_errors.append(QStringLiteral("cannot read '%1': %2").arg(printable(rel), error));
            m_snapshot.insert(rel, entry);
            if (S_ISDIR(info.st_mode))
                walk(path, rel);
        }
    }

    // Every path learns the others that are its inode, so that two snapshots compare by names.
    void groupInodes()
    {
        for (const auto &[inode, paths] : m_inodes) {
            if (paths.size() < 2)
                continue;
            for (const QString &path : paths) {
                Entry entry = m_snapshot.value(path);
                entry.sharedWith = paths;
                entry.sharedWith.removeOne(path);
                entry.sharedWith.sort();
                m_snapshot.insert(path, entry);
            }
        }
    }

    QStringList m_errors;

private:
    TreeSnapshot &m_snapshot;
    std::map<std::pair<dev_t, ino_t>, QStringList> m_inodes;
};

} // namespace

Entry fileEntry(const QByteArray &contents)
{
    Entry entry;
    entry.type = QStringLiteral("file");
    entry.size = contents.size();
    entry.sha256 = QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex();
    return entry;
}

Entry dirEntry()
{
    Entry entry;
    entry.type = QStringLiteral("dir");
    return entry;
}

Entry linkEntry(const QByteArray &text)
{
    Entry entry;
    entry.type = QStringLiteral("link");
    entry.size = text.size();
    entry.linkText = text;
    return entry;
}

QString printable(const QString &path)
{
    QString result;
    for (const QChar c : path) {
        if (c == QLatin1Char('\n'))
            result += QStringLiteral("\\n");
        else if (c == QLatin1Char('\\'))
            result += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

TreeSnapshot TreeSnapshot::take(const QString &root, const QString &tempDir)
{
    TreeSnapshot snapshot;
    Walker walker(snapshot);
    walker.walk(QFile::encodeName(root), QString());
    walker.groupInodes();
    snapshot.m_errors = walker.m_errors;
    if (!tempDir.isEmpty()) {
        if (!QFileInfo(tempDir).isDir())
            snapshot.m_errors.append(QStringLiteral("cannot list the temporary directory: ") + tempDir);
        snapshot.m_leftovers = stateEntries(tempDir);
    }
    return snapshot;
}

TreeSnapshot TreeSnapshot::filtered(const std::function<bool(const QString &)> &keep) const
{
    TreeSnapshot result;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (keep(it.key()))
            result.m_entries.insert(it.key(), it.value());
    }
    result.m_leftovers = m_leftovers;
    result.m_errors = m_errors;
    return result;
}

QString TreeSnapshot::difference(const TreeSnapshot &expected, Fields fields) const
{
    QStringList lines;
    for (const QString &error : m_errors)
        lines.append(error);
    QStringList paths = m_entries.keys() + expected.m_entries.keys();
    paths.sort();
    paths.removeDuplicates();
    for (const QString &path : std::as_const(paths)) {
        const QString name = QLatin1Char('\'') + printable(path) + QLatin1Char('\'');
        if (!m_entries.contains(path)) {
            lines.append(
                QStringLiteral("%1: missing (expected %2)").arg(name, summary(expected.value(path), fields)));
            continue;
        }
        if (!expected.m_entries.contains(path)) {
            lines.append(QStringLiteral("%1: not expected (%2)").arg(name, summary(value(path), fields)));
            continue;
        }
        const auto actualParts = describe(value(path), fields);
        const auto expectedParts = describe(expected.value(path), fields);
        if (actualParts == expectedParts)
            continue;
        if (actualParts.front() != expectedParts.front()) {
            lines.append(QStringLiteral("%1: %2 (expected %3)")
                             .arg(name, summary(value(path), fields), summary(expected.value(path), fields)));
            continue;
        }
        for (std::size_t i = 0; i < actualParts.size() && i < expectedParts.size(); ++i) {
            if (actualParts[i] != expectedParts[i])
                lines.append(
                    QStringLiteral("%1: %2 %3 (expected %4)")
                        .arg(name, actualParts[i].first, actualParts[i].second, expectedParts[i].second));
        }
    }
    if ((fields & Field::Leftovers) && m_leftovers != expected.m_leftovers)
        lines.append(QStringLiteral("temporary directory holds '%1' (expected '%2')")
                         .arg(printable(m_leftovers.join(QStringLiteral("', '"))),
                              printable(expected.m_leftovers.join(QStringLiteral("', '")))));
    return lines.join(QLatin1Char('\n'));
}

bool compareTrees(const TreeSnapshot &actual, const TreeSnapshot &expected, Fields fields, const char *file,
                  int line)
{
    const QString difference = actual.difference(expected, fields);
    if (difference.isEmpty())
        return true;
    QTest::qFail(qPrintable(QStringLiteral("The trees differ:\n") + difference), file, line);
    return false;
}

} // namespace zeltest
