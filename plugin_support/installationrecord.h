// The record of a finished installation: every entry it put on the disk, as it was when the
// installation ended, so that the disk can be verified against it and the installation taken
// away again. Records are files of the installing user's alone in the folder "installations" of
// the state directory, one JSON document each, written whole under a hidden name, put on the disk
// and renamed into place. A record is what makes a run a finished one: a recovery never undoes a
// run that a record names.
#pragma once

#include "processinfo.h"
#include "recovery.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

namespace InstallationRecords {

inline constexpr QLatin1String folderName("installations");

// What an installation did at a path.
namespace Role {
inline constexpr QLatin1String Created("created");     // a file or link where none stood
inline constexpr QLatin1String Replaced("replaced");   // a file written over one that stood before
inline constexpr QLatin1String Directory("directory"); // a directory that did not exist
inline constexpr QLatin1String Shortcut("shortcut");   // a shortcut where none stood
} // namespace Role

// One entry as it stands on the disk (type Missing where nothing does), and what the
// installation did there.
struct Entry
{
    QString path;
    QString role; // one of Role
    Platform::EntryType type = Platform::EntryType::Missing;
    Platform::FileId id;
    quint64 size = 0;
    QByteArray sha256; // hex, of a file's bytes
    quint32 mode = 0;
    quint32 owner = 0;
    quint32 group = 0;
    QString linkText;

    bool removedByUninstall() const { return role != Role::Replaced; }
};

// What differs between an entry as installed and as it stands now, by the aspects an
// administrator checks: "missing", "type", "someone else's" (another file or directory stands
// there), "contents", "mode", "owner". Empty when nothing does.
QStringList differences(const Entry &installed, const Entry &found);
// The same as text for a line: "contents, mode 0600 (installed 0644)".
QString describeDifferences(const Entry &installed, const Entry &found, const QStringList &aspects);

// What stands at entry.path now, filled into entry (role and path kept); false with the reason
// when it cannot be read.
bool describe(Entry &entry, QString &error);
// The SHA-256 of the file at path, in hex; empty with the reason when it cannot be read.
QByteArray sha256Of(const QString &path, QString &error);

struct Record
{
    QString id;
    QString description;          // the setup description's path
    QString setupFolder;          // where its payload was
    QByteArray descriptionSha256; // hex, of the description's bytes
    QByteArray payloadSha256;     // hex, of the payload it names
    QString target;
    qint64 installedAt = 0; // milliseconds since 1970, UTC
    QString version;        // zelsetup's
    Platform::ProcessIdentity process;
    QStringList notRecorded; // the plug-ins that ran and keep no journal: their changes are not here
    QList<Entry> entries;    // in the order the installation made them

    QJsonObject toJson() const;
    static bool fromJson(const QJsonObject &object, Record &record, QString &error);
    QString installedAtText() const; // "2026-12-31T09:49:37Z"
};

// A record as it is found in the folder: with the file that holds it.
struct Stored
{
    Record record;
    QString name;            // in the folder
    Platform::FileId fileId; // of that file
};

struct Found
{
    QList<Stored> records;                    // the newest first
    QList<Recovery::SkippedJournal> unusable; // damaged, or not this user's alone
};

// Opens the folder of records in the state directory, made for this user alone where create says
// so and it is missing; false with the reason. A missing folder without create is no failure:
// folder stays closed then.
bool openFolder(const Recovery::StateDirectory &state, bool create, Platform::Directory &folder,
                QString &error);

// Every record in the folder.
Found readAll(const Recovery::StateDirectory &state);

// Writes record under a new id (set here) and puts it on the disk; false with the reason, and no
// record is left.
bool write(const Recovery::StateDirectory &state, Record &record, QString &error);

// Removes the record, if it is still the file fileId says (whatever stands under its name where
// fileId is not known).
bool remove(const Recovery::StateDirectory &state, const Stored &stored, QString &error);

// Whether a record names the run of process: that run finished its installation.
bool namesRun(const Recovery::StateDirectory &state, const Platform::ProcessIdentity &process);

} // namespace InstallationRecords
