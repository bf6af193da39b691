// What zelsetup needs of the operating system beyond Qt: the cancel signals, reading answers
// in a way a cancel can end, terminals, writing its own output and passing that of started
// programs through, whether this process may write a directory, whether a window can reach its
// display, and who and where the user is.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace HostPlatform {

// Where a line that a signal writes holds these 24 characters, they become the moment of the
// signal, UTC: "2026-12-31T09:49:37.489Z".
inline constexpr char signalTimePlaceholder[] = "0000-00-00T00:00:00.000Z";

// From now on the first SIGINT, SIGTERM or SIGHUP writes cancelLine to standard output at
// once and marks the run as cancelled; the plug-in that runs is not interrupted. A line of
// zelsetup's own being written then is finished first, so that the two never mix. A second one
// writes abandonLine and ends the process by that signal. On Windows, Ctrl-C and Ctrl-Break
// at the console do the same (SetConsoleCtrlHandler).
void installCancelHandlers(const QByteArray &cancelLine, const QByteArray &abandonLine);

// The run is about to end successfully: from now on the cancel signals are ignored, unless one
// came before, which this returns false for (the run is then cancelled after all, and a second
// signal still ends it at once).
bool closeCancelUnlessCancelled();

// Whether a cancel was asked for, by a signal or by requestCancel.
bool cancelRequested();
void requestCancel();
// Whether a cancel still takes effect: false once the run is ending successfully.
bool cancelTakesEffect();

// A closed standard output, or a log on a full disk, is no reason to die half-way: from now on
// SIGPIPE is ignored and the write fails instead. A started program starts with every signal at
// its default all the same.
void ignoreBrokenPipe();

// zelsetup's own output: to where standard output and error went when zelsetup started, also
// while started programs' output passes through (below). False with the system's reason.
bool writeOutput(QByteArrayView bytes, QString &reason);
bool writeError(QByteArrayView bytes, QString &reason);

// Whether standard output and error are one file (the terminal, or "2>&1"), where a line meant
// for both is written once.
bool outputAndErrorAreOneFile();

// What passes through from started programs: each finished line of their standard output or
// error, and that standard output could not be written any more, with the system's reason. Both
// are called on a thread of the passing's own.
struct PassedOutput
{
    std::function<void(bool isError, const QByteArray &line)> line;
    std::function<void(const QString &reason)> outputLost;
    // What started programs write to standard output goes on to standard error, which keeps
    // standard output for zelsetup's own lines (the machine channel's events).
    bool outputToError = false;
};

// From now on what the process and its children write to standard output and error passes
// through zelsetup: on at once to where it went before (or as passed says), and line by line to
// passed. False where it cannot (on Windows, where a started program keeps the console); nothing
// changes then.
bool passOutputThrough(const PassedOutput &passed);
// Hands on at once what has come through so far, so that it comes before what zelsetup writes
// next.
void takePassedOutput();
// Standard output and error are zelsetup's own again; what came through is handed on, an
// unfinished last line too. What a program that still runs writes later is lost.
void endOutputPassing();

enum class ReadResult { Line, EndOfInput, Cancelled };

// One line of standard input without its line end. Lines typed ahead stay for later calls.
// Returns Cancelled as soon as a cancel is requested while it waits.
ReadResult readLine(QString &line);

bool isTerminal(int fd);

// Empty when this process may create and remove entries in the existing directory dir;
// otherwise the system's reason.
QString writeAccessError(const QString &dir);

// Where this user's installations keep their state unless told otherwise: for root (an
// administrator on Windows) the machine's place for it, else the user's own; empty when there is
// none (no home).
QString defaultStateDirectory();

// Empty when the display a Qt GUI would use can be opened; otherwise why not, naming it. Asked
// before the application object exists, as Qt ends the program on a display it cannot open.
// A platform the user chose in QT_QPA_PLATFORM other than xcb or wayland is left to Qt.
QString displayError();

// The locale the user chose for messages, as the system names it ("de_AT.UTF-8"): LC_ALL,
// LC_MESSAGES or LANG, the first that is set; on Windows the user's locale where none is. Empty
// for none.
QString messagesLocale();

// The user this process runs as, for the log: name and number.
QString userName();

} // namespace HostPlatform
