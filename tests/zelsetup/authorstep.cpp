// ZelTestAuthorStep: a setup author's own plug-in. doWork writes the file named by its first
// parameter into the target with the second parameter as contents and returns the third as
// its code; undoWork removes the file again and says in its status whether that worked. With
// "wait-in-cleanup" as fourth parameter, cleanUp announces itself (FILE.cleaning) and waits for
// FILE.go: a test's moment between two plug-ins' cleanUp calls. With "directory", doWork puts a
// directory at FILE in place of the file that stands there, holding FILE/inside with the
// contents, and its undoWork leaves it: what stands in the way of an earlier step's roll-back.

#include "plugininterface.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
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
    const std::string mode = parameters.size() > 3 ? parameters[3] : std::string();
    const int code = parameters.size() > 2 ? std::stoi(parameters[2]) : ResultCode::Success;
    const std::string path = getValue(int(ValueId::TargetDir)) + "/" + parameters[0];
    if (mode == "directory") {
        std::error_code error;
        std::filesystem::remove(path, error);
        std::filesystem::create_directory(path, error);
        std::ofstream(path + "/inside", std::ios::binary) << parameters[1];
        log(1, 1, "author: made the directory " + path, LogStatus::Ordinary);
        return code;
    }
    writtenFile = path;
    std::ofstream(writtenFile, std::ios::binary) << parameters[1];
    log(1, 1, "author: wrote " + writtenFile, LogStatus::Ordinary);
    waitInCleanUp = mode == "wait-in-cleanup";
    return code;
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
