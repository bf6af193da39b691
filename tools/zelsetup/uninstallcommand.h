// zelsetup uninstall: takes away what recorded installations made, the newest first, and keeps
// what the user changed since. An uninstall is journaled like an installation: cancelled, it is
// rolled back; killed, `zelsetup recover` undoes it, or finishes it once it has succeeded.
#pragma once

#include "hostui.h"
#include "recovery.h"

struct UninstallSettings
{
    QString id;          // the installation; or else
    QString target;      // every installation of the target
    bool force = false;  // entries changed since the installation go too
    bool canAsk = false; // a terminal to ask on, or --answer
};

// Runs the uninstall in state, whose target run holds for it. Returns the exit code of a run: 0
// done (what was kept is listed), 1 an entry could not be removed and everything was put back,
// 3 declined or cancelled and everything put back, 4 the putting back is incomplete, 8 no such
// installation.
int runUninstall(HostUi &ui, const Recovery::StateDirectory &state, Recovery::RunRecord &run,
                 const UninstallSettings &settings);
