// What zelsetup needs of the operating system beyond Qt: the cancel signals, reading answers
// in a way a cancel can end, terminals, whether this process may write a directory, and
// whether a window can reach its display.
#pragma once

#include <QByteArray>
#include <QString>

namespace HostPlatform {

// From now on the first SIGINT, SIGTERM or SIGHUP writes cancelLine to standard output at
// once and marks the run as cancelled; the plug-in that runs is not interrupted. A second one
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

} // namespace HostPlatform
