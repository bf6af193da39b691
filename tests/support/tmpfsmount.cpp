// Mounting and unmounting a test's tmpfs with mount(8), and filling it.

#include "tmpfsmount.h"

#include "programs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace zeltest {

TmpfsMount::TmpfsMount(const QString &dir, const QString &options)
{
    if (::geteuid() != 0) {
        m_failure = QStringLiteral("needs root to mount a small tmpfs");
        return;
    }
    QDir().mkpath(dir);
    const QString error =
        runProgram(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                             QStringLiteral("-o"), options, QStringLiteral("tmpfs"), dir});
    if (!error.isEmpty())
        m_failure = QStringLiteral("mounting a small tmpfs at %1 was refused: %2").arg(dir, error);
    else
        m_dir = dir;
}

TmpfsMount::~TmpfsMount()
{
    if (m_dir.isEmpty())
        return;
    const QString error = runProgram(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
}

bool writeFiller(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    for (qint64 written = 0; size < 0 || written < size; written += block.size()) {
        if (file.write(block) != block.size())
            return size < 0;
    }
    return true;
}

} // namespace zeltest
