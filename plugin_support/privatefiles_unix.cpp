// The installation's own state on POSIX (Linux): private directories and files checked by owner
// and mode on the descriptor that was opened, and locked with flock, which is held by the open
// file itself and so seen by every process of the machine, whatever its PID namespace.

#include "privatefiles.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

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

private:
    int m_fd;
};

// An errno, or one of the support library's own codes (negative).
bool fail(FileError &error, int code)
{
    error = code < 0 ? FileError::own(code) : FileError::ofErrno(code);
    return false;
}

bool failWithErrno(FileError &error)
{
    return fail(error, errno);
}

// A link where a state entry belongs is refused, not followed: O_NOFOLLOW says ELOOP for one.
int openedOrLink(int fd, FileError &error)
{
    if (fd < 0)
        fail(error, errno == ELOOP ? FileErrorCode::IsLink : errno);
    return fd;
}

// Whether a directory on the way to the state may stay as it is: one that nobody but this user
// and root may change, or a shared one with the sticky bit, in which nobody may rename or remove
// what another user made.
bool trustedOnTheWay(const struct stat &st, FileError &error)
{
    if (!S_ISDIR(st.st_mode))
        return fail(error, ENOTDIR);
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return fail(error, FileErrorCode::NotOwned);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return fail(error, FileErrorCode::OthersMayWrite);
    return true;
}

// Whether an opened state entry is this user's alone; a directory also loses what others may
// read of it.
bool ownedPrivately(int fd, const struct stat &st, FileError &error)
{
    if (st.st_uid != geteuid())
        return fail(error, FileErrorCode::NotOwned);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return fail(error, FileErrorCode::OthersMayWrite);
    if (S_ISDIR(st.st_mode) && (st.st_mode & 077) && fchmod(fd, st.st_mode & 07700) != 0)
        return failWithErrno(error);
    return true;
}

} // namespace

bool makePrivateDirectory(const Directory &parent, const NativeString &name, Directory &made,
                          FileError &error)
{
    if (mkdirat(parent.descriptor(), name.c_str(), 0700) != 0)
        return failWithErrno(error);
    // A umask takes bits away, never adds them; what stands there now is the new directory.
    return openPrivateDirectory(parent, name, made, error);
}

bool openPrivateDirectory(const Directory &parent, const NativeString &name, Directory &opened,
                          FileError &error)
{
    const int fd = openedOrLink(
        openat(parent.descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), error);
    if (fd < 0)
        return false;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !ownedPrivately(fd, st, error)) {
        if (!error.code)
            error = FileError::ofErrno(errno);
        ::close(fd);
        return false;
    }
    return opened.adopt(fd, error);
}

namespace {

// The names of a path, in order; empty ones and "." left out.
void prependNames(const NativeString &path, std::deque<NativeString> &names)
{
    std::deque<NativeString> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        NativeString name = path.substr(start, slash - start);
        start = slash + 1;
        if (!name.empty() && name != ".")
            parts.push_back(std::move(name));
    }
    names.insert(names.begin(), parts.begin(), parts.end());
}

// A symbolic link on the way is followed only where its owner is root or this user: one that
// another user made, in a shared directory with the sticky bit, would let them choose the place.
bool followedLink(int dirFd, const NativeString &name, std::deque<NativeString> &names, bool &fromRoot,
                  FileError &error)
{
    struct stat st = {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failWithErrno(error);
    if (!S_ISLNK(st.st_mode))
        return fail(error, ENOTDIR);
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return fail(error, FileErrorCode::IsLink);
    std::string text(PATH_MAX, '\0');
    const ssize_t n = readlinkat(dirFd, name.c_str(), text.data(), text.size());
    if (n < 0)
        return failWithErrno(error);
    text.resize(std::size_t(n));
    fromRoot = !text.empty() && text.front() == '/';
    prependNames(text, names);
    return true;
}

} // namespace

