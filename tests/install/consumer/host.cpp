// A third party's host: loads a plug-in by its file name and runs one step and its undo.

#include <zelsetup/plugininterface.h>

#include <dlfcn.h>

#include <cstdio>

namespace {

// Points into argv, which lives until main returns. It is set before the first plug-in call,
// because getValue reads it from inside doWork.
const char *targetDir = "";

// Answers a single id; for an id other than TargetDir the plug-in gets an empty string.
std::string getValue(int id)
{
    return id == int(ValueId::TargetDir) ? targetDir : "";
}

void log(int total, int position, std::string text, int status)
{
    std::printf("log %d/%d %d: %s\n", position, total, status, text.c_str());
}

// Returns the caller's default button without waiting for anyone, so the host runs unattended. A
// plug-in that offers Yes as its default is told Yes.
int messageBox(int icon, std::string title, std::string text, int, int defaultButton)
{
    std::printf("box %d %s: %s\n", icon, title.c_str(), text.c_str());
    return defaultButton;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer_host PLUGIN TARGETDIR\n");
        return 2;
    }
    targetDir = argv[2];
    std::printf("installed host: %s\nplug-in folder: %s\n", ZELSETUP_HOST, ZELSETUP_PLUGIN_DIR);

    // RTLD_NOW resolves the plug-in's undefined functions here, so a missing one fails the load
    // and not a later call.
    void *plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const auto doWorkCall = reinterpret_cast<DoWorkFunction>(dlsym(plugin, "doWork"));
    const auto undoWorkCall = reinterpret_cast<UndoWorkFunction>(dlsym(plugin, "undoWork"));
    const auto cleanUpCall = reinterpret_cast<CleanUpFunction>(dlsym(plugin, "cleanUp"));
    if (!doWorkCall || !undoWorkCall || !cleanUpCall) {
        std::fprintf(stderr, "the plug-in lacks an export\n");
        return 1;
    }
    std::printf("doWork: %d\n", doWorkCall(getValue, log, messageBox, "en", {"payload"}));
    // The empty list exercises the plug-in's refusal.
    std::printf("doWork without parameters: %d\n", doWorkCall(getValue, log, messageBox, "en", {}));
    std::printf("undoWork: %d\n", undoWorkCall(getValue, log, messageBox, "en", {}));
    cleanUpCall();
    // The three function pointers dangle after this, so cleanUp has to run first.
    dlclose(plugin);
    return 0;
}
