// Path placeholders as the plug-ins expand them: the table (placeholdertable.h) applied with
// the host's target directory, the setup folder or a special folder as the value.
#pragma once

#include "placeholdertable.h"
#include "plugininterface.h"

#include <QString>

// Replaces every occurrence of the first placeholder found by its value; any other placeholder
// stays as written. The path is unchanged when it holds none or the value cannot be had.
// getValue is asked for the target directory only when the path holds "%TargetDir%".
void expandPlaceholder(QString &path, GetValueCallback getValue);

// The setup folder, which "%SourceDir%" names and a copy source is relative to: the one zelsetup
// names (ZELSETUP_SETUP_DIR) when it is an existing directory given absolutely, otherwise the
// host's program directory.
QString setupDirectory();
