// The file layer on POSIX (Linux): every operation on a directory descriptor with *at calls,
// new files as O_TMPFILE made visible with linkat or renameat, metadata set on descriptors.

#include "fileops.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Platform {

namespace {

// Backups in the temporary directory; new contents beside their place, hidden until renamed.
constexpr char backupTemplate[] = "XXXXXXXXXX.Tmp";
constexpr char besideTemplate[] = ".zel-XXXXXXXXXX.part";

FileError lastError()
{
    return FileError::ofErrno(errno);
}

// An errno, or one of this layer's own codes (negative).
bool fail(FileError &error, int code)
{
    error = code < 0 ? FileError::own(code) : FileError::ofErrno(code);
    return false;
}

bool failWithErrno(FileError &error)
{
    error = lastError();
    return false;
}

std::int64_t nanoseconds(const timespec &time)
{
    return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

timespec timespecOf(std::int64_t ns)
{
    timespec time{};
    time.tv_sec = time_t(ns / 1000000000);
    time.tv_nsec = long(ns % 1000000000);
    if (time.tv_nsec < 0) {
        time.tv_nsec += 1000000000;
        time.tv_sec -= 1;
    }
    return time;
}

EntryType typeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryType::File;
    if (S_ISDIR(mode))
        return EntryType::Directory;
    if (S_ISLNK(mode))
        return EntryType::SymbolicLink;
    return EntryType::Other;
}

// What fstatat tells, with the birth time where the file system keeps one, which tells a file from
// a later one that got the same inode number.
struct Stat : stat
{
    std::uint64_t birth = 0;
};

void fromStatx(const struct statx &x, Stat &st)
{
    static_cast<struct stat &>(st) = {};
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = ino_t(x.stx_ino);
    st.st_mode = mode_t(x.stx_mode);
    st.st_nlink = nlink_t(x.stx_nlink);
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st.st_size = off_t(x.stx_size);
    st.st_blksize = blksize_t(x.stx_blksize);
    st.st_blocks = blkcnt_t(x.stx_blocks);
    st.st_atim = timespec{time_t(x.stx_atime.tv_sec), long(x.stx_atime.tv_nsec)};
    st.st_mtim = timespec{time_t(x.stx_mtime.tv_sec), long(x.stx_mtime.tv_nsec)};
    st.st_ctim = timespec{time_t(x.stx_ctime.tv_sec), long(x.stx_ctime.tv_nsec)};
    st.birth = (x.stx_mask & STATX_BTIME)
                   ? std::uint64_t(x.stx_btime.tv_sec) * 1000000000u + x.stx_btime.tv_nsec
                   : 0;
}

// fstatat with the birth time; 0 or -1 with errno as fstatat.
int statAt(int dirFd, const char *name, Stat *st, int flags)
{
    static std::atomic<bool> statxWorks{true};
    if (statxWorks.load(std::memory_order_relaxed)) {
        struct statx x = {};
        if (statx(dirFd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &x) == 0) {
            fromStatx(x, *st);
            return 0;
        }
        if (errno != ENOSYS)
            return -1;
        // A kernel or sandbox without statx: no birth times.
        statxWorks.store(false, std::memory_order_relaxed);
    }
    st->birth = 0;
    return fstatat(dirFd, name, st, flags);
}

// fstat with the birth time.
int statFd(int fd, Stat *st)
{
    return statAt(fd, "", st, AT_EMPTY_PATH);
}

FileId idOf(const Stat &st)
{
    return FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), st.birth};
}

EntryInfo infoOf(const Stat &st)
{
    EntryInfo info;
    info.type = typeOf(st.st_mode);
    info.id = idOf(st);
    info.size = std::uint64_t(st.st_size);
    info.links = std::uint32_t(st.st_nlink);
    info.meta.mode = std::uint32_t(st.st_mode & 07777);
    info.meta.owner = st.st_uid;
    info.meta.group = st.st_gid;
    info.meta.accessTime = nanoseconds(st.st_atim);
    info.meta.modificationTime = nanoseconds(st.st_mtim);
    return info;
}

