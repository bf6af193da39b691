// The platform side of zelsetup: POSIX signals, poll(2), pipes and the X11 and Wayland display
// connections here, the console of Windows there.

#include "hostplatform.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#ifdef Q_OS_WIN
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
#include <xcb/xcb.h>
#endif

namespace HostPlatform {

namespace {

std::atomic<bool> cancelled{false};
std::atomic<bool> cancelClosed{false};

// Read by the signal handler, so written once, before the handler is installed; the handler fills
// the time into a copy of its own.
QByteArray cancelText;
QByteArray abandonText;
QByteArray cancelBuffer;
QByteArray abandonBuffer;

// A line of zelsetup's own on its way to standard output, and the cancel line of a signal: the
// one waits for the other. A handler that finds a line being written leaves its own to the
// writer, which writes it right after; a writer that finds a handler writing (on another thread)
// waits for it. Lock-free, so that a handler may use them.
std::atomic<bool> hostWriting{false};
std::atomic<bool> handlerWriting{false};
std::atomic<bool> cancelLineDue{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Writes the moment now into the 24 characters at time, as in signalTimePlaceholder; only calls a
// signal handler may make.
void fillTime(char *time);

// The line with the moment now in place of its placeholder, in a buffer made before any signal.
const char *withTime(const QByteArray &text, QByteArray &buffer)
{
    char *line = buffer.data();
    std::memcpy(line, text.constData(), size_t(text.size()));
    for (qsizetype i = 0; i + 24 <= text.size(); ++i) {
        if (std::memcmp(line + i, signalTimePlaceholder, 24) == 0)
            fillTime(line + i);
    }
    return line;
}

void putDigits(char *to, long long value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        to[i] = char('0' + value % 10);
        value /= 10;
    }
}

// The civil date of a count of days since 1970-01-01 (H. Hinnant's algorithm), in plain integer
// arithmetic.
void civilFromDays(long long days, long long &year, int &month, int &day)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shifted = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * shifted + 2) / 5 + 1);
    month = int(shifted < 10 ? shifted + 3 : shifted - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

void putTime(char *time, long long seconds, int milliseconds)
{
    long long year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(seconds / 86400, year, month, day);
    const long long ofDay = seconds % 86400;
    putDigits(time, year, 4);
    putDigits(time + 5, month, 2);
    putDigits(time + 8, day, 2);
    putDigits(time + 11, ofDay / 3600, 2);
    putDigits(time + 14, ofDay / 60 % 60, 2);
    putDigits(time + 17, ofDay % 60, 2);
    putDigits(time + 20, milliseconds, 3);
}

#ifdef Q_OS_WIN
std::atomic<int> consoleEvents{0};

void fillTime(char *time)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME asFileTime;
    SystemTimeToFileTime(&now, &asFileTime);
    // 100 ns since 1601 to seconds since 1970.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(asFileTime.dwHighDateTime) << 32) | asFileTime.dwLowDateTime;
    putTime(time, static_cast<long long>(ticks / 10000000ULL) - 11644473600LL, now.wMilliseconds);
}

void writeCancelLine()
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), withTime(cancelText, cancelBuffer), DWORD(cancelText.size()),
              &written, nullptr);
}

void announceCancel();

// Runs on a thread of its own that the console starts for Ctrl-C and Ctrl-Break. Closing the
// console is left to the system: it ends the process shortly after any handler returns, so no
// roll-back could finish, and the journal stays for `zelsetup recover`.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (cancelClosed.load())
        return TRUE;
    if (consoleEvents.fetch_add(1) == 0) {
        cancelled.store(true);
        announceCancel();
        return TRUE;
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), withTime(abandonText, abandonBuffer),
              DWORD(abandonText.size()), &written, nullptr);
    // The status Windows gives a program that Ctrl-C ended.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
#else
void fillTime(char *time)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    putTime(time, now.tv_sec, int(now.tv_nsec / 1000000));
}

