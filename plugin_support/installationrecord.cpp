// Installation records: an entry as it stands on the disk, how two states of one differ, and the
// folder of records in the state directory.

#include "installationrecord.h"

#include "privatefiles.h"
#include "safereplace.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace InstallationRecords {

namespace {

using Platform::EntryType;
using Platform::FileError;

// Turns installation records into JSON and back, compares entries with the disk, and keeps the
// records as files in one folder. describe fills an entry from the disk, and differences compares
// such an entry with the recorded one and yields the aspect words that describeDifferences turns
// into text. write puts a record under a hidden name first and renames it when its bytes are
// synced, which is why readAll passes over names with a leading dot. What readAll returns carries
// the file name and file id that remove needs, and namesRun searches the same list.
constexpr int format = 1;
// The leading dot keeps the unfinished file out of readAll until write renames it to an id, which
// has none.
constexpr QLatin1String hiddenTemplate(".XXXXXXXXXX.new");
constexpr QLatin1String idTemplate("XXXXXXXXXX");

QString reasonOf(const FileError &error)
{
    return QString::fromStdString(Platform::describeFileError(error));
}

QString typeName(EntryType type)
{
    switch (type) {
    case EntryType::File:
        return QStringLiteral("file");
    case EntryType::Directory:
        return QStringLiteral("directory");
    case EntryType::SymbolicLink:
        return QStringLiteral("link");
    case EntryType::Other:
        return QStringLiteral("special file");
    case EntryType::Missing:
        break;
    }
    return QStringLiteral("nothing");
}

// Inverts typeName by trying each type, so the words stand in one place only. An unknown word, and
// "nothing" as well, gives Missing, which entryFromJson refuses.
EntryType typeNamed(const QString &name)
{
    for (const EntryType type :
         {EntryType::File, EntryType::Directory, EntryType::SymbolicLink, EntryType::Other}) {
        if (typeName(type) == name)
            return type;
    }
    return EntryType::Missing;
}

// Three decimal numbers in the order device, inode, generation: 2049, 131 and 7 become
// "2049:131:7". idFromText relies on this order.
QString idText(const Platform::FileId &id)
{
    return QStringLiteral("%1:%2:%3")
        .arg(QString::number(id.device), QString::number(id.inode), QString::number(id.generation));
}

bool idFromText(const QString &text, Platform::FileId &id)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    bool ok[3] = {false, false, false};
    // Checked before the parts are indexed; "2049:131" has two parts and is refused here.
    if (parts.size() != 3)
        return false;
    id = Platform::FileId{parts[0].toULongLong(&ok[0]), parts[1].toULongLong(&ok[1]),
                          parts[2].toULongLong(&ok[2])};
    // id has been overwritten even when this is false, so it counts only together with a true
    // result.
    return ok[0] && ok[1] && ok[2];
}

