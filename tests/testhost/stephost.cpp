// zel_stephost: runs plug-in steps in a process of their own, so that a test can run them
// as another user. Prints every callback as one tab-separated record on stdout.
//
//   zel_stephost PLUGIN LANGUAGE TARGETDIR TRANSLATIONDIR ANSWERS STEP...
//   ANSWERS  comma-separated message-box answers (decimal or 0x..), "-" for none
//   STEP     "do" PARAMETER... ";"   |   "undo" ";"   |   "cleanup" ";"
//
// With ZEL_STEPHOST_TIMES set, every step also prints "time STEP NANOSECONDS PEAK-KIB" on
// stderr: the benchmark's clock, which must not count starting the process or loading Qt.

#include "stepprotocol.h"

#include "pluginhost.h"
#include "pluginlibrary.h"

#include <QGuiApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

namespace {
// The step's wall time and the process's peak resident memory so far.
void printTime(const QString &command, std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(
        stderr, "time %s %lld %ld\n", qPrintable(command),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
        usage.ru_maxrss);
}

void printRecord(const QStringList &fields)
{
    std::fputs((StepProtocol::encode(fields) + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

class StepHost : public PluginHost
{
public:
    std::string targetDir;
    std::string translationDir;
    QList<int> answers;

    std::string value(int id) override { return valueOf(id, translationDir, targetDir); }

    void log(int total, int position, const QString &text, int status, QByteArrayView) override
    {
        printRecord({QStringLiteral("log"), QString::number(total), QString::number(position),
                     QString::number(status), text});
    }

    int messageBox(int icon, const QString &title, const QString &text, int buttons,
                   int defaultButton) override
    {
        printRecord({QStringLiteral("box"), QString::number(icon), QString::number(buttons),
                     QString::number(defaultButton), title, text});
        return answers.isEmpty() ? defaultButton : answers.takeFirst();
    }
};
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fputs("usage: zel_stephost PLUGIN LANGUAGE TARGETDIR TRANSLATIONDIR ANSWERS STEP...\n", stderr);
        return 2;
    }
    const std::string language = args[2].toStdString();
    StepHost host;
    host.targetDir = args[3].toStdString();
    host.translationDir = args[4].toStdString();
    if (args[5] != QLatin1String("-")) {
        for (const QString &answer : args[5].split(QLatin1Char(',')))
            host.answers.append(answer.toInt(nullptr, 0));
    }

    PluginLibrary plugin;
    if (!plugin.load(args[1])) {
        std::fprintf(stderr, "zel_stephost: %s: %s\n", qPrintable(args[1]), qPrintable(plugin.errorString()));
        return 2;
    }

    const bool timed = std::getenv("ZEL_STEPHOST_TIMES") != nullptr;
    for (qsizetype i = 6; i < args.size(); ++i) {
        const QString command = args[i];
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> parameters;
        while (++i < args.size() && args[i] != QLatin1String(";"))
            parameters.push_back(args[i].toStdString());
        if (command == QLatin1String("do"))
            printRecord(
                {QStringLiteral("result"), QString::number(plugin.doWork(host, language, parameters))});
        else if (command == QLatin1String("undo"))
            printRecord(
                {QStringLiteral("result"), QString::number(plugin.undoWork(host, language, parameters))});
        else if (command == QLatin1String("cleanup"))
            plugin.cleanUp();
        else
            return 2;
        if (timed)
            printTime(command, start);
    }
    return 0;
}
