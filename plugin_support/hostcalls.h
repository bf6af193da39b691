// The calls back into the host that the plug-ins share: log lines, message boxes, the
// failure report, option splitting and the overwrite question.
#pragma once

#include "plugininterface.h"

#include <QString>

#include <vector>

// One finished log line.
void logLine(LogCallback log, int total, int position, const QString &text, int status);

// A message box through the host; returns the pressed button.
int showMessageBox(MessageBoxCallback messageBox, int icon, const QString &title, const QString &text,
                   int buttons, int defaultButton);

// The critical message of a failed doWork; the answer is not looked at.
void showCriticalMessage(MessageBoxCallback messageBox, const QString &text);

// The failure report of a failed doWork: the line once more with 0 of 0 and failure
// status, then the critical message.
void reportFailure(LogCallback log, MessageBoxCallback messageBox, const QString &line,
                   const QString &message);

// A keyword of an options parameter and the bit it sets.
struct OptionKeyword
{
    const char *keyword;
    int bit;
};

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