QString modeText(quint32 mode)
{
    // Octal, padded with zeros to at least four digits: 384 becomes "0600" and 420 becomes "0644".
    // entryFromJson reads it back with base 8.
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

QJsonObject entryToJson(const Entry &entry)
{
    QJsonObject object{
        {QStringLiteral("path"), entry.path},           {QStringLiteral("role"), entry.role},
        {QStringLiteral("type"), typeName(entry.type)}, {QStringLiteral("id"), idText(entry.id)},
        {QStringLiteral("mode"), modeText(entry.mode)}, {QStringLiteral("owner"), qint64(entry.owner)},
        {QStringLiteral("group"), qint64(entry.group)}};
    // Size and hash are written for files only and the link text for links only; on reading, the
    // absent keys become zero or empty.
    if (entry.type == EntryType::File) {
        object.insert(QStringLiteral("size"), qint64(entry.size));
        object.insert(QStringLiteral("sha256"), QString::fromLatin1(entry.sha256));
    }
    if (entry.type == EntryType::SymbolicLink)
        object.insert(QStringLiteral("linkText"), entry.linkText);
    return object;
}

// Missing keys do not stop the reading: they yield empty or default values, and the return
// expression decides whether the entry is usable. entry may be partly filled when the result is
// false.
bool entryFromJson(const QJsonObject &object, Entry &entry)
{
    entry.path = object.value(QStringLiteral("path")).toString();
    entry.role = object.value(QStringLiteral("role")).toString();
    entry.type = typeNamed(object.value(QStringLiteral("type")).toString());
    bool modeRead = false;
    entry.mode = object.value(QStringLiteral("mode")).toString().toUInt(&modeRead, 8);
    // An absent owner or group becomes -1 and thus 4294967295, the largest quint32, rather than 0,
    // which would name root.
    entry.owner = quint32(object.value(QStringLiteral("owner")).toInteger(-1));
    entry.group = quint32(object.value(QStringLiteral("group")).toInteger(-1));
    entry.size = quint64(object.value(QStringLiteral("size")).toInteger());
    entry.sha256 = object.value(QStringLiteral("sha256")).toString().toLatin1();
    entry.linkText = object.value(QStringLiteral("linkText")).toString();
    // A role outside these four refuses the entry, because removedByUninstall treats whatever is
    // not Replaced as something to remove.
    const bool knownRole = entry.role == Role::Created || entry.role == Role::Replaced ||
                           entry.role == Role::Directory || entry.role == Role::Shortcut;
    return !entry.path.isEmpty() && knownRole && entry.type != EntryType::Missing && modeRead &&
           idFromText(object.value(QStringLiteral("id")).toString(), entry.id) &&
           (entry.type != EntryType::File || entry.sha256.size() == 64);
}

// Reads the whole of the open descriptor, which stays open.
bool readDescriptor(int descriptor, QByteArray &bytes, QString &error)
{
    QFile file;
    // DontCloseHandle leaves the closing to readAll, which owns the descriptor. The seek makes the
    // reading begin at the first byte wherever the descriptor stood.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(0)) {
        error = file.errorString();
        return false;
    }
    // A record of a million entries is far less; anything larger is no record.
    constexpr qint64 largest = qint64(1) << 30;
    // Tested before readAll takes the whole file into memory; the limit is 1073741824 bytes.
    if (file.size() > largest) {
        error = QStringLiteral("it is larger than %1 bytes").arg(largest);
        return false;
    }
    bytes = file.readAll();
    return true;
}

bool parseRecord(const QByteArray &bytes, Record &record, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // False for text that does not parse, which leaves the document null, and also for valid JSON
    // whose outermost value is an array.
    if (!document.isObject()) {
        error = QStringLiteral("it is no record: %1").arg(parseError.errorString());
        return false;
    }
    return Record::fromJson(document.object(), record, error);
}

} // namespace

// Missing and a changed type are each reported alone, since size, mode or link text of different
// kinds of entry cannot be compared. Otherwise the aspects add up: a file swapped for another with
// other bytes and mode gives "someone else's", "contents" and "mode". The words are matched
// literally in describeDifferences, so both must change together.
QStringList differences(const Entry &installed, const Entry &found)
{
    if (found.type == EntryType::Missing)
        return {QStringLiteral("missing")};
    if (found.type != installed.type)
        return {QStringLiteral("type")};
    QStringList aspects;
    // A new id does not end the comparison: a file replaced by an identical copy shows this aspect
    // alone.
    if (!(found.id == installed.id))
        aspects.append(QStringLiteral("someone else's"));
    // Either value is enough: equal sizes with different hashes still count as changed contents.
    if (found.type == EntryType::File && (found.size != installed.size || found.sha256 != installed.sha256))
        aspects.append(QStringLiteral("contents"));
    if (found.type == EntryType::SymbolicLink && found.linkText != installed.linkText)
        aspects.append(QStringLiteral("contents"));
    // A link's own mode says nothing; what it leads to is checked where it is installed itself.
    if (found.type != EntryType::SymbolicLink && found.mode != installed.mode)
        aspects.append(QStringLiteral("mode"));
    if (found.owner != installed.owner || found.group != installed.group)
        aspects.append(QStringLiteral("owner"));
    return aspects;
}

