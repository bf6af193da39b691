// The calls back into the host that the plug-ins share.

#include "hostcalls.h"

#include "translation.h"

#include <QObject>
#include <QStringList>

// Passes texts through toHost to the host's log and message box callbacks, and builds the failure
// report and the overwrite question on these wrappers. decideOverwrite settles a file from the
// options and the remembered answer without showing anything; Ask means that the user has to
// choose, which askOverwrite does. It stores a for-all answer in overwriteForAll, so a caller that
// hands the same variable to decideOverwrite for the next file gets no second question.
void logLine(LogCallback log, int total, int position, const QString &text, int status)
{
    log(total, position, toHost(text), status);
}

int showMessageBox(MessageBoxCallback messageBox, int icon, const QString &title, const QString &text,
                   int buttons, int defaultButton)
{
    return messageBox(icon, toHost(title), toHost(text), buttons, defaultButton);
}

namespace {
// The critical message of a failed doWork; the answer is not looked at.
void showCriticalMessage(MessageBoxCallback messageBox, const QString &text)
{
    showMessageBox(messageBox, MessageBox::Critical, QObject::tr("Es ist ein kritischer Fehler aufgetreten."),
                   text, MessageBox::Ok, MessageBox::Ok);
}
} // namespace

int reportFailure(LogCallback log, MessageBoxCallback messageBox, const FailureReport &failure,
                  bool ignoreErrors)
{
    if (failure.stepLine)
        logLine(log, 1, 1, *failure.stepLine, ignoreErrors ? failure.ignoredStepStatus : LogStatus::Failure);
    // Returns before the report line and the message box, so an ignored failure does not wait for
    // an answer.
    if (ignoreErrors)
        return ResultCode::Success;
    if (failure.reportLine)
        logLine(log, 0, 0, *failure.reportLine, LogStatus::Failure);
    showCriticalMessage(messageBox, failure.message);
    return failure.result;
}

int parseOptions(const QString &options, const std::vector<OptionKeyword> &keywords)
{
    int flags = 0;
    const QStringList parts = options.split(QLatin1Char('&'));
    for (const QString &part : parts) {
        for (const OptionKeyword &option : keywords) {
            // The search goes on after a match, so a keyword listed in two rows sets the bits of
            // both. A repeated part changes nothing.
            if (part == QLatin1String(option.keyword))
                flags |= option.bit;
        }
    }
    return flags;
}

OverwriteDecision decideOverwrite(bool targetExists, bool leave, bool ask, int overwriteForAll)
{
    if (!targetExists)
        return OverwriteDecision::Write;
    // Tested before the remembered answer: leave wins even over an earlier Replace.
    if (leave)
        return OverwriteDecision::Skip;
    // Without ask a remembered Skip has no effect, since this returns first.
    if (!ask || overwriteForAll == OverwriteForAll::Replace)
        return OverwriteDecision::Write;
    if (overwriteForAll == OverwriteForAll::Skip)
        return OverwriteDecision::Skip;
    return OverwriteDecision::Ask;
}

bool askOverwrite(MessageBoxCallback messageBox, const QString &title, const QString &text,
                  int &overwriteForAll)
{
    const int buttons = MessageBox::Yes | MessageBox::YesToAll | MessageBox::No | MessageBox::NoToAll;
    switch (showMessageBox(messageBox, MessageBox::Question, title, text, buttons, MessageBox::YesToAll)) {
    case MessageBox::Yes:
        return true;
    case MessageBox::YesToAll:
        overwriteForAll = OverwriteForAll::Replace;
        return true;
    case MessageBox::NoToAll:
        overwriteForAll = OverwriteForAll::Skip;
        return false;
    default: // No, or the box closed some other way
        // overwriteForAll stays as it was, so the answer holds for this one file.
        return false;
    }
}
