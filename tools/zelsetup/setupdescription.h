// The setup description: the setup's language and its ordered steps, read from a JSON file.
#pragma once

#include "stepparameters.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

struct SetupStep
{
    QString plugin; // file name of the plug-in in plugins/ without suffix, e.g. "ZelSetupCopyFiles"
    std::vector<std::string> parameters;
    // "FILE: line N: step K: ", what a message about this step starts with.
    QString location;
    // The parameter list's shape for a plug-in this project ships; none for a setup author's
    // own plug-in, which is run by its name without the checks that need it.
    const StepParameters *shape = nullptr;
};

struct SetupDescription
{
    QString language;
    bool hasLanguage = false; // "language" is given, if only as empty
    QList<SetupStep> steps;
    // What the run goes on with but the setup author should look at.
    QStringList warnings;
};

// The shipped plug-in called name; none for any other.
const StepParameters *shippedPlugin(const QString &name);

// Reads and checks a setup description. On failure returns false and a message that names
// the file, the line, the step and what is wrong.
bool readSetupDescription(const QString &fileName, SetupDescription &setup, QString &error);
