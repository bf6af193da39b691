// Runs one safe-replacement operation and prints its outcome, so that a test can run it
// as another user:
//   safereplace_helper backupToTemp <backupPath> <file>
//   safereplace_helper copyOverWithBackup <keepBackup 0|1> <backupPath> <source> <target>
// prints "result=<0|1>" and "backupPath=<text>" on two lines; exit code 2 on bad usage.

#include "safereplace.h"
#include "translation.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace {
QString argument(const char *text)
{
    return QString::fromLocal8Bit(text);
}

int print(bool result, const QString &backupPath)
{
    std::printf("result=%d\nbackupPath=%s\n", result ? 1 : 0, backupPath.toLocal8Bit().constData());
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "backupToTemp") == 0) {
        QString backupPath = argument(argv[2]);
        const bool result = backupToTemp(backupPath, argument(argv[3]));
        return print(result, backupPath);
    }
    if (argc == 6 && std::strcmp(argv[1], "copyOverWithBackup") == 0) {
        QString backupPath = argument(argv[3]);
        const bool keepBackup = std::strcmp(argv[2], "1") == 0;
        const bool result = copyOverWithBackup(keepBackup, backupPath, argument(argv[4]), argument(argv[5]));
        return print(result, backupPath);
    }
    std::fprintf(stderr, "usage: %s backupToTemp|copyOverWithBackup ...\n", argv[0]);
    return 2;
}
