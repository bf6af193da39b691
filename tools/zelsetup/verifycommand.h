// zelsetup verify: whether the disk is still as an installation left it, entry by entry, as
// package managers verify their packages.
#pragma once

#include "hostui.h"
#include "recovery.h"

struct VerifySettings
{
    QString id;     // the installation; or else
    QString target; // every installation of the target, the newest record of a path deciding
    // With target: only the newest installation of this setup description there, when its
    // description and payload are still the ones installed (a fleet tool's "is this installed?").
    QString setup;
    QString setupDir;
};

// Returns the exit code: 0 when every entry is as installed, 7 when one is not (each is listed),
// 8 when no installation is recorded for what was asked, 2 when the setup cannot be read.
int runVerify(HostUi &ui, const Recovery::StateDirectory &state, const VerifySettings &settings);
