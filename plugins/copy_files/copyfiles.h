// The copy-files plug-in's own definitions: its state and the copy engine that doWork drives;
// the bits of its options parameter are in stepparameters.h.
#pragma once

#include "hostcalls.h"
#include "plugininterface.h"
#include "pluginstate.h"

#include <QDir>
#include <QString>

#include <vector>

// Status of an undoWork line whose change could not be reverted.
constexpr int UndoFailedStatus = 1;

// The state of the loaded copy-files plug-in and its two exports with work of their own.
class CopyFiles : public PluginState
{
public:
    CopyFiles();

    PluginWork doWork, undoWork;

    // Progress position sent with every line of the copy pass.
    int copyProgress = 0;
    // The answer to the overwrite question that holds for all further files (OverwriteForAll);
    // it outlives a doWork call and is reset only by undoWork.
    int overwriteForAll = OverwriteForAll::Ask;
};

// The one state of this loaded plug-in.
CopyFiles &copyFilesState();

// A source entry whose name is not text (a file name that is not UTF-8): no path reaches it, so
// it cannot be copied, and the pre-scan finds it before anything is written.
struct UnnamableEntry
{
    QString directory; // the source directory that holds it
    QString name;      // its name, with the bytes that are no text shown as \xNN
    bool isDirectory;
};

// Pre-scan: adds the subdirectories and matching files that the copy pass will visit, and
// notes the entries among them that cannot be named.
void countCopyEntries(int &directories, int &files, const QDir &source, const QString &pattern, int options,
                      std::vector<UnnamableEntry> *unnamable = nullptr);

// Copy pass from source into targetPath; returns 0 or a ResultCode and then fills errorText
// with the text of the critical message.
int copyDirectory(LogCallback log, MessageBoxCallback messageBox, int total, const QDir &source,
                  const QString &pattern, const QString &targetPath, int options, QString &errorText);
