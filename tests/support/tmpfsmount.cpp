// Mounting and unmounting a test's tmpfs with mount(8).

#include "tmpfsmount.h"

#include <QProcess>
#include <QStringList>

#include <unistd.h>

namespace zeltest {

TmpfsMount::TmpfsMount(const QString &dir, const QString &options)
{
    if (::geteuid() != 0) {
        m_failure = QStringLiteral("needs root to mount a tmpfs");
        return;
    }
    // mount's own message goes to the test's standard error.
    const int exitCode = QProcess::execute(QStringLiteral("mount"),
                                           {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                            QStringLiteral("-o"), options, QStringLiteral("tmpfs"), dir});
    if (exitCode != 0)
        m_failure = QStringLiteral("mount of a tmpfs at %1 failed (%2)").arg(dir, QString::number(exitCode));
    else
        m_dir = dir;
}

TmpfsMount::~TmpfsMount()
{
    // Lazily: a process the test started may still hold a file there.
    if (!m_dir.isEmpty())
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
}

} // namespace zeltest
