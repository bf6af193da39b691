// zelsetup list: the installations recorded in the state directory.
#pragma once

#include "hostui.h"
#include "recovery.h"

// Shows every recorded installation, the newest first, or those of target where it is given:
// id, time, entry count, target and setup. Returns the exit code: 0, or 8 when target is given
// and none of its installations is recorded.
int runList(HostUi &ui, const Recovery::StateDirectory &state, const QString &target);
