// zelsetup recover: rolls back the installations that were interrupted by a kill, a crash or a
// power loss, from the journals they left in the state directory, or drops one of them on purpose.
#pragma once

#include "recovery.h"

#include <QString>
#include <QStringList>

#include <optional>

struct RecoverSettings
{
    std::optional<bool> answer; // given on the command line: go ahead (true) or leave (false)
    bool interactive = false;   // a terminal to ask on
    bool json = false;          // standard output carries the machine channel's events
    QString target;             // --target: only the installations that touch it; empty: all
    QString resolvedTarget;     // the same as the file system resolves it
    QString discard;            // --discard: the id of the installation to drop instead
    QStringList arguments;      // the command line, for the channel's start
};

// Returns the exit code: 0 when everything was restored (or nothing was waiting, or the
// installation was discarded), 2 when no installation has the id to discard, 3 when the user
// declined, 4 when something could not be restored or undone or a journal could not be read.
int runRecover(const RecoverSettings &settings, const Recovery::StateDirectory &state);
