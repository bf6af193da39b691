// Fuzz target: splitting an options parameter at "&" and matching its parts against the
// keywords of the plug-ins. Checked against a plain scan of the same text.

#include "fuzzsupport.h"
#include "hostcalls.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The words of the copy-files and shortcut plug-ins, and one that is a prefix of another.
const std::vector<OptionKeyword> keywords = {{"recursive", 1},  {"leave", 2},      {"ask", 4},
                                             {"noemptydir", 8}, {"ignoreerr", 16}, {"as", 32}};

int expectedFlags(const QString &options)
{
    int flags = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= options.size(); ++i) {
        if (i < options.size() && options[i] != QLatin1Char('&'))
            continue;
        const QString part = options.mid(start, i - start);
        for (const OptionKeyword &option : keywords) {
            if (part == QLatin1String(option.keyword))
                flags |= option.bit;
        }
        start = i + 1;
    }
    return flags;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString options = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const int flags = parseOptions(options, keywords);
    Fuzz::check(flags == expectedFlags(options), "each part that is a keyword sets its bit, nothing else",
                options);
    return 0;
}
