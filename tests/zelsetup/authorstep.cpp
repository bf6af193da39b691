// ZelTestAuthorStep: a setup author's own plug-in. doWork writes the file named by its first
// parameter into the target with the second parameter as contents and returns the third as
// its code; undoWork removes the file again and says in its status whether that worked.

#include "plugininterface.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {
std::string writtenFile;
}

int doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback, const std::string &,
           const std::vector<std::string> &parameters)
{
    if (parameters.size() < 2)
        return ResultCode::TooFewParameters;
    writtenFile = getValue(int(ValueId::TargetDir)) + "/" + parameters[0];
    std::ofstream(writtenFile, std::ios::binary) << parameters[1];
    log(1, 1, "author: wrote " + writtenFile, LogStatus::Ordinary);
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
    writtenFile.clear();
}
