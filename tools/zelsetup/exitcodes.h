// The exit codes of zelsetup. They are fixed and documented, so that scripts, wrappers and
// fleet tools can act on them; a failed step's own code is told in the output instead.
#pragma once

namespace ExitCode {
constexpr int Success = 0;
constexpr int StepFailed = 1;         // a step failed; everything was rolled back
constexpr int BadInput = 2;           // bad command line or setup description; nothing ran
constexpr int Cancelled = 3;          // cancelled by a signal or end of input; everything rolled back
constexpr int RollBackIncomplete = 4; // something could not be restored; the output lists it
constexpr int PluginNotLoadable = 5;  // a plug-in file cannot be loaded; nothing ran
constexpr int InProgress = 6;         // another installation of the target is in progress; nothing ran
constexpr int Differs = 7;            // verify: the disk is not as installed; the output lists how
constexpr int NotInstalled = 8;       // no recorded installation has that id or that target
} // namespace ExitCode
