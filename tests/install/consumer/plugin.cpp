// A third party's installation-step plug-in: asks one question and logs what it was given.

#include <zelsetup/plugininterface.h>

// Returns a result code and reports through the callbacks; Yes and No both end in Success and
// differ only in the logged text.
int doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,
           const std::string &language, const std::vector<std::string> &parameters)
{
    // Checked before the question is asked, and needed because front() on an empty vector is
    // undefined.
    if (parameters.empty())
        return ResultCode::TooFewParameters;
    const int answer = messageBox(MessageBox::Question, "consumer", "Go on?",
                                  MessageBox::Yes | MessageBox::No, MessageBox::Yes);
    log(1, 1,
        "consumer: " + language + " " + parameters.front() + " into " + getValue(int(ValueId::TargetDir)) +
            (answer == MessageBox::Yes ? ", yes" : ", no"),
        LogStatus::Ordinary);
    return ResultCode::Success;
}

// Needs no parameters, so unlike doWork it accepts an empty list.
int undoWork(GetValueCallback, LogCallback log, MessageBoxCallback, const std::string &,
             const std::vector<std::string> &)
{
    log(0, 0, "consumer: undone", LogStatus::Ordinary);
    return ResultCode::Success;
}

void cleanUp() {}