bool openStateDirectory(const NativeString &path, bool create, Directory &opened, NativeString &refused,
                        FileError &error)
{
    refused = "/";
    if (path.empty() || path.front() != '/')
        return fail(error, EINVAL);
    const auto openRoot = [&](std::vector<NativeString> &walked) {
        walked.clear();
        const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st = {};
        if (fd < 0 || fstat(fd, &st) != 0 || !trustedOnTheWay(st, error)) {
            if (!error.code)
                error = FileError::ofErrno(errno);
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    };
    const auto shown = [](const std::vector<NativeString> &walked) {
        NativeString text;
        for (const NativeString &name : walked)
            text += '/' + name;
        return text.empty() ? NativeString("/") : text;
    };

    std::deque<NativeString> names;
    prependNames(path, names);
    std::vector<NativeString> walked;
    Fd current(openRoot(walked));
    if (current.get() < 0)
        return false;
    for (int links = 0; !names.empty();) {
        const NativeString name = names.front();
        names.pop_front();
        const bool last = names.empty();
        if (name == "..") {
            Fd parent(openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (parent.get() < 0)
                return failWithErrno(error);
            current = std::move(parent);
            if (!walked.empty())
                walked.pop_back();
        } else {
            walked.push_back(name);
            refused = shown(walked);
            if (create && mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return failWithErrno(error);
            Fd next(openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0) {
                if (errno != ELOOP && errno != ENOTDIR)
                    return failWithErrno(error);
                bool fromRoot = false;
                if (++links > 40)
                    return fail(error, ELOOP);
                if (!followedLink(current.get(), name, names, fromRoot, error))
                    return false;
                walked.pop_back();
                if (fromRoot && (current = Fd(openRoot(walked))).get() < 0)
                    return false;
                continue;
            }
            current = std::move(next);
        }
        struct stat st = {};
        if (fstat(current.get(), &st) != 0)
            return failWithErrno(error);
        if (!(last ? ownedPrivately(current.get(), st, error) : trustedOnTheWay(st, error)))
            return false;
    }
    return opened.adopt(current.release(), error);
}

int createPrivateFile(const Directory &dir, const NativeString &name, FileError &error)
{
    const int fd = openedOrLink(openat(dir.descriptor(), name.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600),
                                error);
    return fd;
}

int openPrivateFile(const Directory &dir, const NativeString &name, FileError &error)
{
    // Without blocking: whatever stands there is looked at before it is read.
    const int fd = openedOrLink(
        openat(dir.descriptor(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY),
        error);
    if (fd < 0)
        return -1;
    struct stat st = {};
    bool trusted = fstat(fd, &st) == 0;
    if (!trusted)
        error = FileError::ofErrno(errno);
    else if (!S_ISREG(st.st_mode))
        trusted = fail(error, FileErrorCode::NotRegularFile);
    else if (st.st_nlink != 1)
        // A second name elsewhere: its contents are not this directory's alone.
        trusted = fail(error, FileErrorCode::Changed);
    else
        trusted = ownedPrivately(fd, st, error);
    if (trusted && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        trusted = failWithErrno(error);
    if (!trusted) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void closePrivateFile(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

LockResult lockFile(int descriptor, bool wait, FileError &error)
{
    for (;;) {
        if (flock(descriptor, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return LockResult::Taken;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return LockResult::Busy;
        error = FileError::ofErrno(errno);
        return LockResult::Failed;
    }
}

bool fileSize(int descriptor, std::uint64_t &size, FileError &error)
{
    struct stat st = {};
    if (fstat(descriptor, &st) != 0)
        return failWithErrno(error);
    size = std::uint64_t(st.st_size);
    return true;
}

bool writeAt(int descriptor, std::uint64_t offset, const char *data, std::size_t size, FileError &error)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(descriptor, data + done, size - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failWithErrno(error);
        }
        done += std::size_t(n);
    }
    return true;
}

bool truncateFile(int descriptor, std::uint64_t size, FileError &error)
{
    while (::ftruncate(descriptor, off_t(size)) != 0) {
        if (errno != EINTR)
            return failWithErrno(error);
    }
    return true;
}

} // namespace Platform
