// The setup description: the setup's language and its ordered steps, read from a JSON file.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

struct SetupStep
{
    QString plugin; // deliverable name, e.g. "ZelSetupCopyFiles"
    std::vector<std::string> parameters;
};

struct SetupDescription
{
    QString language;
    QList<SetupStep> steps;
};

// The plug-ins a setup may name.
QStringList knownPlugins();

// Reads and checks a setup description. On failure returns false and a message that names
// the file, the step and what is wrong.
bool readSetupDescription(const QString &fileName, SetupDescription &setup, QString &error);
