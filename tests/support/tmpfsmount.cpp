// Mounting and unmounting a test's tmpfs or ext4 image with mount(8), and filling it.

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

Ext4Mount::Ext4Mount(const QString &dir, int sizeMiB)
{
    if (::geteuid() != 0) {
        m_failure = QStringLiteral("needs root to mount an ext4 image");
        return;
    }
    QDir().mkpath(dir);
    m_image = dir + QStringLiteral(".img");
    QFile image(m_image);
    if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(sizeMiB) << 20)) {
        m_failure = QStringLiteral("cannot make the image %1").arg(m_image);
        return;
    }
    image.close();
    QString error =
        runProgram(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), m_image});
    if (error.isEmpty())
        error =
            runProgram(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), m_image, dir});
    if (!error.isEmpty())
        m_failure = QStringLiteral("an ext4 image at %1 cannot be had here: %2").arg(dir, error);
    else
        m_dir = dir;
}

Ext4Mount::~Ext4Mount()
{
    if (!m_dir.isEmpty()) {
        const QString error = runProgram(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
    }
    if (!m_image.isEmpty())
        QFile::remove(m_image);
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
