// Programs run by the tests, as root or as nobody.

#include "programs.h"

#include <QStandardPaths>

#include <unistd.h>

namespace zeltest {

QString runProgram(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return program + QStringLiteral(" did not finish: ") + process.errorString();
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return QString();
}

QString unprivilegedUserUnavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root to run a program as the unprivileged user nobody");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("needs setpriv (util-linux) to run a program as the unprivileged user nobody");
    return QString();
}

QStringList unprivilegedPrefix()
{
    const QString id = QString::number(unprivilegedUid);
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
            QStringLiteral("--clear-groups")};
}

void startAsUnprivilegedUser(QProcess &process, const QString &program, const QStringList &arguments)
{
    const QStringList prefix = unprivilegedPrefix();
    process.start(prefix.first(), prefix.mid(1) + QStringList{program} + arguments);
}

QString runAsUnprivilegedUser(const QString &program, const QStringList &arguments, QByteArray *output)
{
    const QStringList prefix = unprivilegedPrefix();
    return runProgram(prefix.first(), prefix.mid(1) + QStringList{program} + arguments, output);
}

} // namespace zeltest