// Expects the aspects that differences returned for the same two entries, and keeps their order. A
// word it does not know adds no text. A found mode of 384 against an installed 420 reads "mode
// 0600 (installed 0644)".
QString describeDifferences(const Entry &installed, const Entry &found, const QStringList &aspects)
{
    QStringList parts;
    for (const QString &aspect : aspects) {
        if (aspect == QLatin1String("missing"))
            parts.append(QStringLiteral("missing (installed a %1)").arg(typeName(installed.type)));
        else if (aspect == QLatin1String("type"))
            parts.append(QStringLiteral("a %1 stands there (installed a %2)")
                             .arg(typeName(found.type), typeName(installed.type)));
        else if (aspect == QLatin1String("someone else's"))
            parts.append(
                QStringLiteral("someone else's (another %1 stands there)").arg(typeName(found.type)));
        else if (aspect == QLatin1String("contents") && found.type == EntryType::SymbolicLink)
            parts.append(QStringLiteral("contents (leads to '%1', installed '%2')")
                             .arg(found.linkText, installed.linkText));
        else if (aspect == QLatin1String("contents"))
            parts.append(found.size == installed.size
                             ? QStringLiteral("contents")
                             : QStringLiteral("contents (%1 bytes, installed %2)")
                                   .arg(QString::number(found.size), QString::number(installed.size)));
        else if (aspect == QLatin1String("mode"))
            parts.append(
                QStringLiteral("mode %1 (installed %2)").arg(modeText(found.mode), modeText(installed.mode)));
        else if (aspect == QLatin1String("owner"))
            parts.append(QStringLiteral("owner %1:%2 (installed %3:%4)")
                             .arg(QString::number(found.owner), QString::number(found.group),
                                  QString::number(installed.owner), QString::number(installed.group)));
    }
    return parts.join(QStringLiteral(", "));
}

// Feeds the open file to the hash as a device instead of loading it whole. An empty result can
// only mean failure, because even a file of zero bytes has a hash of 64 hex digits; describe
// relies on that.
QByteArray sha256Of(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        error = file.errorString();
        return QByteArray();
    }
    return hash.result().toHex();
}

// Looks at the entry through its opened parent directory, so that both looks at a file use the
// same directory even if the path leads elsewhere in between. A path whose parent does not exist
// is a successful answer with type Missing; other failures give false and a reason.
bool describe(Entry &entry, QString &error)
{
    FileError fileError;
    const std::optional<ParentDirectory> parent = openParent(entry.path, fileError);
    // Set before the parent is tested, so that the early return for a parent that is not found
    // already carries the right answer.
    entry.type = EntryType::Missing;
    // The comma expression stores the reason and yields false; it runs only when the error is
    // something other than not found.
    if (!parent)
        return fileError.notFound() || (error = reasonOf(fileError), false);
    Platform::EntryInfo info;
    if (!Platform::entryInfo(parent->directory, parent->name, false, info, fileError)) {
        error = reasonOf(fileError);
        return false;
    }
    entry.type = info.type;
    entry.id = info.id;
    entry.size = info.size;
    entry.mode = info.meta.mode;
    entry.owner = info.meta.owner;
    entry.group = info.meta.group;
    // The entry may come in with values from an earlier state; without clearing, a link would keep
    // the hash of a file that stood there before.
    entry.sha256.clear();
    entry.linkText.clear();
    if (info.type == EntryType::File) {
        entry.sha256 = sha256Of(entry.path, error);
        // Read through the path: what was read must still be the file that was looked at.
        Platform::EntryInfo after;
        if (entry.sha256.isEmpty())
            return false;
        // The id is compared again because the hash was read by path: if another file took the
        // name meanwhile, its hash would be joined to the first file's id, size and mode.
        if (!Platform::entryInfo(parent->directory, parent->name, false, after, fileError) ||
            !(after.id == info.id)) {
            error = QStringLiteral("it was replaced while it was read");
            return false;
        }
    } else if (info.type == EntryType::SymbolicLink) {
        Platform::NativeString text;
        if (!Platform::readSymbolicLink(parent->directory, parent->name, text, fileError)) {
            error = reasonOf(fileError);
            return false;
        }
        // The text of the link itself is kept, not what it leads to, and differences compares it
        // as the link's contents.
        entry.linkText = fromNative(text);
    }
    return true;
}

