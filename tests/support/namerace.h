// A second process that takes a name at the very moment a child host is about to make it: the
// shim zel_raceshim, preloaded into the child, runs a command of the test just before the child's
// call that makes the name (raceshim.cpp).
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace zeltest {

struct NameRace
{
    // The calls watched, comma-separated: openat, linkat, symlinkat, mkdirat, renameat, renameat2.
    QString calls;
    QString name;    // a shell pattern for the last part of the name made
    QString command; // run by /bin/sh, once, with ZEL_RACE_PATH the whole path of the name
};

// The environment with the shim preloaded and the race set up.
QProcessEnvironment withNameRace(QProcessEnvironment environment, const NameRace &race);

} // namespace zeltest
