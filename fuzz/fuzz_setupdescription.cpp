// Fuzz target: zelsetup's reader of the setup description, fed arbitrary file contents.
// Whatever the bytes, it either gives a description or an error that names the file.

#include "fuzzsupport.h"
#include "setupdescription.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString fileName = Fuzz::fileWithBytes(data, size);
    SetupDescription setup;
    QString error;
    if (!readSetupDescription(fileName, setup, error)) {
        Fuzz::check(error.startsWith(fileName + QStringLiteral(": ")) && error.size() > fileName.size() + 2,
                    "a refused description says which file and why", error);
        return 0;
    }
    for (const SetupStep &step : setup.steps)
        Fuzz::check(!step.plugin.isEmpty(), "every step names its plug-in", error);
    return 0;
}