// The process numbers are written as decimal strings, because a JSON number handled as a double is
// exact only up to 2^53. The time stands there twice: "installed" is for people, while fromJson
// reads "installedMs" alone. A key renamed here must be renamed in fromJson too.
QJsonObject Record::toJson() const
{
    QJsonArray entryList;
    for (const Entry &entry : entries)
        entryList.append(entryToJson(entry));
    return {{QStringLiteral("format"), format},
            {QStringLiteral("id"), id},
            {QStringLiteral("setup"),
             QJsonObject{{QStringLiteral("description"), description},
                         {QStringLiteral("folder"), setupFolder},
                         {QStringLiteral("descriptionSha256"), QString::fromLatin1(descriptionSha256)},
                         {QStringLiteral("payloadSha256"), QString::fromLatin1(payloadSha256)}}},
            {QStringLiteral("target"), target},
            {QStringLiteral("installed"), installedAtText()},
            {QStringLiteral("installedMs"), installedAt},
            {QStringLiteral("zelsetup"), version},
            {QStringLiteral("process"),
             QJsonObject{{QStringLiteral("pid"), QString::number(process.pid)},
                         {QStringLiteral("start"), QString::number(process.startTime)},
                         {QStringLiteral("boot"), QString::fromStdString(process.boot)}}},
            {QStringLiteral("changesNotRecorded"), QJsonArray::fromStringList(notRecorded)},
            {QStringLiteral("entries"), entryList}};
}

// Starts from an empty record, so nothing of the caller's earlier contents remains. When the
// result is false, record may hold the part read so far and is not to be used.
bool Record::fromJson(const QJsonObject &object, Record &record, QString &error)
{
    record = Record{};
    // An absent format reads as 0 and is refused like any other number than the current one. The
    // test comes first, since the keys below are those of this format.
    if (object.value(QStringLiteral("format")).toInt() != format) {
        error = QStringLiteral("it is no record of this zelsetup (format %1)")
                    .arg(object.value(QStringLiteral("format")).toVariant().toString());
        return false;
    }
    const QJsonObject setup = object.value(QStringLiteral("setup")).toObject();
    const QJsonObject process = object.value(QStringLiteral("process")).toObject();
    record.id = object.value(QStringLiteral("id")).toString();
    record.description = setup.value(QStringLiteral("description")).toString();
    record.setupFolder = setup.value(QStringLiteral("folder")).toString();
    record.descriptionSha256 = setup.value(QStringLiteral("descriptionSha256")).toString().toLatin1();
    record.payloadSha256 = setup.value(QStringLiteral("payloadSha256")).toString().toLatin1();
    record.target = object.value(QStringLiteral("target")).toString();
    record.installedAt = object.value(QStringLiteral("installedMs")).toInteger();
    record.version = object.value(QStringLiteral("zelsetup")).toString();
    record.process.pid = process.value(QStringLiteral("pid")).toString().toULongLong();
    record.process.startTime = process.value(QStringLiteral("start")).toString().toULongLong();
    record.process.boot = process.value(QStringLiteral("boot")).toString().toStdString();
    for (const QJsonValue &plugin : object.value(QStringLiteral("changesNotRecorded")).toArray())
        record.notRecorded.append(plugin.toString());
    const QJsonArray entryList = object.value(QStringLiteral("entries")).toArray();
    for (qsizetype i = 0; i < entryList.size(); ++i) {
        Entry entry;
        // One unusable entry refuses the whole record, so that no installation is verified or
        // taken away by an incomplete list. The message counts from 1: index 0 is "entry 1".
        if (!entryFromJson(entryList[i].toObject(), entry)) {
            error = QStringLiteral("entry %1 is damaged").arg(i + 1);
            return false;
        }
        record.entries.append(entry);
    }
    // Id and target are required; an empty list of entries is accepted.
    if (record.id.isEmpty() || record.target.isEmpty()) {
        error = QStringLiteral("it names no installation");
        return false;
    }
    return true;
}