// Closes a descriptor when it goes out of scope.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// open(2) for a path of any length: one longer than the system takes at once (PATH_MAX, which a
// tree copied level by level can pass) is opened a part at a time, each part below the last,
// following links on the way as a single call would.
int openPath(const std::string &path, int flags)
{
    if (path.size() < std::size_t(PATH_MAX))
        return ::open(path.c_str(), flags, 0);
    // The longest start of path that ends before a slash and fits, then the rest the same way.
    Fd current;
    std::size_t start = 0;
    while (path.size() - start >= std::size_t(PATH_MAX)) {
        const std::size_t slash = path.rfind('/', start + std::size_t(PATH_MAX) - 1);
        if (slash == std::string::npos || slash <= start) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string part = path.substr(start, slash - start);
        const int fd = current.get() < 0
                           ? ::open(part.empty() ? "/" : part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        current = Fd(fd);
        start = slash + 1;
    }
    return openat(current.get(), path.c_str() + start, flags, 0);
}

// How much new data is written before its way to the disk is started.
constexpr off_t writebackChunk = off_t(8) << 20;

// Starts writing what was copied to the disk, without waiting, so that the flush at the end of a
// pass finds little left to do and a large file's writing overlaps its copying. No flush: nothing
// is promised on disk by this.
class Writeback
{
public:
    explicit Writeback(int fd) : m_fd(fd) {}
    void add(ssize_t n)
    {
        m_copied += n;
        if (m_copied - m_started >= writebackChunk)
            start();
    }
    void finish()
    {
        if (m_copied > m_started)
            start();
    }

private:
    void start()
    {
        sync_file_range(m_fd, m_started, m_copied - m_started, SYNC_FILE_RANGE_WRITE);
        m_started = m_copied;
    }
    int m_fd;
    off_t m_copied = 0;
    off_t m_started = 0;
};

// What copying in the kernel came to.
enum class KernelCopy { Done, Refused, Failed };

// Copies with one of the kernel's ways (step, a chunk a call) up to the end of the source;
// Refused when the kernel refuses that way for these files (errno one of refused), so that the
// next way goes on from where it stopped.
template <typename Step>
KernelCopy copyInKernel(Step step, std::initializer_list<int> refused, Writeback &writeback, FileError &error)
{
    for (;;) {
        const ssize_t n = step();
        if (n > 0) {
            writeback.add(n);
            continue;
        }
        if (n == 0) {
            writeback.finish();
            return KernelCopy::Done;
        }
        if (errno == EINTR)
            continue;
        if (std::find(refused.begin(), refused.end(), errno) != refused.end())
            return KernelCopy::Refused;
        failWithErrno(error);
        return KernelCopy::Failed;
    }
}

// Copies all of from into the new file to, from from's current offset: in the kernel where it
// can, else through a buffer.
bool copyData(int from, int to, FileError &error)
{
    Writeback writeback(to);
    constexpr std::size_t chunk = std::size_t(writebackChunk);
    KernelCopy copied = copyInKernel([&] { return copy_file_range(from, nullptr, to, nullptr, chunk, 0); },
                                     {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EPERM}, writeback, error);
    if (copied == KernelCopy::Refused)
        copied = copyInKernel([&] { return sendfile(to, from, nullptr, chunk); }, {EINVAL, ENOSYS}, writeback,
                              error);
    if (copied != KernelCopy::Refused)
        return copied == KernelCopy::Done;
    for (;;) {
        static thread_local char buffer[1 << 16];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) {
            writeback.finish();
            return true;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failWithErrno(error);
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(to, buffer + done, std::size_t(n - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return failWithErrno(error);
            }
            done += written;
        }
        writeback.add(n);
    }
}

// Opens a regular file for reading without blocking on a FIFO or a device, and refuses
// anything else.
int openRegularFile(int dirFd, const char *name, int flags, Stat &st, FileError &error)
{
    const int openFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags;
    Fd fd(dirFd == AT_FDCWD ? openPath(name, openFlags) : openat(dirFd, name, openFlags));
    if (fd.get() < 0) {
        failWithErrno(error);
        return -1;
    }
    if (statFd(fd.get(), &st) != 0) {
        failWithErrno(error);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(error, FileErrorCode::NotRegularFile);
        return -1;
    }
    return fd.release();
}

// Owner and group where this process may set them (root, or its own file and group), then the
// mode, which a change of owner would clear the setuid bit of, then the times.
bool applyMetaToFd(int fd, const FileMeta &meta, bool withTimes, FileError &error)
{
    if (fchown(fd, meta.owner, meta.group) != 0 && errno != EPERM)
        return failWithErrno(error);
    if (fchmod(fd, mode_t(meta.mode)) != 0)
        return failWithErrno(error);
    if (withTimes) {
        const timespec times[2] = {timespecOf(meta.accessTime), timespecOf(meta.modificationTime)};
        if (futimens(fd, times) != 0)
            return failWithErrno(error);
    }
    return true;
}

bool applyMetaToLink(int dirFd, const char *name, const FileMeta &meta, FileError &error)
{
    if (fchownat(dirFd, name, meta.owner, meta.group, AT_SYMLINK_NOFOLLOW) != 0 && errno != EPERM)
        return failWithErrno(error);
    const timespec times[2] = {timespecOf(meta.accessTime), timespecOf(meta.modificationTime)};
    if (utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) != 0)
        return failWithErrno(error);
    return true;
}

