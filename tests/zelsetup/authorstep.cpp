// ZelTestAuthorStep: a setup author's own plug-in. doWork writes the file named by its first
// parameter into the target with the second parameter as contents and returns the third as
// its code; undoWork removes the file again and says in its status whether that worked. With
// "wait-in-cleanup" as fourth parameter, cleanUp announces itself (FILE.cleaning) and waits for
// FILE.go: a test's moment between two plug-ins' cleanUp calls.

#include "plugininterface.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {
std::string writtenFile;
bool waitInCleanUp = false;
} // namespace

int doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback, const std::string &,
           const std::vector<std::string> &parameters)
{
    if (parameters.size() < 2)
        return ResultCode::TooFewParameters;
    writtenFile = getValue(int(ValueId::TargetDir)) + "/" + parameters[0];
    std::ofstream(writtenFile, std::ios::binary) << parameters[1];
    log(1, 1, "author: wrote " + writtenFile, LogStatus::Ordinary);
    waitInCleanUp = parameters.size() > 3 && parameters[3] == "wait-in-cleanup";
    return parameters.size() > 2 ? std::stoi(parameters[2]) : ResultCode::Success;
}

int undoWork(GetValueCallback, LogCallback log, MessageBoxCallback, const std::string &,
             const std::vector<std::string> &)
{
    if (writtenFile.empty())
        return ResultCode::Success;
    if (std::remove(writtenFile.c_str()) == 0)
        log(1, 0, "author: removed " + writtenFile, LogStatus::Ordinary);
    else
        log(1, 0, "author: could not remove " + writtenFile, LogStatus::Failure);
    writtenFile.clear();
    return ResultCode::Success;
}

void cleanUp()
{
    if (waitInCleanUp) {
        std::ofstream(writtenFile + ".cleaning") << "";
        for (int i = 0; i < 3000 && !std::ifstream(writtenFile + ".go"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    writtenFile.clear();
}
