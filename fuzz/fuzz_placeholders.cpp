// Fuzz target: placeholder search and expansion on arbitrary paths. The first byte picks how
// the rest becomes a QString (UTF-8, or raw UTF-16 with lone surrogates and all).

#include "fuzzsupport.h"
#include "placeholders.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

// Checks that finding and expanding a placeholder agree about the same path. Each input is turned
// into a path and searched, then a copy is expanded with getValue standing in for the host, and
// the lengths before and after are compared. The request counter is shared between getValue and
// the target function, which must clear it before each expansion.
const char targetDir[] = "/fuzz/target";
int targetDirRequests = 0;

// Any id but TargetDir gets an empty string, so a non-empty value for %SourceDir% has to come from
// elsewhere.
std::string getValue(int id)
{
    if (id == int(ValueId::TargetDir))
        ++targetDirRequests;
    return id == int(ValueId::TargetDir) ? std::string(targetDir) : std::string();
}

QString pathFrom(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return QString();
    const auto *text = reinterpret_cast<const char *>(data + 1);
    // Two bytes make one QChar and an odd last byte is ignored: 8 bytes of input leave 7 after the
    // selector, hence 3 characters.
    if (data[0] & 1)
        return QString(reinterpret_cast<const QChar *>(text), qsizetype((size - 1) / 2));
    return QString::fromUtf8(text, qsizetype(size - 1));
}

// Occurrences as replace() takes them: left to right, none overlapping.
qsizetype occurrences(const QString &path, const QString &placeholder)
{
    qsizetype count = 0;
    // Searching on behind the match counts "%TargetDir%TargetDir%" once, as its middle percent
    // sign is used up. An empty placeholder would keep the search at 0 forever.
    for (qsizetype at = path.indexOf(placeholder, 0, Qt::CaseInsensitive); at >= 0;
         at = path.indexOf(placeholder, at + placeholder.size(), Qt::CaseInsensitive))
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The environment must point to the private folders before Qt starts and anything looks up a
    // folder.
    Fuzz::usePrivateFolders();
    Fuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = pathFrom(data, size);

    QString placeholder;
    // Starts at -1 so that the 0 expected below must have been written by findPlaceholder.
    int csidl = -1;
    const PlaceholderKind kind = findPlaceholder(path, placeholder, csidl);
    Fuzz::check(containsPlaceholder(path) == (kind != PlaceholderKind::None),
                "containsPlaceholder agrees with findPlaceholder", path);
    switch (kind) {
    case PlaceholderKind::None:
        Fuzz::check(placeholder.isEmpty() && csidl == 0, "nothing found, nothing named", placeholder);
        break;
    case PlaceholderKind::HostDirectory:
        // Compared with exact case: a path holding "%targetdir%" must still be reported in the
        // standard spelling.
        Fuzz::check(placeholder == QLatin1String("%TargetDir%") ||
                        placeholder == QLatin1String("%SourceDir%"),
                    "a host directory is %TargetDir% or %SourceDir%", placeholder);
        Fuzz::check(csidl == 0, "a host directory has no CSIDL", placeholder);
        break;
    case PlaceholderKind::SpecialFolder:
        Fuzz::check(csidl > 0, "a special folder has its CSIDL", placeholder);
        break;
    }
    if (kind != PlaceholderKind::None)
        Fuzz::check(path.contains(placeholder, Qt::CaseInsensitive), "the path holds what was found", path);

    QString expanded = path;
    targetDirRequests = 0;
    expandPlaceholder(expanded, getValue);
    Fuzz::check(targetDirRequests == (placeholder == QLatin1String("%TargetDir%") ? 1 : 0),
                "the target directory is asked for once, and only for %TargetDir%", path);
    if (kind == PlaceholderKind::None || expanded == path) {
        // Unchanged is right without a placeholder, or for a special folder the platform lacks.
        Fuzz::check(kind != PlaceholderKind::HostDirectory, "a host directory is always expanded", path);
        return 0;
    }
    // Every value is an absolute path, so no replacement can form the placeholder again.
    Fuzz::check(!expanded.contains(placeholder, Qt::CaseInsensitive), "every occurrence is replaced",
                expanded);
    const qsizetype count = occurrences(path, placeholder);
    // For "%TargetDir%/a%TargetDir%" the size grows from 24 to 26 with 2 occurrences, so (26 - 24)
    // / 2 + 11 = 12, the length of targetDir. Growth that does not divide evenly loses its
    // remainder here and fails the next check. The containment check above keeps count from being
    // 0.
    const qsizetype valueSize = (expanded.size() - path.size()) / count + placeholder.size();
    Fuzz::check(path.size() + count * (valueSize - placeholder.size()) == expanded.size(),
                "each occurrence becomes the same value", expanded);
    Fuzz::check(valueSize > 0 && expanded.contains(QLatin1Char('/')), "the value is a path", expanded);
    return 0;
}