QString Record::installedAtText() const
{
    // Reading the milliseconds as UTC puts a "Z" at the end, and ISODate drops the fraction: 1500
    // gives "1970-01-01T00:00:01Z".
    return QDateTime::fromMSecsSinceEpoch(installedAt, Qt::UTC).toString(Qt::ISODate);
}

// Tries to open before it creates, so an existing folder has to pass openPrivateDirectory whether
// or not create is set. True does not mean that the folder is open: without create a caller has to
// test isOpen.
bool openFolder(const Recovery::StateDirectory &state, bool create, Platform::Directory &folder,
                QString &error)
{
    const Platform::NativeString name = toNative(folderName);
    FileError fileError;
    if (Platform::openPrivateDirectory(state.directory, name, folder, fileError))
        return true;
    if (fileError.notFound() && !create)
        return true;
    // When another process makes the folder between the failed opening and this attempt, making it
    // reports alreadyExists, and the folder is then opened like one that was there from the start.
    if (fileError.notFound() &&
        (Platform::makePrivateDirectory(state.directory, name, folder, fileError) ||
         (fileError.alreadyExists() &&
          Platform::openPrivateDirectory(state.directory, name, folder, fileError)))) {
        // The folder's own name as well, before a record in it counts on it.
        Platform::syncDirectory(state.directory, fileError);
        return true;
    }
    error = QStringLiteral("'%1/%2': %3").arg(state.path, folderName, reasonOf(fileError));
    return false;
}

// One bad file does not end the reading: it goes into unusable with its path and reason, and the
// loop continues. A folder that cannot be opened is reported the same way, under the folder's own
// path.
Found readAll(const Recovery::StateDirectory &state)
{
    Found found;
    Platform::Directory folder;
    QString error;
    if (!openFolder(state, false, folder, error)) {
        found.unusable.append({state.path + QLatin1Char('/') + folderName, error});
        return found;
    }
    std::vector<Platform::ListedEntry> listed;
    FileError fileError;
    // A folder that does not exist yet stays closed after openFolder and gives an empty result
    // here, with nothing in unusable.
    if (!folder.isOpen() || !Platform::listDirectory(folder, listed, fileError))
        return found;
    const QString folderPath = state.path + QLatin1Char('/') + folderName;
    for (const Platform::ListedEntry &entry : listed) {
        if (!isRepresentable(entry.name))
            continue;
        const QString name = fromNative(entry.name);
        // Hidden: a record being written, or one a kill left half-written.
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = folderPath + QLatin1Char('/') + name;
        const int fd = Platform::openPrivateFile(folder, entry.name, fileError);
        if (fd < 0) {
            found.unusable.append({path, reasonOf(fileError)});
            continue;
        }
        Stored stored;
        QByteArray bytes;
        Platform::EntryInfo info;
        // Parsing runs only when the reading succeeded, so error names the step that failed. The
        // descriptor is closed right after, before either outcome is handled.
        const bool read = readDescriptor(fd, bytes, error) && parseRecord(bytes, stored.record, error);
        Platform::closePrivateFile(fd);
        if (!read) {
            found.unusable.append({path, error});
            continue;
        }
        // If this fails the record is still listed, but its fileId stays unset, and remove then
        // goes by the name alone.
        if (Platform::entryInfo(folder, entry.name, false, info, fileError))
            stored.fileId = info.id;
        stored.name = name;
        found.records.append(stored);
    }
    // Later times come first; records of the same millisecond are ordered by name, descending, so
    // the order does not depend on how the directory was listed.
    std::sort(found.records.begin(), found.records.end(), [](const Stored &a, const Stored &b) {
        return a.record.installedAt != b.record.installedAt ? a.record.installedAt > b.record.installedAt
                                                            : a.name > b.name;
    });
    return found;
}

