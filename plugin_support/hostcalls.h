// The calls back into the host that the plug-ins share: log lines, message boxes, the
// failure report, option splitting and the overwrite question.
#pragma once

#include "plugininterface.h"
#include "stepparameters.h"

#include <QString>

#include <optional>
#include <vector>

// One finished log line.
void logLine(LogCallback log, int total, int position, const QString &text, int status);

// A message box through the host; returns the pressed button.
int showMessageBox(MessageBoxCallback messageBox, int icon, const QString &title, const QString &text,
                   int buttons, int defaultButton);

// What a failed doWork shows, in this order: the step's own line (1 of 1), the report line
// (0 of 0), both with failure status where given, then the critical message.
struct FailureReport
{
    std::optional<QString> stepLine;
    std::optional<QString> reportLine;
    QString message;
    int result;                                 // what doWork returns
    int ignoredStepStatus = LogStatus::Failure; // the step line's status when the failure is ignored
};

// Reports a failure of doWork and returns its result. With ignoreErrors (the option
// ignoreErrorsKeyword) the failure is just a logged step line and the result is 0.
int reportFailure(LogCallback log, MessageBoxCallback messageBox, const FailureReport &failure,
                  bool ignoreErrors = false);

// Splits an options text at every "&" and ors the bits of the parts that equal a keyword
// exactly (case-sensitive, blanks not trimmed); other parts set nothing.
int parseOptions(const QString &options, const std::vector<OptionKeyword> &keywords);

// The remembered answer to the overwrite question that holds for all further files.
namespace OverwriteForAll {
constexpr int Ask = 0;
constexpr int Replace = 1;
constexpr int Skip = -1;
} // namespace OverwriteForAll

enum class OverwriteDecision { Write, Skip, Ask };

// What to do with a file that may already stand at the target.
OverwriteDecision decideOverwrite(bool targetExists, bool leave, bool ask, int overwriteForAll);

// Asks whether an existing file is replaced (Yes, YesToAll, No, NoToAll; YesToAll is the
// default) and remembers an answer for all; returns true when the file is to be written.
bool askOverwrite(MessageBoxCallback messageBox, const QString &title, const QString &text,
                  int &overwriteForAll);
