// zelsetup recover: rolls back the installations that were interrupted by a kill, a crash or a
// power loss, from the journals they left in the state directory.
#pragma once

#include "recovery.h"

#include <optional>

struct RecoverSettings
{
    std::optional<bool> answer; // given on the command line: undo (true) or leave (false)
    bool interactive = false;   // a terminal to ask on
};

// Returns the exit code: 0 when everything was restored (or nothing was waiting), 3 when the
// user declined, 4 when something could not be restored or a journal could not be read.
int runRecover(const RecoverSettings &settings, const Recovery::StateDirectory &state);
