// A small tmpfs mounted over a test's directory while the object lives: a file system of its
// own beside the test's tree, which runs out of room or of inodes for real; a small ext4 the
// same way; and the filler that takes the last room.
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

// A small ext4 file system in an image of its own, loop-mounted over a test's directory while
// the object lives: a second file system on a disk, with ext4's own ways (inode numbers handed
// out again, a limit of links per file).
class Ext4Mount
{
public:
    // An image of sizeMiB mebibytes beside dir, mounted at dir, made where need be. Needs root,
    // mkfs.ext4 and a loop device.
    Ext4Mount(const QString &dir, int sizeMiB);
    ~Ext4Mount();
    Ext4Mount(const Ext4Mount &) = delete;
    Ext4Mount &operator=(const Ext4Mount &) = delete;

    const QString &failure() const { return m_failure; }

private:
    QString m_dir;
    QString m_image;
    QString m_failure;
};

// Writes filler to path a page at a time until size bytes stand there or, with size -1, until
// the disk is full; false when the file cannot be made, or the disk fills up before size.
bool writeFiller(const QString &path, qint64 size = -1);

} // namespace zeltest
