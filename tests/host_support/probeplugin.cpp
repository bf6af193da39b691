// ZelTestProbe: a plug-in that shows which host its callbacks reach. doWork asks the target,
// asks a question, and logs both, once from the calling thread and once from a thread of its
// own; undoWork logs the target; cleanUp calls back through what doWork was handed, as a
// careless plug-in might, and the next doWork logs first what those calls answered. Built without
// some exports, it is a file a host must refuse.

#include "plugininterface.h"

#include <cstdio>
#include <string>
#include <thread>

namespace {
GetValueCallback keptGetValue = nullptr;
LogCallback keptLog = nullptr;
MessageBoxCallback keptMessageBox = nullptr;
// What the callbacks answered cleanUp, for the next doWork to tell; empty before a cleanUp.
std::string answeredCleanUp;

std::string target(GetValueCallback getValue)
{
    return "target:" + getValue(int(ValueId::TargetDir));
}

// Not std::to_string: its digit table is a GNU unique symbol, and a module with one is never
// unloaded, which would hide whether the host unloads a refused file.
std::string number(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

} // namespace

#ifndef ZEL_PROBE_WITHOUT_WORK
int doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox, const std::string &,
           const std::vector<std::string> &)
{
    keptGetValue = getValue;
    keptLog = log;
    keptMessageBox = messageBox;
    if (!answeredCleanUp.empty())
        log(1, 1, answeredCleanUp, LogStatus::Ordinary);
    const std::string asked = target(getValue);
    const int answer =
        messageBox(MessageBox::Question, "probe", asked, MessageBox::Yes | MessageBox::No, MessageBox::No);
    log(1, 1, asked + " answer:" + number(answer), LogStatus::Ordinary);
    std::thread([&] { log(1, 1, "thread " + target(getValue), LogStatus::Ordinary); }).join();
    return ResultCode::Success;
}

int undoWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback, const std::string &,
             const std::vector<std::string> &)
{
    log(1, 1, "undo " + target(getValue), LogStatus::Failure);
    return ResultCode::Success;
}
#endif

#ifndef ZEL_PROBE_WITHOUT_CLEANUP
void cleanUp()
{
    if (!keptLog)
        return;
    keptLog(0, 0, "cleanUp " + target(keptGetValue), LogStatus::Ordinary);
    const int answer =
        keptMessageBox(MessageBox::Question, "cleanUp", "", MessageBox::Yes | MessageBox::No, MessageBox::No);
    answeredCleanUp = "cleanUp " + target(keptGetValue) + " answer:" + number(answer);
}
#endif