// A new file in dirFd: unnamed where the file system allows it, else under a generated hidden
// name. tempName is empty for an unnamed one.
int createNewFile(int dirFd, NativeString &tempName, const HiddenNameNotice *notice, FileError &error)
{
    tempName.clear();
    const int fd = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        failWithErrno(error);
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        NativeString name = generatedName(besideTemplate);
        if (notice && !(*notice)(name, FileId{})) {
            fail(error, EIO);
            return -1;
        }
        const int named = openat(dirFd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (named >= 0) {
            tempName = std::move(name);
            return named;
        }
        if (errno != EEXIST) {
            failWithErrno(error);
            return -1;
        }
    }
    fail(error, EEXIST);
    return -1;
}

// Gives the unnamed file fd the name in dirFd; fails when the name is taken.
bool linkUnnamed(int fd, int dirFd, const char *name, FileError &error)
{
    // Linking the descriptor itself saves looking up a path in /proc for every file, but only a
    // process that may open any file by handle may do it (on older kernels); once refused, the
    // path it is from then on.
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return failWithErrno(error);
        byDescriptor.store(false, std::memory_order_relaxed);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), dirFd, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
    return failWithErrno(error);
}

bool renameNoReplace(int fromDir, const char *from, int toDir, const char *to, FileError &error)
{
    if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return failWithErrno(error);
    // A file system without RENAME_NOREPLACE: a second name, then the first one goes.
    if (linkat(fromDir, from, toDir, to, 0) != 0)
        return failWithErrno(error);
    unlinkat(fromDir, from, 0);
    return true;
}

int openDirectoryBelow(int parentFd, const char *relative, bool followLinks)
{
    if (!followLinks) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        const long fd = syscall(SYS_openat2, parentFd, relative, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS)
            return int(fd);
        // An older kernel: one level at a time, none of them a link.
        int current = fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
        std::string rest = relative;
        while (current >= 0 && !rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string level = rest.substr(0, slash);
            rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
            if (level.empty())
                continue;
            const int next = openat(current, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int saved = errno;
            ::close(current);
            errno = saved;
            current = next;
        }
        return current;
    }
    return openat(parentFd, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The name of the user uid, or its number where the system knows no name for it.
std::string userName(uid_t uid)
{
    std::vector<char> buffer(4096);
    passwd entry = {};
    passwd *found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found ? std::string(found->pw_name) : std::to_string(uid);
}

// Whether a link (link: what stat says of the link itself) in the directory dirFd can be trusted:
// nobody but root and the user this process runs as can have put it there or can swap it. That
// is, the link is root's or the directory owner's, the directory is root's or this user's, and
// nobody else may write it (neither its group nor others; an ACL that grants a named user writing
// shows in the group bits). The kernel's fs.protected_symlinks asks the like of sticky
// world-writable directories only, and only when it is set; this asks it of every directory.
bool isTrustedLink(int dirFd, const struct stat &link, bool &trusted, FileError &error)
{
    struct stat dir = {};
    if (fstat(dirFd, &dir) != 0)
        return failWithErrno(error);
    const bool trustedLink = link.st_uid == 0 || link.st_uid == dir.st_uid;
    const bool trustedDirectory =
        (dir.st_uid == 0 || dir.st_uid == geteuid()) && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    trusted = trustedLink && trustedDirectory;
    return true;
}

// As many links as the kernel follows on one path before it says ELOOP.
constexpr int maxLinksFollowed = 40;

// The exact text of the symbolic link name in dirFd.
bool readLinkText(int dirFd, const char *name, NativeString &target, FileError &error)
{
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = readlinkat(dirFd, name, text.data(), text.size());
        if (n < 0)
            return failWithErrno(error);
        if (std::size_t(n) < text.size()) {
            text.resize(std::size_t(n));
            target = std::move(text);
            return true;
        }
        text.resize(text.size() * 2);
    }
}

// A walk down a path one directory at a time, each held by its descriptor, that follows only
// trusted links and walks their texts by the same rule.
class TrustedWalk
{
public:
    TrustedWalk(RefusedLink &refused, FileError &error) : m_refused(refused), m_error(error) {}

    // The directory that relative names from the directory from (which the walk takes over);
    // shown is the path that from is reached by, for naming a refused link. -1 on failure.
    int walk(int from, const std::string &relative, std::string shown)
    {
        Fd current(from);
        if (current.get() < 0)
            return failed(errno);
        std::size_t begin = 0;
        while (begin <= relative.size()) {
            const std::size_t slash = std::min(relative.find('/', begin), relative.size());
            const std::string name = relative.substr(begin, slash - begin);
            begin = slash + 1;
            if (name.empty() || name == ".")
                continue;
            shown = joinedPath(shown, name);
            current.reset(step(current.get(), name, shown));
            if (current.get() < 0)
                return -1;
        }
        return current.release();
    }

private:
    static std::string joinedPath(const std::string &path, const std::string &name)
    {
        if (path.empty())
            return name;
        return path.back() == '/' ? path + name : path + '/' + name;
    }

    static std::string parentPath(const std::string &path)
    {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return std::string();
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    }

    int failed(int code)
    {
        fail(m_error, code);
        return -1;
    }

    // The directory name in dirFd, where shown is the path that reaches name.
    int step(int dirFd, const std::string &name, const std::string &shown)
    {
        // O_NOFOLLOW stops at a link that name is; ".." is never one.
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        const int refusal = errno;
        if (refusal != ELOOP && refusal != ENOTDIR)
            return failed(refusal);
        // The link itself, held: its owner and its text are then of one and the same link.
        Fd held(openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat link = {};
        if (held.get() < 0 || fstat(held.get(), &link) != 0 || !S_ISLNK(link.st_mode))
            return failed(refusal);
        bool trusted = false;
        if (!isTrustedLink(dirFd, link, trusted, m_error))
            return -1;
        if (!trusted) {
            m_refused = RefusedLink{shown, userName(link.st_uid)};
            return failed(FileErrorCode::UntrustedLink);
        }
        if (++m_followed > maxLinksFollowed)
            return failed(ELOOP);
        NativeString text;
        if (!readLinkText(held.get(), "", text, m_error))
            return -1;
        if (!text.empty() && text.front() == '/')
            return walk(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), text, "/");
        return walk(fcntl(dirFd, F_DUPFD_CLOEXEC, 0), text, parentPath(shown));
    }

    RefusedLink &m_refused;
    FileError &m_error;
    int m_followed = 0;
};

} // namespace