volatile sig_atomic_t signalsSeen = 0;
// Where zelsetup's own output goes: standard output and error as they were at the start, also
// while started programs' output passes through a pipe. Read by the signal handler.
std::atomic<int> hostOutputFd{STDOUT_FILENO};
std::atomic<int> hostErrorFd{STDERR_FILENO};
static_assert(std::atomic<int>::is_always_lock_free);
// Written by the handler, polled by readLine: a wait for an answer ends with the cancel.
int wakePipe[2] = {-1, -1};

const int cancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

// False with errno set when the bytes could not all be written.
bool writeAll(int fd, QByteArrayView text)
{
    const char *data = text.data();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

void writeCancelLine()
{
    writeAll(hostOutputFd.load(), QByteArrayView(withTime(cancelText, cancelBuffer), cancelText.size()));
}

void announceCancel();

// Only async-signal-safe calls: the plug-in may be anywhere inside doWork.
void onCancelSignal(int signal)
{
    if (cancelClosed.load())
        return;
    const int savedErrno = errno;
    const bool first = signalsSeen == 0;
    signalsSeen = 1;
    if (first) {
        cancelled.store(true);
        announceCancel();
        const char wake = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakePipe[1], &wake, 1);
    } else {
        writeAll(hostOutputFd.load(),
                 QByteArrayView(withTime(abandonText, abandonBuffer), abandonText.size()));
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    errno = savedErrno;
}
#endif

// The cancel line at once, or by the writer of the line on its way.
void announceCancel()
{
    handlerWriting.store(true);
    cancelLineDue.store(true);
    if (!hostWriting.load() && cancelLineDue.exchange(false))
        writeCancelLine();
    handlerWriting.store(false);
}

// Around every write of zelsetup's own to its standard output.
class HostLine
{
public:
    HostLine()
    {
        hostWriting.store(true);
        while (handlerWriting.load()) {
        }
    }
    ~HostLine()
    {
        hostWriting.store(false);
        if (cancelLineDue.exchange(false))
            writeCancelLine();
    }
    HostLine(const HostLine &) = delete;
    HostLine &operator=(const HostLine &) = delete;
};

} // namespace

