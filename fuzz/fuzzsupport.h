// What the fuzz targets share: a Qt application for the code that asks it, private special
// folders, an in-memory file for readers that take a file name, and a fatal check.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace Fuzz {

// A QCoreApplication for the life of the process (the program directory comes from it).
void startApplication(int *argc, char ***argv);

// Points HOME and the XDG folders at a fresh folder that is removed at exit, so that expanding
// a special folder creates nothing outside it.
void usePrivateFolders();

// A file name under which the bytes can be read, like a file on disk, without touching one.
QString fileWithBytes(const std::uint8_t *data, std::size_t size);

// A broken promise of the code under test: the input is kept as a crash by libFuzzer.
[[noreturn]] void fail(const char *what, const QString &detail);

inline void check(bool condition, const char *what, const QString &detail = QString())
{
    if (!condition)
        fail(what, detail);
}

} // namespace Fuzz
