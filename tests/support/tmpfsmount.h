// A small tmpfs mounted over a test's directory while the object lives: a file system of its
// own beside the test's tree, so that what a plug-in puts there is a copy, never a second name,
// and that runs out of room or of inodes for real; and the filler that takes its last room.
#pragma once

#include <QString>

namespace zeltest {

class TmpfsMount
{
public:
    // Mounts a tmpfs with the mount options ("size=1m", "nr_inodes=40") at dir, made where need
    // be. Needs root.
    TmpfsMount(const QString &dir, const QString &options);
    // Lazily: a process the test started may still hold a file there.
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    // Why it is not mounted, for the test to skip with; empty when it is.
    const QString &failure() const { return m_failure; }

private:
    QString m_dir;
    QString m_failure;
};

// Writes filler to path a page at a time until size bytes stand there or, with size -1, until
// the disk is full; false when the file cannot be made, or the disk fills up before size.
bool writeFiller(const QString &path, qint64 size = -1);

} // namespace zeltest
