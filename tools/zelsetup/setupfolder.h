// The setup folder: where a setup's sources, its programs and its own plug-ins are found, apart
// from zelsetup's own folder with the shipped plug-ins; and the checks before the first step
// that what the steps name in the setup folder is there.
#pragma once

#include "setupdescription.h"

#include <QString>
#include <QStringList>

struct SetupFolders
{
    QString host;  // zelsetup's own folder: plugins/ and translations/ of the shipped plug-ins
    QString setup; // the setup's folder: what "%SourceDir%" names and copy sources are below
};

// The setup folder of the description at descriptionPath: the folder it is in, or the one
// given (--setup-dir). Absolute and clean; empty with error when the given one is no folder.
QString setupFolderFor(const QString &descriptionPath, const QString &given, QString &error);

// Where plug-ins are looked for, in this order: the setup folder's plugins/ (a setup's own
// plug-ins), then zelsetup's. One folder when both are the same.
QStringList pluginFolders(const SetupFolders &folders);

// Empty when every step of a shipped plug-in finds in the setup folder what it names there: a
// copy source's directory, a name or pattern that matches, a program and a shortcut's source.
// What lies below the target or outside the setup folder may be made by an earlier step and is
// left to the step. Otherwise the message, naming the step, the parameter and the folder.
QString setupFolderError(const SetupDescription &setup, const SetupFolders &folders, const QString &target);

// The files of the setup folder that the steps name, absolute and sorted: what the copy steps
// copy from it (as they match, hidden files left out, subdirectories with "recursive"), and a
// program or a shortcut's source that lies in it. What lies below the target is left out.
QStringList payloadFiles(const SetupDescription &setup, const SetupFolders &folders, const QString &target);
