// Path placeholders: the fixed table of "%...%" names that a step's paths may carry, and their
// expansion to the host's target directory, its program directory or a special folder.
#pragma once

#include "plugininterface.h"

#include <QString>

enum class PlaceholderKind : int {
    None = 0,          // no known placeholder in the path
    HostDirectory = 1, // "%TargetDir%" or "%SourceDir%"
    SpecialFolder = 2, // a special folder, by its CSIDL number
};

// The first placeholder of the table (in table order, not position in the path) that the path
// holds, ignoring letter case: its table spelling and, for a special folder, its CSIDL number.
// Without one, placeholder is empty, csidl 0 and the result None.
PlaceholderKind findPlaceholder(const QString &path, QString &placeholder, int &csidl);

bool containsPlaceholder(const QString &path);

// Replaces every occurrence of the first placeholder found by its value; any other placeholder
// stays as written. The path is unchanged when it holds none or the value cannot be had.
// getValue is asked for the target directory only when the path holds "%TargetDir%".
void expandPlaceholder(QString &path, GetValueCallback getValue);
