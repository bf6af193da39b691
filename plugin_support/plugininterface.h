// The calling interface between a setup host and a plug-in: the host callbacks, the three
// exports and the codes both sides agree on. A host compiles against this header alone.
#pragma once

#include <string>
#include <vector>

// Values a plug-in may ask the host for through GetValueCallback; no other id is ever asked.
enum class ValueId : int {
    TranslationDir = 4, // directory holding the plug-in translation files
    TargetDir = 5,      // target directory of the installation
};

// Host callbacks; strings are UTF-8.
using GetValueCallback = std::string (*)(int id);
using LogCallback = void (*)(int total, int position, std::string text, int status);
using MessageBoxCallback = int (*)(int icon, std::string title, std::string text, int buttons,
                                   int defaultButton);

// What a host resolves by name.
using DoWorkFunction = int (*)(GetValueCallback, LogCallback, MessageBoxCallback, const std::string &language,
                               const std::vector<std::string> &parameters);
using UndoWorkFunction = DoWorkFunction;
using CleanUpFunction = void (*)();

#if defined(_WIN32)
#define ZEL_PLUGIN_EXPORT __declspec(dllexport)
#else
#define ZEL_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
ZEL_PLUGIN_EXPORT int doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,
                             const std::string &language, const std::vector<std::string> &parameters);
ZEL_PLUGIN_EXPORT int undoWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,
                               const std::string &language, const std::vector<std::string> &parameters);
ZEL_PLUGIN_EXPORT void cleanUp();
}

// Results of doWork shared by all plug-ins; 0 is success.
namespace ResultCode {
constexpr int Success = 0;
constexpr int TooFewParameters = -11213;
constexpr int TargetNotWritten = -11211;
constexpr int DirectoryNotCreated = -11210;
constexpr int SourceDirectoryMissing = -11209;
constexpr int SourceNotFound = -11207;
} // namespace ResultCode

// QMessageBox::Icon and QMessageBox::StandardButton values as they cross the boundary;
// plug-ins link Qt Core only, so the values are named here.
namespace MessageBox {
constexpr int Critical = 3;
constexpr int Question = 4;
constexpr int Ok = 0x400;
constexpr int Yes = 0x4000;
constexpr int YesToAll = 0x8000;
constexpr int No = 0x10000;
constexpr int NoToAll = 0x20000;
} // namespace MessageBox

// Log status values; any non-zero status marks a failure line.
namespace LogStatus {
constexpr int Ordinary = 0;
constexpr int Failure = -1;
} // namespace LogStatus
