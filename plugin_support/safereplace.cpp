// Safe file replacement on the file layer: the new contents are made beside their place and
// renamed over the old entry, so the old entry stays whole until the new one is complete.

#include "safereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using Platform::Directory;
using Platform::EntryInfo;
using Platform::EntryType;
using Platform::FileError;
using Platform::NativeString;

// Conversions between QString and the file layer's native names come first, then the replacement
// itself. openParent splits a path into an open directory and a name, backUp saves the old entry
// in the temporary directory, and the new entry then takes the target's name. replaceEntry keeps
// that order because once the name has changed, the old contents can only come from the backup.
// The copy and move functions at the end reach it through replaceAndHandBack.
Platform::NativeString toNative(const QString &path)
{
#if defined(_WIN32)
    return path.toStdWString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

QString fromNative(const Platform::NativeString &path)
{
#if defined(_WIN32)
    return QString::fromStdWString(path);
#else
    return QFile::decodeName(QByteArray::fromStdString(path));
#endif
}

bool isRepresentable(const Platform::NativeString &name)
{
    // On a UTF-8 system a lone byte FF decodes to a replacement character, which encodes back to
    // three other bytes, so the result is false.
    return toNative(fromNative(name)) == name;
}

QString displayName(const Platform::NativeString &name)
{
#if defined(_WIN32)
    return fromNative(name);
#else
    // Valid UTF-8 sequences as they are; each byte outside them as \xNN.
    QString shown;
    for (std::size_t i = 0; i < name.size();) {
        // The UTF-8 sequence that starts at i, if one does: the shortest prefix that decodes whole.
        std::size_t length = 0;
        // Four bytes are the longest UTF-8 sequence. For C3 A9 the first candidate, C3 alone, is
        // incomplete and fails; the second decodes and gives length 2.
        for (std::size_t candidate = 1; candidate <= 4 && i + candidate <= name.size(); ++candidate) {
            const NativeString piece = name.substr(i, candidate);
            const QString text = QString::fromUtf8(piece.data(), qsizetype(piece.size()));
            // Encoding back catches bytes that the decoder drops without leaving a replacement
            // character, such as a leading byte order mark.
            if (!text.contains(QChar::ReplacementCharacter) && text.toUtf8().toStdString() == piece) {
                length = candidate;
                break;
            }
        }
        if (length == 0) {
            // char may be signed: without the cast through unsigned char, E9 could widen to
            // ffffffe9 instead of being shown as e9.
            shown += QStringLiteral("\\x%1").arg(uint(static_cast<unsigned char>(name[i])), 2, 16,
                                                 QLatin1Char('0'));
            ++i;
            continue;
        }
        shown += QString::fromUtf8(name.data() + i, qsizetype(length));
        i += length;
    }
    return shown;
#endif
}

QString fileErrorText(const Platform::FileError &error)
{
    return QString::fromStdString(Platform::describeFileError(error));
}

QString fileErrorText(const Platform::FileError &error, const Platform::RefusedLink &refused,
                      const QString &base)
{
    if (!error.is(Platform::FileErrorCode::UntrustedLink))
        return fileErrorText(error);
    const QString walked = fromNative(refused.path);
    // A relative walked path is taken from base: with base /opt/app, data/link is shown as
    // /opt/app/data/link.
    const QString path =
        QDir::cleanPath(QDir::isAbsolutePath(walked) ? walked : base + QLatin1Char('/') + walked);
    // One arg call with three strings fills the places in a single pass, so a %2 inside the path
    // stays literal text.
    return QStringLiteral("%1 '%2' (owner %3)")
        .arg(fileErrorText(error), path, QString::fromStdString(refused.owner));
}

PathParts splitPath(const QString &path)
{
    // No link is followed: /opt/app/x.cfg gives /opt/app and x.cfg, while /opt/app/ with its
    // trailing slash gives an empty name, which openParent refuses.
    const QFileInfo info(path);
    return PathParts{info.absolutePath(), info.fileName()};
}

std::optional<ParentDirectory> openParent(const QString &path, FileError &error)
{
    const PathParts parts = splitPath(path);
    if (parts.name.isEmpty()) {
        error = FileError::own(Platform::FileErrorCode::NoName);
        return std::nullopt;
    }
    ParentDirectory parent;
    if (!parent.directory.open(toNative(parts.directory), error))
        return std::nullopt;
    parent.name = toNative(parts.name);
    return parent;
}

std::optional<ParentDirectory> openParent(const QString &path)
{
    FileError error;
    return openParent(path, error);
}

NativeString freshBackupName()
{
    return Platform::generatedName(toNative(QStringLiteral("XXXXXXXXXX.Tmp")));
}

std::optional<TempDirectory> openTempDirectory()
{
    TempDirectory temp;
    temp.path = QDir::tempPath();
    if (temp.path.isEmpty())
        return std::nullopt;
    FileError error;
    if (!temp.directory.open(toNative(temp.path), error))
        return std::nullopt;
    return temp;
}

bool entryExists(const QString &path)
{
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymbolicLink();
}

namespace {

QString joined(const QString &directory, const NativeString &name)
{
    return directory + QLatin1Char('/') + fromNative(name);
}

bool backUp(const Directory &directory, const NativeString &name, BackupKind kind, Platform::Backup &backup,
            QString &backupPath)
{
    const std::optional<TempDirectory> temp = openTempDirectory();
    if (!temp)
        return false;
    FileError error;
    if (!Platform::makeBackup(directory, name, temp->directory, kind == BackupKind::LinkWherePossible, backup,
                              error))
        return false;
    backupPath = joined(temp->path, backup.name);
    return true;
}

// What path leads to, links followed: invalid where nothing does.
Platform::FileId reachedId(const QString &path)
{
    const std::optional<ParentDirectory> parent = openParent(path);
    EntryInfo info;
    FileError error;
    if (!parent || !Platform::entryInfo(parent->directory, parent->name, true, info, error))
        return Platform::FileId{};
    return info.id;
}

// Source and target are one file, by whatever paths and links they are named: copying it over
// itself would gain nothing and, as a move, lose it.
bool sameFile(const QString &source, const QString &target)
{
    const Platform::FileId id = reachedId(source);
    // Two paths that lead nowhere can both yield the default id; without the validity test they
    // would count as one file.
    return id.isValid() && id == reachedId(target);
}

} // namespace

bool backupToTemp(QString &backupPath, const QString &file)
{
    if (!entryExists(file))
        return false;
    const std::optional<ParentDirectory> parent = openParent(file);
    if (!parent)
        return false;
    Platform::Backup backup;
    return backUp(parent->directory, parent->name, BackupKind::Copy, backup, backupPath);
}

Replacement replaceEntry(bool moveSource, bool keepBackup, BackupKind backupKind, const QString &source,
                         const QString &target)
{
    Replacement result;
    // A move takes the entry itself, so a link whose target is gone will do; a copy needs
    // contents, so the link must lead somewhere.
    if (moveSource ? !entryExists(source) : !QFile::exists(source))
        return result;
    if (sameFile(source, target))
        return result;

    const std::optional<ParentDirectory> parent = openParent(target);
    if (!parent)
        return result;
    // These names refer into parent, which must therefore stay alive until the last entryInfo
    // below.
    const auto &[directory, name] = *parent;
    result.directoryId = directory.id();

    FileError error;
    EntryInfo before;
    // Links are not followed here: a link at the target is itself what gets backed up and
    // replaced.
    if (!Platform::entryInfo(directory, name, false, before, error) || before.type == EntryType::Directory)
        return result;
    const bool replacing = before.type != EntryType::Missing;

    Platform::Backup backup;
    QString backupPath;
    if (replacing && keepBackup) {
        if (!backUp(directory, name, backupKind, backup, backupPath))
            return result;
    }
    // Called when placing the new entry fails, so that no unused backup stays in the temporary
    // directory; the path is empty when none was made.
    const auto dropBackup = [&] {
        if (!backupPath.isEmpty())
            QFile::remove(backupPath);
    };

    if (moveSource) {
        const std::optional<ParentDirectory> sourceParent = openParent(source);
        if (!sourceParent || !Platform::restoreBackup(sourceParent->directory, sourceParent->name,
                                                      Platform::FileId{}, directory, name, error)) {
            dropBackup();
            return result;
        }
    } else {
        Platform::PreparedFile prepared;
        // The contents are completed in the target's own directory before any name changes. link
        // is for a free name and fails if something has taken it meanwhile, so a newcomer is not
        // overwritten; replace is for an entry seen above.
        const bool placed = prepared.prepare(toNative(source), directory, error) &&
                            (replacing ? prepared.replace(name, error) : prepared.link(name, error));
        if (!placed) {
            dropBackup();
            return result;
        }
    }

    // The target is looked at again because a copy has an identity of its own. The change is
    // already made, so a failure of this look does not turn done to false.
    EntryInfo after;
    Platform::entryInfo(directory, name, false, after, error);
    result.done = true;
    result.backupPath = backupPath;
    result.installedId = after.id;
    result.backupId = backup.id;
    result.replacedId = replacing ? before.id : Platform::FileId{};
    return result;
}

namespace {
bool replaceAndHandBack(bool moveSource, bool keepBackup, QString &backupPath, const QString &source,
                        const QString &target)
{
    const Replacement replacement = replaceEntry(moveSource, keepBackup, BackupKind::Copy, source, target);
    // Without the test for done, a failure would overwrite the caller's path with the empty one in
    // the result.
    if (replacement.done && keepBackup)
        backupPath = replacement.backupPath;
    return replacement.done;
}
} // namespace

bool copyOverWithBackup(bool keepBackup, QString &backupPath, const QString &source, const QString &target)
{
    return replaceAndHandBack(false, keepBackup, backupPath, source, target);
}

bool copyOver(const QString &source, const QString &target)
{
    QString backupPath;
    return copyOverWithBackup(false, backupPath, source, target);
}

bool copyOverKeepBackup(QString &backupPath, const QString &source, const QString &target)
{
    return copyOverWithBackup(true, backupPath, source, target);
}

bool moveOverWithBackup(bool keepBackup, QString &backupPath, const QString &source, const QString &target)
{
    // Differs from copyOverWithBackup only in the first flag, which selects the source check and
    // the placing branch in replaceEntry.
    return replaceAndHandBack(true, keepBackup, backupPath, source, target);
}

bool moveOverKeepBackup(QString &backupPath, const QString &source, const QString &target)
{
    return moveOverWithBackup(true, backupPath, source, target);
}

bool moveOver(const QString &source, const QString &target)
{
    QString backupPath;
    return moveOverWithBackup(false, backupPath, source, target);
}
