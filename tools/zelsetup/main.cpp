// zelsetup: the reference setup host. Runs the steps of a setup description through the
// plug-ins in its plugins/ folder, and rolls everything back when a step fails.
//
//   zelsetup run SETUP.json --target DIR [--lang LANG] [--answer yes|yes-to-all|no|no-to-all] [--gui]

#include "hostui.h"
#include "setupdescription.h"
#include "setuprunner.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {

constexpr int UsageError = 2;

int fail(const QString &message)
{
    std::fprintf(stderr, "zelsetup: %s\n", qPrintable(message));
    return UsageError;
}

// Read before QApplication exists, which needs to know the platform already.
bool guiRequested(int argc, char *argv[])
{
    return std::any_of(argv, argv + argc, [](const char *a) { return std::strcmp(a, "--gui") == 0; });
}

// Without --gui the host needs no display; the platform is chosen on its own command line
// rather than in the environment, so programs that a setup starts keep their own.
std::vector<char *> applicationArguments(int argc, char *argv[], bool gui)
{
    std::vector<char *> args(argv, argv + argc);
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    if (!gui) {
        args.insert(args.begin() + 1, offscreen);
        args.insert(args.begin() + 1, platform);
    }
    args.push_back(nullptr);
    return args;
}

// Whether a real message box can be shown at all; Qt ends the program when it cannot reach a
// display, before a word could be said about why.
bool displayReachable()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    const bool gui = guiRequested(argc, argv);
    if (gui && !displayReachable())
        return fail(QStringLiteral("--gui needs a display (DISPLAY or WAYLAND_DISPLAY)"));
    std::vector<char *> args = applicationArguments(argc, argv, gui);
    int appArgc = int(args.size()) - 1;
    QApplication app(appArgc, args.data());
    QApplication::setApplicationName(QStringLiteral("zelsetup"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs the steps of a setup description through the ZelSetup plug-ins."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("run"), QStringLiteral("The command: run."));
    parser.addPositionalArgument(QStringLiteral("setup"), QStringLiteral("The setup description (JSON)."));
    const QCommandLineOption targetOption(QStringLiteral("target"),
                                          QStringLiteral("Target directory of the installation."),
                                          QStringLiteral("dir"));
    const QCommandLineOption langOption(QStringLiteral("lang"),
                                        QStringLiteral("Language of the setup (overrides the description)."),
                                        QStringLiteral("lang"));
    const QCommandLineOption answerOption(
        QStringLiteral("answer"),
        QStringLiteral("Answer every question unattended: yes, yes-to-all, no or no-to-all."),
        QStringLiteral("answer"));
    const QCommandLineOption guiOption(QStringLiteral("gui"), QStringLiteral("Show real message boxes."));
    parser.addOptions({targetOption, langOption, answerOption, guiOption});
    // parse, not process: process ends the program with 1 on a bad option, and 1 is the code of
    // a plug-in that cannot be loaded.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    if (parser.isSet(helpOption))
        parser.showHelp(0);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2 || positional[0] != QLatin1String("run"))
        return fail(QStringLiteral(
            "usage: zelsetup run SETUP.json --target DIR [--lang LANG] [--answer ANSWER] [--gui]"));
    if (!parser.isSet(targetOption) || parser.value(targetOption).isEmpty())
        return fail(QStringLiteral("--target DIR is required"));

    HostUi::Settings settings;
    settings.gui = parser.isSet(guiOption);
    if (parser.isSet(answerOption)) {
        settings.answer = HostUi::answerFromName(parser.value(answerOption));
        if (!settings.answer)
            return fail(QStringLiteral("--answer must be yes, yes-to-all, no or no-to-all, not '%1'")
                            .arg(parser.value(answerOption)));
    }
    // A question is asked only where the user sees it and can answer it.
    settings.interactive = isatty(0) && isatty(1);
    settings.progressBar = isatty(1);

    SetupDescription setup;
    QString error;
    if (!readSetupDescription(positional[1], setup, error))
        return fail(error);

    const QString language = parser.isSet(langOption) ? parser.value(langOption) : setup.language;
    const QString target = QDir::cleanPath(QFileInfo(parser.value(targetOption)).absoluteFilePath());

    HostUi ui(settings);
    SetupRunner runner(ui, QCoreApplication::applicationDirPath(), target);
    if (!runner.checkPlugins(setup, error))
        return fail(positional[1] + QStringLiteral(": ") + error);
    return runner.run(setup, language);
}
