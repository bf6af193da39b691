// The shared part of the fuzz targets; Linux only, as is the fuzz build.

#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QString privateRoot;
int memoryFile = -1;

void removePrivateFolders()
{
    if (!privateRoot.isEmpty())
        QDir(privateRoot).removeRecursively();
}

} // namespace

namespace Fuzz {

void startApplication(int *argc, char ***argv)
{
    // Owned by the process and never destroyed: libFuzzer leaves through exit(), when Qt's own
    // global objects may already be gone, and destroying the application then crashes.
    static QCoreApplication *const application = new QCoreApplication(*argc, *argv);
    Q_UNUSED(application);
}

void usePrivateFolders()
{
    char pattern[] = "/tmp/zel-fuzz.XXXXXX";
    if (!mkdtemp(pattern))
        fail("mkdtemp", QString::fromLocal8Bit(std::strerror(errno)));
    privateRoot = QString::fromLocal8Bit(pattern);
    std::atexit(removePrivateFolders);
    const struct
    {
        const char *variable;
        const char *folder;
    } folders[] = {{"HOME", "/home"},
                   {"XDG_CONFIG_HOME", "/config"},
                   {"XDG_DATA_HOME", "/data"},
                   {"XDG_CONFIG_DIRS", "/etc"},
                   {"XDG_DATA_DIRS", "/share"}};
    for (const auto &f : folders)
        qputenv(f.variable, QFile::encodeName(privateRoot + QLatin1String(f.folder)));
}

QString fileWithBytes(const std::uint8_t *data, std::size_t size)
{
    if (memoryFile < 0) {
        memoryFile = memfd_create("zel-fuzz-input", MFD_CLOEXEC);
        if (memoryFile < 0)
            fail("memfd_create", QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (ftruncate(memoryFile, 0) != 0)
        fail("ftruncate", QString::fromLocal8Bit(std::strerror(errno)));
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = pwrite(memoryFile, data + written, size - written, off_t(written));
        if (n <= 0)
            fail("pwrite", QString::fromLocal8Bit(std::strerror(errno)));
        written += std::size_t(n);
    }
    return QStringLiteral("/proc/self/fd/%1").arg(memoryFile);
}

void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fuzz check failed: %s: %s\n", what, qPrintable(detail));
    std::abort();
}

} // namespace Fuzz
