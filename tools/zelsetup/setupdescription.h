// The setup description: the setup's language and its ordered steps, read from a JSON file.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

struct SetupStep
{
    QString plugin; // file name of the plug-in in plugins/ without suffix, e.g. "ZelSetupCopyFiles"
    std::vector<std::string> parameters;
};

struct SetupDescription
{
    QString language;
    QList<SetupStep> steps;
    // What the plug-ins will ignore (option words none of them knows); the run goes on.
    QStringList warnings;
};

// What the host knows of the plug-ins this project ships; a setup author's own plug-in is run
// by its name without any of these checks.
struct KnownPlugin
{
    const char *name;
    int maxParameters;
    int optionsParameter;         // index of the options parameter; -1 for none
    bool optionsSplitAtAmpersand; // false: the whole text is one option word
    std::vector<const char *> options;
};

const std::vector<KnownPlugin> &knownPlugins();

// Reads and checks a setup description. On failure returns false and a message that names
// the file, the line, the step and what is wrong.
bool readSetupDescription(const QString &fileName, SetupDescription &setup, QString &error);
