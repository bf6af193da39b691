// Tracing a program with strace and reading back its calls.

#include "systemcalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace zeltest {

namespace {
// The trace files of outputBase, by thread id.
QFileInfoList traceFiles(const QString &outputBase)
{
    const QFileInfo base(outputBase);
    QFileInfoList files =
        QDir(base.absolutePath()).entryInfoList({base.fileName() + QStringLiteral(".*")}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.suffix().toLongLong() < b.suffix().toLongLong();
    });
    return files;
}

QList<QByteArray> readCalls(const QFileInfoList &files)
{
    QList<QByteArray> calls;
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            calls += file.readAll().split('\n');
    }
    calls.removeAll(QByteArray());
    return calls;
}

void removeTraces(const QFileInfoList &files)
{
    for (const QFileInfo &info : files)
        QFile::remove(info.filePath());
}
} // namespace

QString SystemCall::descriptorPath(qsizetype argument) const
{
    // A file without a name any more is shown as "7</dir/#3>(deleted)".
    const QByteArray &text = arguments.value(argument);
    const qsizetype open = text.indexOf('<');
    const qsizetype close = text.lastIndexOf('>');
    if (open < 0 || close < open)
        return QString();
    return QFile::decodeName(text.mid(open + 1, close - open - 1));
}

QByteArray SystemCall::text(qsizetype argument) const
{
    const QByteArray quoted = arguments.value(argument);
    QByteArray bytes;
    if (!quoted.startsWith('"'))
        return bytes;
    for (qsizetype i = 1; i < quoted.size() && quoted[i] != '"'; ++i) {
        if (quoted[i] != '\\' || i + 1 >= quoted.size()) {
            bytes += quoted[i];
            continue;
        }
        const char c = quoted[++i];
        switch (c) {
        case 'n':
            bytes += '\n';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 'v':
            bytes += '\v';
            break;
        case 'f':
            bytes += '\f';
            break;
        case 'x':
            bytes += char(quoted.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
            break;
        default:
            if (c >= '0' && c <= '7') {
                qsizetype digits = 1;
                while (digits < 3 && i + digits < quoted.size() && quoted[i + digits] >= '0' &&
                       quoted[i + digits] <= '7')
                    ++digits;
                bytes += char(quoted.mid(i, digits).toInt(nullptr, 8));
                i += digits - 1;
            } else {
                bytes += c; // \\ and \"
            }
        }
    }
    return bytes;
}

QString SystemCall::path(qsizetype directory, qsizetype argument) const
{
    const QString name = QFile::decodeName(text(argument));
    if (name.startsWith(QLatin1Char('/')) || arguments.value(directory) == "AT_FDCWD")
        return name;
    return descriptorPath(directory) + QLatin1Char('/') + name;
}

std::optional<SystemCall> parseSystemCall(const QByteArray &line)
{
    const qsizetype open = line.indexOf('(');
    if (open <= 0 || line.contains("<unfinished ...>") || line.contains(" resumed>"))
        return std::nullopt;
    SystemCall call;
    call.name = line.left(open);
    // Arguments end at a comma outside quotes, brackets and descriptor paths, the list at the
    // parenthesis that closes it.
    QByteArray argument;
    int depth = 0;
    bool quoted = false;
    qsizetype i = open + 1;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            argument += c;
            if (c == '\\' && i + 1 < line.size())
                argument += line[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if ((c == ',' || c == ')') && depth == 0) {
            if (!argument.trimmed().isEmpty() || c == ',')
                call.arguments.append(argument.trimmed());
            argument.clear();
            if (c == ')')
                break;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '<' || c == '[' || c == '{' || c == '(')
            ++depth;
        else if (c == '>' || c == ']' || c == '}' || c == ')')
            --depth;
        argument += c;
    }
    const QByteArray rest = line.mid(i + 1).trimmed();
    if (i >= line.size() || !rest.startsWith("= "))
        return std::nullopt;
    call.result = rest.mid(2);
    return call;
}

QString straceUnavailable()
{
    return QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()
               ? QStringLiteral("needs strace to see the system calls")
               : QString();
}

QStringList straceCommand(const QString &outputBase, const QStringList &expressions)
{
    QStringList command{QStandardPaths::findExecutable(QStringLiteral("strace")),
                        QStringLiteral("-ff"),
                        QStringLiteral("-y"),
                        QStringLiteral("-s"),
                        QStringLiteral("1000000"),
                        QStringLiteral("-o"),
                        outputBase};
    // The program's own execve, which tells its first thread from the others.
    for (const QString &expression : expressions)
        command << QStringLiteral("-e")
                << (expression.startsWith(QLatin1String("trace=")) ? expression + QStringLiteral(",execve")
                                                                   : expression);
    return command;
}

QList<QByteArray> mainThreadCalls(const QString &outputBase)
{
    // The thread that started the program began with its execve; thread ids wrap around, so the
    // lowest is not always the first.
    const QFileInfoList files = traceFiles(outputBase);
    QList<QByteArray> calls;
    for (const QFileInfo &file : files) {
        QList<QByteArray> thread = readCalls({file});
        if (!thread.isEmpty() && thread.first().startsWith("execve(")) {
            calls = std::move(thread);
            break;
        }
    }
    removeTraces(files);
    return calls;
}

QList<QByteArray> allThreadCalls(const QString &outputBase)
{
    const QFileInfoList files = traceFiles(outputBase);
    const QList<QByteArray> calls = readCalls(files);
    removeTraces(files);
    return calls;
}

} // namespace zeltest
