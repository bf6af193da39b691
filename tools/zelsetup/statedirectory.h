// Where zelsetup keeps the state of its runs: the journals of its plug-ins, their backups and the
// records of its runs, in a directory of the installing user's own that nobody else may change.
#pragma once

#include "recovery.h"

#include <QString>

// Opens the state directory: given (--state-dir), else the one ZELSETUP_STATE_DIR names, else this
// user's default, created where it is missing; and names it to the plug-ins this process loads.
// Empty when it can be used; else why not, naming it.
QString openStateDirectory(const QString &given, Recovery::StateDirectory &state);
