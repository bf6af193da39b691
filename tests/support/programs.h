// Running other programs from a test: to their end, with what went wrong as the only answer,
// and as the unprivileged user nobody, since the tests run as root and root may do anything.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace zeltest {

// nobody's user id, and the id of its group nogroup.
inline constexpr int unprivilegedUid = 65534;

// Runs the program to its end: empty when it exited with 0, else why not, with its standard
// error. Its standard output goes to output where one is given.
QString runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

// Why nothing can be run as nobody here, empty when it can: that needs root, to change users,
// and setpriv.
QString unprivilegedUserUnavailable();

// The command line in front of a program's own that runs it as nobody, in nogroup and no other
// group: setpriv and its options.
QStringList unprivilegedPrefix();

// QProcess::start and runProgram for the program run as nobody.
void startAsUnprivilegedUser(QProcess &process, const QString &program, const QStringList &arguments);
QString runAsUnprivilegedUser(const QString &program, const QStringList &arguments,
                              QByteArray *output = nullptr);

// The kernel's protections of links and files in shared sticky directories (fs.protected_symlinks,
// fs.protected_regular), off while the object lives where this process may switch them, so that a
// test shows its defence holds without them, as on machines where they are off; then as before.
class KernelProtectionsOff
{
public:
    KernelProtectionsOff();
    ~KernelProtectionsOff();
    KernelProtectionsOff(const KernelProtectionsOff &) = delete;
    KernelProtectionsOff &operator=(const KernelProtectionsOff &) = delete;

    // Empty when both are off now; else which is on.
    QString stillOn() const;

private:
    QList<QPair<QString, QByteArray>> m_saved;
};

} // namespace zeltest
