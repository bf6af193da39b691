// The parameter lists of the plug-ins this project ships, as both sides of the boundary need
// them: how many parameters each takes, its option keywords with the bits they set, and which
// parameters may carry a placeholder. The plug-ins read their options with these tables, and
// zelsetup checks a setup description against the same ones before the first step.
#pragma once

#include <cstddef>
#include <vector>

// A keyword of an options parameter and the bit it sets.
struct OptionKeyword
{
    const char *keyword;
    int bit;
};

// The option of the plug-ins that offer to go on after a failure.
constexpr char ignoreErrorsKeyword[] = "ignoreerr";

// Bits of the copy-files plug-in's options parameter ("recursive&ask" gives Recursive | Ask).
namespace CopyOption {
constexpr int Recursive = 1;     // subdirectories are copied too
constexpr int Leave = 2;         // an existing target file is left untouched; wins over Ask
constexpr int Ask = 4;           // an existing target file is replaced only if the user agrees
constexpr int NoEmptyDir = 8;    // a missing target directory is not created for no files
constexpr int IgnoreErrors = 16; // a file that cannot be written is logged and the pass goes on
} // namespace CopyOption

// Bits of the shortcut plug-in's options parameter.
namespace ShortcutOption {
constexpr int Leave = 1;        // a file at the shortcut path is left and the step skipped
constexpr int Ask = 2;          // a file at the shortcut path is replaced only if the user agrees
constexpr int IgnoreErrors = 4; // a shortcut that cannot be created is logged, the result is 0
} // namespace ShortcutOption

// The start-application plug-in's one option, which is its whole options parameter.
namespace StartAppOption {
constexpr int IgnoreErrors = 1;
} // namespace StartAppOption

inline const std::vector<OptionKeyword> copyOptionKeywords = {
    {"recursive", CopyOption::Recursive},
    {"leave", CopyOption::Leave},
    {"ask", CopyOption::Ask},
    {"noemptydir", CopyOption::NoEmptyDir},
    {ignoreErrorsKeyword, CopyOption::IgnoreErrors},
};
inline const std::vector<OptionKeyword> shortcutOptionKeywords = {
    {"leave", ShortcutOption::Leave},
    {"ask", ShortcutOption::Ask},
    {ignoreErrorsKeyword, ShortcutOption::IgnoreErrors},
};
inline const std::vector<OptionKeyword> startAppOptionKeywords = {
    {ignoreErrorsKeyword, StartAppOption::IgnoreErrors},
};

// The shape of one plug-in's parameter list.
struct StepParameters
{
    const char *plugin;           // the plug-in's file name without its suffix
    std::size_t required;         // fewer is the failure "too few parameters"
    std::size_t taken;            // any beyond are not looked at
    int optionsParameter;         // the index of the options parameter; -1 for none
    bool optionsSplitAtAmpersand; // false: the whole parameter is one option word
    const std::vector<OptionKeyword> *options;
    std::vector<std::size_t> placeholderParameters; // the indexes whose placeholder is expanded
};

// What the example plug-in takes is anything, and it expands nothing.
constexpr std::size_t anyNumberOfParameters = std::size_t(-1);

inline const StepParameters copyFilesParameters{"ZelSetupCopyFiles", 2, 3, 2, true, &copyOptionKeywords, {1}};
inline const StepParameters shortcutParameters{"ZelSetupSymbolicLink",  2,     3, 2, true,
                                               &shortcutOptionKeywords, {0, 1}};
inline const StepParameters startAppParameters{"ZelSetupStartApp",      1,        4, 3, false,
                                               &startAppOptionKeywords, {0, 1, 2}};
inline const StepParameters exampleParameters{
    "ZelSetupPluginDummy", 0, anyNumberOfParameters, -1, false, nullptr, {}};
