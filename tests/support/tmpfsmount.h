// A tmpfs mounted over a test's directory while the object lives: a file system of its own
// beside the test's tree, so that what a plug-in puts there is a copy, never a second name.
#pragma once

#include <QString>

namespace zeltest {

class TmpfsMount
{
public:
    // Mounts a tmpfs with the mount options ("size=1m") at dir, which must exist. Needs root.
    TmpfsMount(const QString &dir, const QString &options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    // Why it is not mounted; empty when it is.
    const QString &failure() const { return m_failure; }

private:
    QString m_dir;
    QString m_failure;
};

} // namespace zeltest