std::string describeFileError(FileError error)
{
    if (const char *own = ownFileErrorText(error))
        return own;
    return std::strerror(error.code);
}

bool FileError::notFound() const
{
    // A file where a directory on the way used to be: that directory is missing as well.
    return numbering == Numbering::Errno && (code == ENOENT || code == ENOTDIR);
}

bool FileError::alreadyExists() const
{
    return numbering == Numbering::Errno && code == EEXIST;
}

bool FileError::accessDenied() const
{
    return numbering == Numbering::Errno && (code == EACCES || code == EPERM);
}

bool FileError::inUse() const
{
    return numbering == Numbering::Errno && (code == ETXTBSY || code == EBUSY);
}

NativeString generatedName(const NativeString &nameTemplate)
{
    static const char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof characters - 2);
    NativeString name = nameTemplate;
    const std::size_t end = name.rfind('X');
    if (end == NativeString::npos)
        return name;
    std::size_t begin = end;
    while (begin > 0 && name[begin - 1] == 'X')
        --begin;
    for (std::size_t i = begin; i <= end; ++i)
        name[i] = characters[pick(generator)];
    return name;
}

// ---- Directory ---------------------------------------------------------------------------

Directory::~Directory()
{
    close();
}

Directory::Directory(Directory &&other) noexcept : m_fd(other.m_fd), m_id(other.m_id)
{
    other.m_fd = -1;
    other.m_id = FileId{};
}

Directory &Directory::operator=(Directory &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_id = other.m_id;
        other.m_fd = -1;
        other.m_id = FileId{};
    }
    return *this;
}

void Directory::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_id = FileId{};
}

bool Directory::isOpen() const
{
    return m_fd >= 0;
}

