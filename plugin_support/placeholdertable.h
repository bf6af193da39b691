// The table of path placeholders: the "%...%" names that a step's paths may carry, the kind of
// value each stands for, the search for the first one in a path and the replacement of it by
// its value. Nothing here asks the host or the system, so zelsetup checks a setup description
// against the same table the plug-ins expand with.
#pragma once

#include <QString>
#include <QStringList>

enum class PlaceholderKind : int {
    None = 0,          // no known placeholder in the path
    HostDirectory = 1, // "%TargetDir%" or "%SourceDir%"
    SpecialFolder = 2, // a special folder, by its CSIDL number
};

constexpr char targetDirPlaceholder[] = "%TargetDir%";
constexpr char sourceDirPlaceholder[] = "%SourceDir%";

// The first placeholder of the table (in table order, not position in the path) that the path
// holds, ignoring letter case: its table spelling and, for a special folder, its CSIDL number.
// Without one, placeholder is empty, csidl 0 and the result None.
PlaceholderKind findPlaceholder(const QString &path, QString &placeholder, int &csidl);

bool containsPlaceholder(const QString &path);

// Whether text, a name between two "%", is one of the table's placeholders in any letter case.
bool isPlaceholder(const QString &text);

// Every placeholder in the table's spelling and order.
QStringList placeholderNames();

// The path with every occurrence of placeholder (in any letter case) replaced by value.
QString replacedPlaceholder(const QString &path, const QString &placeholder, const QString &value);
