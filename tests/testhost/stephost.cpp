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

#include "plugininterface.h"

#include <QGuiApplication>
#include <QLibrary>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

namespace {
std::string targetDir;
std::string translationDir;
QList<int> answers;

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

std::string getValue(int id)
{
    return id == int(ValueId::TranslationDir) ? translationDir
           : id == int(ValueId::TargetDir)    ? targetDir
                                              : "";
}

void log(int total, int position, std::string text, int status)
{
    printRecord({QStringLiteral("log"), QString::number(total), QString::number(position),
                 QString::number(status), QString::fromStdString(text)});
}

int messageBox(int icon, std::string title, std::string text, int buttons, int defaultButton)
{
    printRecord({QStringLiteral("box"), QString::number(icon), QString::number(buttons),
                 QString::number(defaultButton), QString::fromStdString(title),
                 QString::fromStdString(text)});
    return answers.isEmpty() ? defaultButton : answers.takeFirst();
}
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
    targetDir = args[3].toStdString();
    translationDir = args[4].toStdString();
    if (args[5] != QLatin1String("-")) {
        for (const QString &answer : args[5].split(QLatin1Char(',')))
            answers.append(answer.toInt(nullptr, 0));
    }

    QLibrary plugin(args[1]);
    const auto doWork = reinterpret_cast<DoWorkFunction>(plugin.resolve("doWork"));
    const auto undoWork = reinterpret_cast<UndoWorkFunction>(plugin.resolve("undoWork"));
    const auto cleanUp = reinterpret_cast<CleanUpFunction>(plugin.resolve("cleanUp"));
    if (!doWork || !undoWork || !cleanUp) {
        std::fprintf(stderr, "zel_stephost: %s\n", qPrintable(plugin.errorString()));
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
            printRecord({QStringLiteral("result"),
                         QString::number(doWork(getValue, log, messageBox, language, parameters))});
        else if (command == QLatin1String("undo"))
            printRecord({QStringLiteral("result"),
                         QString::number(undoWork(getValue, log, messageBox, language, parameters))});
        else if (command == QLatin1String("cleanup"))
            cleanUp();
        else
            return 2;
        if (timed)
            printTime(command, start);
    }
    return 0;
}
