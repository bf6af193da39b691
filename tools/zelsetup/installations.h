// The installations zelsetup has recorded, as its commands see them: a setup known by the hashes
// of its description and payload, the record a successful run writes from its plug-ins'
// journals, the records that a command names by id or by target, and what they put at each path
// together, the newest first.
#pragma once

#include "hostui.h"
#include "installationrecord.h"
#include "setupdescription.h"
#include "setupfolder.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// A setup as a record names it.
struct SetupIdentity
{
    QString description; // absolute
    QString folder;
    QByteArray descriptionSha256;
    QByteArray payloadSha256; // over the relative path and the SHA-256 of every file of its payload
};

// The identity of the setup at descriptionPath, read already into setup; false with the reason
// when a file of it cannot be read.
bool identifySetup(const QString &descriptionPath, const SetupDescription &setup, const SetupFolders &folders,
                   const QString &target, SetupIdentity &identity, QString &error);

// The record of this process's run, from the journals its plug-ins keep until their cleanUp and
// the disk as it stands: each path the run made or replaced once, with what stands there now.
// usedPlugins are the plug-ins that ran; those that keep no journal are named as changes not
// recorded. Written into the state directory; false with the reason, and nothing written.
bool recordInstallation(const Recovery::StateDirectory &state, const SetupIdentity &setup,
                        const QString &target, const QStringList &usedPlugins,
                        InstallationRecords::Record &record, QString &error);

// The JSON event "installation" of a record: what list shows of it, and verify and uninstall
// before they look at it.
QJsonObject installationEvent(const InstallationRecords::Record &record);
// The same as a line: "installation 'ID' of '/srv/setup/setup.json' in '/opt/app' (2026-12-31T09:49:37Z,
// 12 entries)".
QString installationText(const InstallationRecords::Record &record);

// Puts the installation into the system's list of installed programs, with the command line that
// uninstalls it; what cannot be written there is a warning, as the installation stands all the
// same.
void listInstalledProgram(HostUi &ui, const Recovery::StateDirectory &state,
                          const InstallationRecords::Record &record);

// The last line of list, verify and uninstall: the summary (on standard output, and on standard
// error when exitCode is not 0; none with an empty text) and the event "end" with the exit code,
// whether the command changed the disk and, where it failed, why.
int endCommand(HostUi &ui, int exitCode, const QString &summary, bool changed,
               const QString &error = QString(), const QString &text = QString());

// Whether two paths name one directory: as written, or as the file system resolves them.
bool sameTarget(const QString &a, const QString &b);

// The records a command works on: the one called id, or every one of target, the newest first.
struct Selection
{
    QList<InstallationRecords::Stored> records;
    QList<Recovery::SkippedJournal> unusable; // records that could not be read
    QString described;                        // "installation 'ID'" or "the installations of 'DIR'"
};

// Finds the records; 0, or the exit code after which error says why none was found (no such id,
// no record of the target).
int selectInstallations(const Recovery::StateDirectory &state, const QString &id, const QString &target,
                        Selection &selection, QString &error);

// One path of the selected records: what the newest record that names it installed there, and
// whether the installations made it (the oldest record that names it did not find it there).
struct InstalledPath
{
    InstallationRecords::Entry installed;
    QString recordId;
    bool made = false;
};

// Every path of the records once, in the order an uninstall takes them away: files and links
// the newest first, then directories, each after what it holds.
QList<InstalledPath> installedPaths(const QList<InstallationRecords::Stored> &records);
