// What zelsetup tells the plug-ins it loads through the environment, beside the callbacks: the
// callbacks' values are the setup host's, whose other hosts answer no value beyond them.
#pragma once

// The setup folder, which "%SourceDir%" names and copy sources lie below; without it, the host's
// program directory.
inline constexpr char setupDirectoryVariable[] = "ZELSETUP_SETUP_DIR";
// Where the plug-ins keep their journals and backups; without it, the temporary directory.
inline constexpr char stateDirectoryVariable[] = "ZELSETUP_STATE_DIR";