void installCancelHandlers(const QByteArray &cancelLine, const QByteArray &abandonLine)
{
    cancelText = cancelLine;
    abandonText = abandonLine;
    cancelBuffer = cancelLine;
    abandonBuffer = abandonLine;
    cancelBuffer.detach();
    abandonBuffer.detach();
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    if (::pipe(wakePipe) == 0) {
        for (int fd : wakePipe) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onCancelSignal;
    // Restarted calls keep a plug-in's blocking calls (a wait for a started program) as they
    // were; the three signals wait for each other, so the count is never raced.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : cancelSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : cancelSignals)
        ::sigaction(s, &action, nullptr);
#endif
}

bool closeCancelUnlessCancelled()
{
    cancelClosed.store(true);
    if (!cancelled.load())
        return true;
    cancelClosed.store(false);
    return false;
}

bool cancelRequested()
{
    return cancelled.load();
}

bool cancelTakesEffect()
{
    return !cancelClosed.load();
}

void requestCancel()
{
    cancelled.store(true);
}

#ifdef Q_OS_WIN
ReadResult readLine(QString &line)
{
    if (cancelled.load())
        return ReadResult::Cancelled;
    static QFile input;
    if (!input.isOpen())
        input.open(stdin, QIODevice::ReadOnly);
    const QByteArray bytes = input.readLine();
    if (bytes.isEmpty() && input.atEnd())
        return ReadResult::EndOfInput;
    line = QString::fromLocal8Bit(bytes).trimmed();
    return ReadResult::Line;
}

bool isTerminal(int fd)
{
    return _isatty(fd);
}

// _waccess only tells whether a directory is there; whether this process may create and remove
// entries in it (its access list, a read-only medium or share), only doing it shows: a hidden
// file of a fresh name that goes again when its handle is closed.
QString writeAccessError(const QString &dir)
{
    QString path = QDir::toNativeSeparators(QFileInfo(dir).absoluteFilePath());
    if (path.size() >= 3 && path[1] == QLatin1Char(':'))
        path.prepend(QStringLiteral("\\\\?\\"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString probe =
            path + QStringLiteral("\\.zelsetup-probe-%1")
                       .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        const HANDLE file =
            CreateFileW(reinterpret_cast<const wchar_t *>(probe.utf16()), GENERIC_WRITE | DELETE, 0, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return QString();
        }
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS)
            continue;
        wchar_t *text = nullptr;
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                                FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        const QString reason = QString::fromWCharArray(text ? text : L"", int(length)).trimmed();
        if (text)
            LocalFree(text);
        return reason.isEmpty() ? QStringLiteral("error %1").arg(code)
                                : QStringLiteral("%1 (error %2)").arg(reason).arg(code);
    }
    return QStringLiteral("no free name for a probe file");
}

void ignoreBrokenPipe()
{
    // Windows has no SIGPIPE: a write to a closed pipe fails.
}

namespace {
bool writeStream(FILE *stream, QByteArrayView bytes, QString &reason)
{
    if (std::fwrite(bytes.data(), 1, size_t(bytes.size()), stream) == size_t(bytes.size()) &&
        std::fflush(stream) == 0)
        return true;
    reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// Windows names a file by its volume and index; a console by being one.
bool sameFile(HANDLE a, HANDLE b)
{
    if (GetFileType(a) == FILE_TYPE_CHAR && GetFileType(b) == FILE_TYPE_CHAR)
        return true;
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}
} // namespace

bool writeOutput(QByteArrayView bytes, QString &reason)
{
    const HostLine line;
    return writeStream(stdout, bytes, reason);
}

bool writeError(QByteArrayView bytes, QString &reason)
{
    return writeStream(stderr, bytes, reason);
}

bool outputAndErrorAreOneFile()
{
    return sameFile(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
}

bool passOutputThrough(const PassedOutput &)
{
    return false;
}

void takePassedOutput() {}

void endOutputPassing() {}

QString messagesLocale()
{
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return qEnvironmentVariable(variable);
    }
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0)
        return QString();
    // "de-AT", written as the other systems write it.
    return QString::fromWCharArray(name).replace(QLatin1Char('-'), QLatin1Char('_'));
}

QString userName()
{
    wchar_t name[256] = {};
    DWORD size = 256;
    return GetUserNameW(name, &size) ? QString::fromWCharArray(name) : QStringLiteral("(unknown)");
}

QString defaultStateDirectory()
{
    // An administrator's installations are the machine's; anyone else keeps their own.
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    BOOL member = FALSE;
    if (AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                 0, 0, 0, &administrators)) {
        CheckTokenMembership(nullptr, administrators, &member);
        FreeSid(administrators);
    }
    const QString base = qEnvironmentVariable(member ? "ProgramData" : "LOCALAPPDATA");
    return base.isEmpty() ? QString() : QDir::fromNativeSeparators(base) + QStringLiteral("/ZelSetup");
}
#else
ReadResult readLine(QString &line)
{
    // Kept across calls: a read takes whatever the terminal holds, later answers included.
    static QByteArray pending;
    for (;;) {
        const qsizetype end = pending.indexOf('\n');
        if (end >= 0) {
            line = QString::fromLocal8Bit(pending.left(end));
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            pending.remove(0, end + 1);
            return ReadResult::Line;
        }
        if (cancelled.load())
            return ReadResult::Cancelled;
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(fds, wakePipe[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::EndOfInput;
        }
        if (fds[1].revents & POLLIN) {
            char drained[16];
            while (::read(wakePipe[0], drained, sizeof drained) > 0) {
            }
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of input, also after an unfinished line: Ctrl-D answers nothing.
        if (got <= 0)
            return ReadResult::EndOfInput;
        pending.append(buffer, got);
    }
}

bool isTerminal(int fd)
{
    return ::isatty(fd);
}

QString writeAccessError(const QString &dir)
{
    if (::access(QFile::encodeName(dir).constData(), W_OK | X_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

void ignoreBrokenPipe()
{
    ::signal(SIGPIPE, SIG_IGN);
}

bool writeOutput(QByteArrayView bytes, QString &reason)
{
    const HostLine line;
    if (writeAll(hostOutputFd.load(), bytes))
        return true;
    reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool writeError(QByteArrayView bytes, QString &reason)
{
    if (writeAll(hostErrorFd.load(), bytes))
        return true;
    reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool outputAndErrorAreOneFile()
{
    struct stat out;
    struct stat err;
    return ::fstat(hostOutputFd.load(), &out) == 0 && ::fstat(hostErrorFd.load(), &err) == 0 &&
           out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

namespace {

// Standard output and error of the process are the write ends of two pipes; a thread reads
// the other ends, writes what comes to zelsetup's own standard output and error and hands it on
// line by line.
class OutputPassing
{
public:
    bool start(const PassedOutput &passed)
    {
        m_passed = passed;
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) {
            for (int fd : {out[0], out[1], err[0], err[1], m_stop[0], m_stop[1]})
                closeIfOpen(fd);
            return false;
        }
        m_streams[0].fd = out[0];
        m_streams[1].fd = err[0];
        // Read as far as there is something, by the thread or by takeWaiting.
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        ::fcntl(err[0], F_SETFL, O_NONBLOCK);
        m_hostOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        m_hostError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        m_streams[0].to = passed.outputToError ? m_hostError : m_hostOutput;
        m_streams[1].to = m_hostError;
        hostOutputFd.store(m_hostOutput);
        hostErrorFd.store(m_hostError);
        // Started programs inherit 1 and 2, which are not closed on exec.
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[1]);
        ::close(err[1]);
        m_reader = std::thread([this] { run(); });
        return true;
    }

    // What has come so far, handed on now, so that it comes before what zelsetup says next.
    void takeWaiting()
    {
        const std::lock_guard lock(m_reading);
        for (int i = 0; i < 2; ++i) {
            while (m_streams[i].open && readFrom(m_streams[i], i == 1)) {
            }
        }
    }

    void stop()
    {
        ::dup2(m_hostOutput, STDOUT_FILENO);
        ::dup2(m_hostError, STDERR_FILENO);
        hostOutputFd.store(STDOUT_FILENO);
        hostErrorFd.store(STDERR_FILENO);
        const char stop = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_stop[1], &stop, 1);
        m_reader.join();
        for (Stream &stream : m_streams)
            ::close(stream.fd);
        ::close(m_hostOutput);
        ::close(m_hostError);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }

private:
    struct Stream
    {
        int fd = -1;        // the pipe's read end
        int to = -1;        // zelsetup's own standard output or error
        QByteArray pending; // an unfinished line
        bool open = true;
        bool forwarding = true;
    };

    static void closeIfOpen(int fd)
    {
        if (fd >= 0)
            ::close(fd);
    }

    void run()
    {
        for (;;) {
            // A stream at its end is polled no more, or poll would report it again and again.
            pollfd fds[3] = {{m_streams[0].open ? m_streams[0].fd : -1, POLLIN, 0},
                             {m_streams[1].open ? m_streams[1].fd : -1, POLLIN, 0},
                             {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[2].revents & POLLIN)
                break;
            takeWaiting();
            const std::lock_guard lock(m_reading);
            if (!m_streams[0].open && !m_streams[1].open)
                break;
        }
        // The end: what is there already is taken, whoever still holds the pipes.
        takeWaiting();
        const std::lock_guard lock(m_reading);
        for (int i = 0; i < 2; ++i) {
            if (!m_streams[i].pending.isEmpty())
                m_passed.line(i == 1, m_streams[i].pending);
        }
    }

    // False when nothing more is there for now.
    bool readFrom(Stream &stream, bool isError)
    {
        char buffer[4096];
        const ssize_t got = ::read(stream.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            return true;
        if (got < 0 && errno == EAGAIN)
            return false;
        if (got <= 0) {
            stream.open = false;
            return false;
        }
        const QByteArrayView chunk(buffer, got);
        if (stream.forwarding && !writeAll(stream.to, chunk)) {
            stream.forwarding = false;
            if (stream.to == m_hostOutput)
                m_passed.outputLost(QString::fromLocal8Bit(std::strerror(errno)));
        }
        stream.pending.append(chunk);
        for (qsizetype end = stream.pending.indexOf('\n'); end >= 0; end = stream.pending.indexOf('\n')) {
            m_passed.line(isError, stream.pending.left(end));
            stream.pending.remove(0, end + 1);
        }
        return true;
    }

    PassedOutput m_passed;
    int m_hostOutput = -1; // zelsetup's own standard output and error
    int m_hostError = -1;
    std::mutex m_reading; // the thread's reads and takeWaiting's
    Stream m_streams[2];
    int m_stop[2] = {-1, -1};
    std::thread m_reader;
};

std::unique_ptr<OutputPassing> passing;

} // namespace

bool passOutputThrough(const PassedOutput &passed)
{
    if (passing)
        return true;
    auto started = std::make_unique<OutputPassing>();
    if (!started->start(passed))
        return false;
    passing = std::move(started);
    return true;
}

void takePassedOutput()
{
    if (passing)
        passing->takeWaiting();
}

void endOutputPassing()
{
    if (!passing)
        return;
    passing->stop();
    passing.reset();
}

QString messagesLocale()
{
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return qEnvironmentVariable(variable);
    }
    return QString();
}

QString userName()
{
    const uid_t uid = ::geteuid();
    const passwd *entry = ::getpwuid(uid);
    return QStringLiteral("%1 (uid %2)")
        .arg(entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("?"), QString::number(uid));
}

QString defaultStateDirectory()
{
    // root's installations are the machine's, kept where variable state survives a restart; a
    // user keeps their own in their state directory.
    if (::geteuid() == 0)
        return QStringLiteral("/var/lib/zelsetup");
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return QString();
        base = home + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/zelsetup");
}
#endif

#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
// The desktop of the session is there for every program that has a window.
QString displayError()
{
    return QString();
}
#else
namespace {

// With authorisation: a server that refuses this process is as closed as one that is missing.
bool x11DisplayOpens(const QByteArray &display)
{
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

// A Wayland display is a socket, named absolutely or inside the runtime directory.
bool waylandDisplayOpens(const QByteArray &display)
{
    QByteArray path = display;
    if (!path.startsWith('/')) {
        const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
        if (runtimeDir.isEmpty())
            return false;
        path = runtimeDir + '/' + display;
    }
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool opened = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return opened;
}

} // namespace

QString displayError()
{
    bool x11 = true;
    bool wayland = true;
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        x11 = wayland = false;
        // A list of platforms tried in turn, each with its own options after a colon.
        for (const QByteArray &entry : qgetenv("QT_QPA_PLATFORM").split(';')) {
            const QByteArray name = entry.split(':').first().trimmed();
            if (name == "xcb")
                x11 = true;
            else if (name.startsWith("wayland"))
                wayland = true;
            else
                return QString();
        }
    }
    const QByteArray x11Display = x11 ? qgetenv("DISPLAY") : QByteArray();
    const QByteArray waylandDisplay = wayland ? qgetenv("WAYLAND_DISPLAY") : QByteArray();
    if (x11Display.isEmpty() && waylandDisplay.isEmpty())
        return QStringLiteral("--gui needs a display (DISPLAY or WAYLAND_DISPLAY)");
    QStringList tried;
    if (!waylandDisplay.isEmpty()) {
        if (waylandDisplayOpens(waylandDisplay))
            return QString();
        tried.append(QStringLiteral("'%1' (WAYLAND_DISPLAY)").arg(QString::fromLocal8Bit(waylandDisplay)));
    }
    if (!x11Display.isEmpty()) {
        if (x11DisplayOpens(x11Display))
            return QString();
        tried.append(QStringLiteral("'%1' (DISPLAY)").arg(QString::fromLocal8Bit(x11Display)));
    }
    return QStringLiteral("--gui: cannot open the display %1").arg(tried.join(QStringLiteral(" nor ")));
}
#endif

} // namespace HostPlatform
