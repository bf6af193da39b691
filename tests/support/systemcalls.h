// A program's system calls as strace sees them: the command line that traces it, and the calls
// of each of its threads in their order, for a test that checks what happened before what.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zeltest {

// One line of strace's output, "linkat(3</tmp/a>, \"x\", AT_FDCWD, \"y\", 0) = 0", taken apart.
struct SystemCall
{
    QByteArray name;
    QList<QByteArray> arguments; // as strace writes them: "3</tmp/a>", "\"x\"", "O_CREAT|O_EXCL"
    QByteArray result;           // "0", "-1 EEXIST (File exists)"

    bool succeeded() const { return !result.startsWith('-') && !result.isEmpty() && result != "?"; }
    // The path of the descriptor that argument is ("3</tmp/a>" gives "/tmp/a"); empty for none.
    QString descriptorPath(qsizetype argument) const;
    // The bytes of the string that argument is, its escapes decoded.
    QByteArray text(qsizetype argument) const;
    // The name argument names in the directory that argument directory is, as a path.
    QString path(qsizetype directory, qsizetype argument) const;
};

// The call a line of strace shows; nothing for a line that is no finished call (a signal, an
// exit, a call another thread interrupted).
std::optional<SystemCall> parseSystemCall(const QByteArray &line);

// Why nothing can be traced here; empty when strace is there.
QString straceUnavailable();

// strace and its options, to put in front of a program's command line: every thread of it and of
// the programs it starts writes its calls to a file of its own, outputBase.<thread id>, with the
// paths of the descriptors and whole buffers. expressions are strace's -e arguments.
QStringList straceCommand(const QString &outputBase, const QStringList &expressions);

// The calls of the traced program's first thread (the one that started it, with its execve), or
// of every thread one after the other; the files are removed. Empty when there are none.
QList<QByteArray> mainThreadCalls(const QString &outputBase);
QList<QByteArray> allThreadCalls(const QString &outputBase);

} // namespace zeltest