bool Directory::open(const NativeString &path, FileError &error)
{
    close();
    Fd fd(openPath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Stat st;
    if (fd.get() < 0 || statFd(fd.get(), &st) != 0)
        return failWithErrno(error);
    m_fd = fd.release();
    m_id = idOf(st);
    return true;
}

bool Directory::adopt(int descriptor, FileError &error)
{
    close();
    Fd fd(descriptor);
    Stat st;
    if (fd.get() < 0 || statFd(fd.get(), &st) != 0)
        return failWithErrno(error);
    if (!S_ISDIR(st.st_mode))
        return fail(error, ENOTDIR);
    m_fd = fd.release();
    m_id = idOf(st);
    return true;
}

bool Directory::openBelow(const Directory &parent, const NativeString &relative, bool followLinks,
                          FileError &error)
{
    Fd fd(openDirectoryBelow(parent.m_fd, relative.c_str(), followLinks));
    Stat st;
    if (fd.get() < 0 || statFd(fd.get(), &st) != 0)
        return failWithErrno(error);
    close();
    m_fd = fd.release();
    m_id = idOf(st);
    return true;
}

bool Directory::openBelowTrusted(const Directory &parent, const NativeString &relative, RefusedLink &refused,
                                 FileError &error)
{
    // Most paths hold no link: the kernel walks those at once, and only a failure, a link on the
    // way among them, takes the walk one name at a time.
    Fd fd(openDirectoryBelow(parent.m_fd, relative.empty() ? "." : relative.c_str(), false));
    if (fd.get() < 0) {
        TrustedWalk walk(refused, error);
        fd.reset(walk.walk(fcntl(parent.m_fd, F_DUPFD_CLOEXEC, 0), relative, std::string()));
        if (fd.get() < 0)
            return false;
    }
    Stat st;
    if (statFd(fd.get(), &st) != 0)
        return failWithErrno(error);
    close();
    m_fd = fd.release();
    m_id = idOf(st);
    return true;
}

// ---- Entries -----------------------------------------------------------------------------

bool entryInfo(const Directory &dir, const NativeString &name, bool followLink, EntryInfo &info,
               FileError &error)
{
    Stat st;
    if (statAt(dir.descriptor(), name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            info = EntryInfo{};
            return true;
        }
        return failWithErrno(error);
    }
    info = infoOf(st);
    return true;
}

bool listDirectory(const Directory &dir, std::vector<ListedEntry> &entries, FileError &error)
{
    entries.clear();
    Fd fd(openat(dir.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *stream = fd.get() >= 0 ? fdopendir(fd.get()) : nullptr;
    if (!stream)
        return failWithErrno(error);
    fd.release();
    errno = 0;
    while (const dirent *entry = readdir(stream)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        ListedEntry listed;
        listed.name = name;
        listed.hidden = name[0] == '.';
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            Stat st;
            if (statAt(dirfd(stream), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISLNK(st.st_mode)   ? DT_LNK
                       : S_ISDIR(st.st_mode) ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                                             : DT_FIFO;
        }
        if (type == DT_LNK || type == DT_DIR) {
            listed.isLink = type == DT_LNK;
            Stat st;
            const bool reached = statAt(dirfd(stream), name, &st, 0) == 0;
            listed.type = reached ? typeOf(st.st_mode) : EntryType::Missing;
            if (reached && S_ISDIR(st.st_mode))
                listed.id = idOf(st);
        } else {
            listed.type = type == DT_REG ? EntryType::File : EntryType::Other;
        }
        entries.push_back(std::move(listed));
        errno = 0;
    }
    const int readError = errno;
    closedir(stream);
    if (readError)
        return fail(error, readError);
    return true;
}

bool makeDirectory(const Directory &parent, const NativeString &name, FileId &id, FileError &error)
{
    if (mkdirat(parent.descriptor(), name.c_str(), 0777) != 0)
        return failWithErrno(error);
    Stat st;
    if (statAt(parent.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failWithErrno(error);
    id = idOf(st);
    return true;
}

// The descriptors of removed files, closed by worker threads: the last close of a removed file
// frees its blocks, which is where removing takes its time.
struct RemovalBatch::State
{
    std::mutex mutex;
    std::condition_variable queued;
    std::vector<int> descriptors;
    bool stopping = false;
    std::vector<std::thread> threads;

    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            queued.wait(lock, [this] { return stopping || !descriptors.empty(); });
            if (descriptors.empty())
                return;
            const int fd = descriptors.back();
            descriptors.pop_back();
            lock.unlock();
            ::close(fd);
            lock.lock();
        }
    }

    // Hands fd over; false when too many wait already (the caller closes it). Threads start as
    // they are needed, so that a batch of one removal costs little.
    bool hand(int fd)
    {
        {
            const std::lock_guard lock(mutex);
            if (threads.size() < std::size_t(RemovalWorkers) && descriptors.size() >= threads.size()) {
                try {
                    threads.emplace_back(&State::work, this);
                } catch (const std::system_error &) {
                    // No more threads to be had: the ones running will do.
                }
            }
            if (threads.empty() || descriptors.size() >= RemovalBacklog)
                return false;
            descriptors.push_back(fd);
        }
        queued.notify_one();
        return true;
    }
};

RemovalBatch::RemovalBatch() : m_state(std::make_unique<State>()) {}

RemovalBatch::~RemovalBatch()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->queued.notify_all();
    for (std::thread &thread : m_state->threads)
        thread.join();
}

bool removeFile(const Directory &dir, const NativeString &name, const FileId &expected, FileError &error,
                RemovalBatch *batch)
{
    // In a batch the file is opened, not only looked at, so that it outlives its name until the
    // batch lets it go.
    Fd fd(batch ? openat(dir.descriptor(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
    Stat st;
    const bool looked = batch ? fd.get() >= 0 && statFd(fd.get(), &st) == 0
                              : statAt(dir.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!looked)
        return failWithErrno(error);
    if (S_ISDIR(st.st_mode) || (expected.isValid() && idOf(st) != expected))
        return fail(error, FileErrorCode::Changed);
    if (unlinkat(dir.descriptor(), name.c_str(), 0) != 0)
        return failWithErrno(error);
    if (batch && batch->state()->hand(fd.get()))
        fd.release();
    return true;
}

bool removeDirectory(const Directory &dir, const NativeString &name, const FileId &expected, FileError &error)
{
    Stat st;
    if (statAt(dir.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failWithErrno(error);
    if (!S_ISDIR(st.st_mode) || (expected.isValid() && idOf(st) != expected))
        return fail(error, FileErrorCode::Changed);
    if (unlinkat(dir.descriptor(), name.c_str(), AT_REMOVEDIR) != 0)
        return failWithErrno(error);
    return true;
}

bool removeEntry(const Directory &dir, const NativeString &name, FileError &error)
{
    if (unlinkat(dir.descriptor(), name.c_str(), 0) != 0)
        return failWithErrno(error);
    return true;
}

bool renameEntry(const Directory &fromDir, const NativeString &from, const Directory &toDir,
                 const NativeString &to, bool replace, FileError &error)
{
    if (!replace)
        return renameNoReplace(fromDir.descriptor(), from.c_str(), toDir.descriptor(), to.c_str(), error);
    Stat st;
    // rename would put a directory over an empty directory; only files and links are replaced.
    if (statAt(toDir.descriptor(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return fail(error, EISDIR);
    if (renameat(fromDir.descriptor(), from.c_str(), toDir.descriptor(), to.c_str()) != 0)
        return failWithErrno(error);
    return true;
}

bool createSymbolicLink(const Directory &dir, const NativeString &name, const NativeString &target,
                        FileError &error)
{
    if (symlinkat(target.c_str(), dir.descriptor(), name.c_str()) != 0)
        return failWithErrno(error);
    return true;
}

bool readSymbolicLink(const Directory &dir, const NativeString &name, NativeString &target, FileError &error)
{
    return readLinkText(dir.descriptor(), name.c_str(), target, error);
}

// ---- PreparedFile ------------------------------------------------------------------------

PreparedFile::~PreparedFile()
{
    discard();
}

PreparedFile::PreparedFile(PreparedFile &&other) noexcept
    : m_target(other.m_target), m_id(other.m_id), m_notice(other.m_notice), m_fd(other.m_fd),
      m_tempName(std::move(other.m_tempName))
{
    other.m_fd = -1;
    other.m_tempName.clear();
    other.m_target = nullptr;
}

PreparedFile &PreparedFile::operator=(PreparedFile &&other) noexcept
{
    if (this != &other) {
        discard();
        m_target = other.m_target;
        m_id = other.m_id;
        m_notice = other.m_notice;
        m_fd = other.m_fd;
        m_tempName = std::move(other.m_tempName);
        other.m_fd = -1;
        other.m_tempName.clear();
        other.m_target = nullptr;
    }
    return *this;
}

void PreparedFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_tempName.empty() && m_target)
        unlinkat(m_target->descriptor(), m_tempName.c_str(), 0);
    m_fd = -1;
    m_tempName.clear();
    m_target = nullptr;
    m_id = FileId{};
}

bool PreparedFile::isPrepared() const
{
    return m_fd >= 0;
}

namespace {
// Fills a new file in target from source, giving it meta; the file's descriptor and temporary
// name are handed back, the file removed again on failure.
int fillNewFile(int sourceFd, const Directory &target, const FileMeta &meta, bool exact,
                const HiddenNameNotice *notice, NativeString &tempName, Stat &created, FileError &error)
{
    Fd fd(createNewFile(target.descriptor(), tempName, notice, error));
    if (fd.get() < 0)
        return -1;
    bool done = copyData(sourceFd, fd.get(), error);
    if (done) {
        if (exact) {
            done = applyMetaToFd(fd.get(), meta, true, error);
        } else {
            const timespec times[2] = {{0, UTIME_OMIT}, timespecOf(meta.modificationTime)};
            done = fchmod(fd.get(), mode_t(meta.mode & 0777)) == 0 && futimens(fd.get(), times) == 0;
            if (!done)
                error = lastError();
        }
    }
    if (done && statFd(fd.get(), &created) != 0) {
        error = lastError();
        done = false;
    }
    if (!done) {
        if (!tempName.empty())
            unlinkat(target.descriptor(), tempName.c_str(), 0);
        tempName.clear();
        return -1;
    }
    return fd.release();
}
} // namespace

bool PreparedFile::prepare(const NativeString &sourcePath, const Directory &target, FileError &error)
{
    discard();
    Stat st;
    Fd source(openRegularFile(AT_FDCWD, sourcePath.c_str(), 0, st, error));
    if (source.get() < 0)
        return false;
    Stat created;
    m_fd = fillNewFile(source.get(), target, infoOf(st).meta, false, m_notice, m_tempName, created, error);
    if (m_fd < 0)
        return false;
    m_target = &target;
    m_id = idOf(created);
    return true;
}

bool PreparedFile::prepareExactCopy(const Directory &dir, const NativeString &name, const Directory &target,
                                    FileError &error)
{
    discard();
    Stat st;
    Fd source(openRegularFile(dir.descriptor(), name.c_str(), O_NOFOLLOW, st, error));
    if (source.get() < 0)
        return false;
    Stat created;
    m_fd = fillNewFile(source.get(), target, infoOf(st).meta, true, m_notice, m_tempName, created, error);
    if (m_fd < 0)
        return false;
    m_target = &target;
    m_id = idOf(created);
    return true;
}

bool PreparedFile::syncData(FileError &error)
{
    if (m_fd < 0)
        return fail(error, EBADF);
    if (fdatasync(m_fd) != 0)
        return failWithErrno(error);
    return true;
}

bool PreparedFile::link(const NativeString &name, FileError &error)
{
    if (m_fd < 0 || !m_target)
        return fail(error, EBADF);
    const int dirFd = m_target->descriptor();
    const bool linked = m_tempName.empty()
                            ? linkUnnamed(m_fd, dirFd, name.c_str(), error)
                            : renameNoReplace(dirFd, m_tempName.c_str(), dirFd, name.c_str(), error);
    if (!linked)
        return false;
    m_tempName.clear();
    ::close(m_fd);
    m_fd = -1;
    m_target = nullptr;
    return true;
}

bool PreparedFile::replace(const NativeString &name, FileError &error)
{
    if (m_fd < 0 || !m_target)
        return fail(error, EBADF);
    const int dirFd = m_target->descriptor();
    if (m_tempName.empty()) {
        // An unnamed file cannot be renamed: it gets a hidden name first, beside its place.
        for (int attempt = 0;; ++attempt) {
            NativeString tempName = generatedName(besideTemplate);
            if (m_notice && !(*m_notice)(tempName, m_id))
                return fail(error, EIO);
            if (linkUnnamed(m_fd, dirFd, tempName.c_str(), error)) {
                m_tempName = std::move(tempName);
                break;
            }
            if (error.code != EEXIST || attempt > 100)
                return false;
        }
    } else if (m_notice && !(*m_notice)(m_tempName, m_id)) {
        return fail(error, EIO);
    }
    if (!renameEntry(*m_target, m_tempName, *m_target, name, true, error))
        return false;
    m_tempName.clear();
    ::close(m_fd);
    m_fd = -1;
    m_target = nullptr;
    return true;
}

// ---- Backups -----------------------------------------------------------------------------

namespace {
// Runs make with fresh names from the template until one is free.
template <typename Make>
bool withFreshName(const char *nameTemplate, NativeString &name, FileError &error, Make make)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = generatedName(nameTemplate);
        if (make(name.c_str()))
            return true;
        if (errno != EEXIST)
            return failWithErrno(error);
    }
    return fail(error, EEXIST);
}

// With a name chosen beforehand, that name or nothing; else a fresh one.
template <typename Make>
bool withBackupName(const NativeString &wanted, NativeString &name, FileError &error, Make make)
{
    if (wanted.empty())
        return withFreshName(backupTemplate, name, error, make);
    name = wanted;
    return make(name.c_str()) || failWithErrno(error);
}
} // namespace

bool makeBackup(const Directory &dir, const NativeString &name, const Directory &temp, bool allowLink,
                Backup &backup, FileError &error)
{
    const NativeString wanted = backup.name;
    Stat st;
    if (statAt(dir.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failWithErrno(error);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return fail(error, FileErrorCode::NotRegularFile);

    const int dirFd = dir.descriptor();
    const int tempFd = temp.descriptor();
    if (allowLink && st.st_dev == dev_t(temp.device())) {
        NativeString linkName;
        if (withBackupName(wanted, linkName, error, [&](const char *candidate) {
                return linkat(dirFd, name.c_str(), tempFd, candidate, 0) == 0;
            })) {
            backup = Backup{std::move(linkName), idOf(st), true};
            return true;
        }
        // Not permitted (a file of another user where hard links are protected): a copy will do.
        if (error.code != EPERM && error.code != EMLINK && error.code != EXDEV)
            return false;
    }

    if (S_ISLNK(st.st_mode)) {
        NativeString text;
        if (!readSymbolicLink(dir, name, text, error))
            return false;
        NativeString linkName;
        if (!withBackupName(wanted, linkName, error, [&](const char *candidate) {
                return symlinkat(text.c_str(), tempFd, candidate) == 0;
            }))
            return false;
        Stat made;
        if (!applyMetaToLink(tempFd, linkName.c_str(), infoOf(st).meta, error) ||
            statAt(tempFd, linkName.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!error.code)
                error = lastError();
            unlinkat(tempFd, linkName.c_str(), 0);
            return false;
        }
        backup = Backup{std::move(linkName), idOf(made), false};
        return true;
    }

    Stat opened;
    Fd source(openRegularFile(dirFd, name.c_str(), O_NOFOLLOW, opened, error));
    if (source.get() < 0)
        return false;
    NativeString copyName;
    int copyFd = -1;
    if (!withBackupName(wanted, copyName, error, [&](const char *candidate) {
            copyFd = openat(tempFd, candidate, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            return copyFd >= 0;
        }))
        return false;
    Fd copy(copyFd);
    Stat made;
    if (!copyData(source.get(), copy.get(), error) ||
        !applyMetaToFd(copy.get(), infoOf(opened).meta, true, error) || statFd(copy.get(), &made) != 0) {
        if (!error.code)
            error = lastError();
        unlinkat(tempFd, copyName.c_str(), 0);
        return false;
    }
    backup = Backup{std::move(copyName), idOf(made), false};
    return true;
}

bool restoreBackup(const Directory &temp, const NativeString &backupName, const FileId &backupId,
                   const Directory &dir, const NativeString &name, FileError &error, RemovalBatch *batch,
                   const HiddenNameNotice *notice)
{
    Stat st;
    if (statAt(temp.descriptor(), backupName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failWithErrno(error);
    if (backupId.isValid() && idOf(st) != backupId)
        return fail(error, FileErrorCode::Changed);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return fail(error, FileErrorCode::NotRegularFile);

    if (st.st_dev == dev_t(dir.device())) {
        // rename(2) between two names of one file does nothing and leaves both: the file is in
        // place already, and only the backup's name has to go.
        // In a batch what stands there is held open, so that the batch lets it go once replaced.
        Fd replaced(batch ? openat(dir.descriptor(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
        Stat atName;
        const bool looked = replaced.get() >= 0
                                ? statFd(replaced.get(), &atName) == 0
                                : statAt(dir.descriptor(), name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0;
        if (looked && idOf(atName) == idOf(st)) {
            if (unlinkat(temp.descriptor(), backupName.c_str(), 0) != 0)
                return failWithErrno(error);
            return true;
        }
        if (renameEntry(temp, backupName, dir, name, true, error)) {
            if (replaced.get() >= 0 && batch->state()->hand(replaced.get()))
                replaced.release();
            return true;
        }
        // Another mount of the same file system (a bind mount) takes no rename across it: the
        // backup, a copy then, is put back by a copy as from another file system.
        if (error.code != EXDEV)
            return false;
    }

    if (S_ISLNK(st.st_mode)) {
        NativeString text;
        if (!readSymbolicLink(temp, backupName, text, error))
            return false;
        NativeString tempName;
        if (!withFreshName(besideTemplate, tempName, error, [&](const char *candidate) {
                if (notice && !(*notice)(candidate, FileId{})) {
                    errno = EIO;
                    return false;
                }
                return symlinkat(text.c_str(), dir.descriptor(), candidate) == 0;
            }))
            return false;
        Stat made;
        const bool placed = applyMetaToLink(dir.descriptor(), tempName.c_str(), infoOf(st).meta, error) &&
                            (statAt(dir.descriptor(), tempName.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 ||
                             failWithErrno(error)) &&
                            (!notice || (*notice)(tempName, idOf(made)) || fail(error, EIO)) &&
                            renameEntry(dir, tempName, dir, name, true, error);
        if (!placed) {
            unlinkat(dir.descriptor(), tempName.c_str(), 0);
            return false;
        }
        unlinkat(temp.descriptor(), backupName.c_str(), 0);
        return true;
    }

    PreparedFile copy;
    copy.setHiddenNameNotice(notice);
    if (!copy.prepareExactCopy(temp, backupName, dir, error) || !copy.replace(name, error))
        return false;
    unlinkat(temp.descriptor(), backupName.c_str(), 0);
    return true;
}

bool syncDescriptor(int descriptor, FileError &error)
{
    if (fdatasync(descriptor) != 0)
        return failWithErrno(error);
    return true;
}

bool syncFileSystem(const Directory &dir, FileError &error)
{
    if (syncfs(dir.descriptor()) != 0)
        return failWithErrno(error);
    return true;
}

bool canSyncFileSystem()
{
    // A kernel or sandbox without syncfs says ENOSYS; one with it rejects the bad descriptor.
    static const bool available = syscall(SYS_syncfs, -1) == 0 || errno != ENOSYS;
    return available;
}

bool syncEntry(const Directory &dir, const NativeString &name, FileError &error)
{
    Fd fd(openat(dir.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A symbolic link has no data of its own: it is written with its directory (syncDirectory).
    if (fd.get() < 0 && errno == ELOOP)
        return true;
    if (fd.get() < 0 || fdatasync(fd.get()) != 0)
        return failWithErrno(error);
    return true;
}

bool syncDirectory(const Directory &dir, FileError &error)
{
    if (fsync(dir.descriptor()) != 0)
        return failWithErrno(error);
    return true;
}

} // namespace Platform
