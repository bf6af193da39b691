// Programs run by the tests, as root or as nobody.

#include "programs.h"

#include <QFile>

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

namespace {
const char *const protections[] = {"/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular"};

QByteArray readSetting(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

void writeSetting(const QString &path, const QByteArray &value)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(value + '\n');
}
} // namespace

KernelProtectionsOff::KernelProtectionsOff()
{
    for (const char *setting : protections) {
        const QString path = QString::fromLatin1(setting);
        const QByteArray value = readSetting(path);
        if (value.isEmpty() || value == "0")
            continue;
        m_saved.append({path, value});
        writeSetting(path, "0");
    }
}

KernelProtectionsOff::~KernelProtectionsOff()
{
    for (const auto &[path, value] : std::as_const(m_saved))
        writeSetting(path, value);
}

QString KernelProtectionsOff::stillOn() const
{
    QStringList on;
    for (const char *setting : protections) {
        const QByteArray value = readSetting(QString::fromLatin1(setting));
        if (!value.isEmpty() && value != "0")
            on.append(QString::fromLatin1(setting));
    }
    return on.join(QStringLiteral(", "));
}

} // namespace zeltest