// The order makes a record appear whole or not at all: write the bytes to the hidden file, sync
// them, rename it, sync the folder. On success record.id holds the new id, which is also the
// file's name; after a failure it may hold an id that was tried and not kept.
bool write(const Recovery::StateDirectory &state, Record &record, QString &error)
{
    Platform::Directory folder;
    if (!openFolder(state, true, folder, error))
        return false;
    FileError fileError;
    Platform::NativeString hidden;
    int fd = -1;
    // Each try takes a fresh generated name, so a name already in use costs one attempt; after 100
    // the last error is reported.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        hidden = Platform::generatedName(toNative(hiddenTemplate));
        fd = Platform::createPrivateFile(folder, hidden, fileError);
    }
    if (fd < 0) {
        error = QStringLiteral("'%1/%2': %3").arg(state.path, folderName, reasonOf(fileError));
        return false;
    }
    const QString where = state.path + QLatin1Char('/') + folderName;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The id is part of the JSON, so it has to be chosen before the bytes are made, and
        // another id means writing the file again.
        record.id = fromNative(Platform::generatedName(toNative(idTemplate)));
        const QByteArray bytes = QJsonDocument(record.toJson()).toJson(QJsonDocument::Indented);
        Platform::EntryInfo taken;
        // Each attempt writes from offset 0 into the same file; cutting it to the new length
        // removes what a longer earlier text would leave behind. The sync comes before the rename,
        // so that the final name does not reach the disk ahead of the contents.
        if (!Platform::writeAt(fd, 0, bytes.constData(), std::size_t(bytes.size()), fileError) ||
            !Platform::truncateFile(fd, std::uint64_t(bytes.size()), fileError) ||
            !Platform::syncDescriptor(fd, fileError))
            break;
        if (Platform::renameEntry(folder, hidden, folder, toNative(record.id), false, fileError)) {
            Platform::closePrivateFile(fd);
            // The rename itself lasts only once the folder is synced. If that fails, the record is
            // removed again, because the caller is told that none was written.
            if (Platform::syncDirectory(folder, fileError))
                return true;
            error = QStringLiteral("'%1': %2").arg(where, reasonOf(fileError));
            Platform::removeEntry(folder, toNative(record.id), fileError);
            return false;
        }
        // Another record has the id: the next one, written again with it.
        if (!Platform::entryInfo(folder, toNative(record.id), false, taken, fileError) ||
            taken.type == EntryType::Missing)
            break;
    }
    // The reason is put into words before the hidden file is removed, since removeEntry receives
    // the same fileError and may change it.
    error = QStringLiteral("'%1': %2").arg(where, reasonOf(fileError));
    Platform::closePrivateFile(fd);
    Platform::removeEntry(folder, hidden, fileError);
    return false;
}

bool remove(const Recovery::StateDirectory &state, const Stored &stored, QString &error)
{
    Platform::Directory folder;
    FileError fileError;
    if (!openFolder(state, false, folder, error))
        return false;
    const Platform::NativeString name = toNative(stored.name);
    // With a known id the removal is tied to the file that readAll saw, so another record that has
    // since taken the name is not meant by it.
    const bool removed = stored.fileId.isValid()
                             ? Platform::removeFile(folder, name, stored.fileId, fileError)
                             : Platform::removeEntry(folder, name, fileError);
    // The removal counts as done only when the folder is synced as well; otherwise the record
    // could be back after a power failure.
    if (folder.isOpen() && removed && Platform::syncDirectory(folder, fileError))
        return true;
    error = reasonOf(fileError);
    return false;
}

// Reads every record on each call, so a caller with many runs to check does better to call readAll
// once. Files in unusable name no run here.
bool namesRun(const Recovery::StateDirectory &state, const Platform::ProcessIdentity &process)
{
    const Found found = readAll(state);
    return std::any_of(found.records.begin(), found.records.end(),
                       [&](const Stored &stored) { return stored.record.process == process; });
}

} // namespace InstallationRecords
