// zelsetup: the reference setup host. Runs the steps of a setup description through the
// plug-ins in its plugins/ folder, and rolls everything back when a step fails or the run is
// cancelled.
//
//   zelsetup run SETUP.json --target DIR [--setup-dir DIR] [--lang LANG] [--answer ANSWER] [--gui]
//            [--log FILE] [--json] [--ignore-interrupted] [--state-dir DIR]
//   zelsetup recover [--target DIR] [--discard ID] [--answer ANSWER] [--json] [--state-dir DIR]
//   zelsetup list [--target DIR] [--json] [--state-dir DIR]
//   zelsetup verify ID | --target DIR [--setup SETUP.json] [--json] [--state-dir DIR]
//   zelsetup uninstall ID | --target DIR [--answer ANSWER] [--force] [--json] [--state-dir DIR]

#include "eventchannel.h"
#include "exitcodes.h"
#include "hostplatform.h"
#include "hostui.h"
#include "listcommand.h"
#include "recovercommand.h"
#include "recovery.h"
#include "setupdescription.h"
#include "setupfolder.h"
#include "setuplanguage.h"
#include "setuprunner.h"
#include "statedirectory.h"
#include "uninstallcommand.h"
#include "verifycommand.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

const char usage[] =
    "usage: zelsetup run SETUP.json --target DIR [--setup-dir DIR] [--lang LANG] [--answer ANSWER] "
    "[--gui] [--log FILE] [--json] [--ignore-interrupted] [--state-dir DIR] | zelsetup recover "
    "[--target DIR] [--discard ID] [--answer ANSWER] [--json] [--state-dir DIR] | zelsetup list [--target "
    "DIR] "
    "[--json] | zelsetup verify ID | --target DIR [--setup SETUP.json] [--json] | zelsetup uninstall ID | "
    "--target DIR [--answer ANSWER] [--force] [--json]";

// Read before the command line is parsed: a command line that cannot be read still gives a
// program that asked for --json a start and an end.
bool jsonRequested = false;
QStringList commandLine;

// A command line that cannot be run, refused before the host's output is set up: the message
// on stderr (with --json the channel's start and end), and the exit code that says nothing ran.
int rejectCommandLine(const QString &message, const QString &command = QString(),
                      const QString &target = QString())
{
    std::fprintf(stderr, "zelsetup: %s\n", qPrintable(message));
    if (jsonRequested) {
        // The reason, without the usage that follows it on standard error.
        const QString error = message.section(QLatin1Char('\n'), 0, 0);
        // Which command it was, where the command line says so before it goes wrong.
        const QStringList commands{QStringLiteral("run"), QStringLiteral("recover"), QStringLiteral("list"),
                                   QStringLiteral("verify"), QStringLiteral("uninstall")};
        const QString named =
            command.isEmpty() && commands.contains(commandLine.value(1)) ? commandLine.value(1) : command;
        QString ignored;
        HostPlatform::writeOutput(
            EventChannel::line(EventChannel::startEvent(named, commandLine.mid(1), target)) +
                EventChannel::line({{QStringLiteral("event"), QStringLiteral("end")},
                                    {QStringLiteral("exitCode"), ExitCode::BadInput},
                                    {QStringLiteral("summary"), error},
                                    {QStringLiteral("error"), error},
                                    {QStringLiteral("changed"), false}}),
            ignored);
    }
    return ExitCode::BadInput;
}

// The command line as the channel's start names it, read before Qt is there to read it; what is
// not UTF-8 shows as replacement characters.
QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    return arguments;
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

// The first argument that is not UTF-8, shown with its bytes outside ASCII escaped; none on
// Windows, where Qt reads the command line as UTF-16.
std::optional<QString> argumentNotUtf8(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
#else
    for (int i = 1; i < argc; ++i) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(QByteArrayView(argv[i]));
        if (!decoder.hasError())
            continue;
        QString shown;
        for (const char *c = argv[i]; *c; ++c) {
            const auto byte = static_cast<unsigned char>(*c);
            shown += byte < 0x80 ? QString(QLatin1Char(*c))
                                 : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
        return shown;
    }
#endif
    return std::nullopt;
}

// Qt's notes on its own start that do not concern a setup; everything else it says is kept, on
// standard error and, once the run has one, in its log.
QtMessageHandler qtDefaultHandler = nullptr;
HostUi *qtMessageLog = nullptr;
QStringList qtMessagesBeforeTheLog; // Qt speaks while it starts, before the log is open
std::thread::id mainThread;

void filterQtMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The runtime directory is needed by nothing zelsetup does, and root often runs without it.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    // The log is written by the main thread alone; what Qt says on a plug-in's thread is on
    // standard error only.
    if (type != QtDebugMsg && std::this_thread::get_id() == mainThread) {
        if (qtMessageLog)
            qtMessageLog->qtMessage(message);
        else
            qtMessagesBeforeTheLog.append(message);
    }
    // zelsetup's own standard error, which a started program's output passing through is not.
    QString ignored;
    if (type == QtFatalMsg ||
        !HostPlatform::writeError((qFormatLogMessage(type, context, message) + QLatin1Char('\n')).toUtf8(),
                                  ignored))
        qtDefaultHandler(type, context, message);
}

// Empty when the installation can go into target: an existing directory or one that can be
// created, writable by this process; otherwise why not, with the system's reason.
QString targetError(const QString &target)
{
    const QFileInfo info(target);
    if (info.exists()) {
        if (!info.isDir())
            return QStringLiteral("--target '%1' is not a directory").arg(target);
        const QString reason = HostPlatform::writeAccessError(target);
        return reason.isEmpty() ? QString()
                                : QStringLiteral("--target '%1' is not writable: %2").arg(target, reason);
    }
    QString existing = target;
    while (!QFileInfo::exists(existing) && QFileInfo(existing).path() != existing)
        existing = QFileInfo(existing).path();
    if (!QFileInfo(existing).isDir())
        return QStringLiteral("--target '%1' cannot be created: '%2' is not a directory")
            .arg(target, existing);
    const QString reason = HostPlatform::writeAccessError(existing);
    return reason.isEmpty()
               ? QString()
               : QStringLiteral("--target '%1' cannot be created in '%2': %3").arg(target, existing, reason);
}

// The target as the file system knows it: the part that exists without links, so that two runs
// that name one directory by two paths find each other.
QString resolvedTarget(const QString &target)
{
    QString existing = target;
    QString rest;
    while (!QFileInfo::exists(existing) && QFileInfo(existing).path() != existing) {
        rest = QFileInfo(existing).fileName() + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
        existing = QFileInfo(existing).path();
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        return target;
    return rest.isEmpty() ? resolved : QDir(resolved).filePath(rest);
}

// Empty when no recovery works on target now and no installation that was interrupted waits for
// `zelsetup recover`; a run over one would mix its files with the other's and leave its recovery
// with a target it no longer knows. The journals name paths as their run did: target as given,
// and as the file system resolves it. exitCode says which it was.
QString otherInstallationError(const Recovery::StateDirectory &state, const QString &target,
                               const QString &resolved, HostUi &ui, bool ignoreInterrupted, int &exitCode)
{
    const Recovery::Interrupted waiting = Recovery::findInterrupted(state);
    for (const JournalFile::Contents &journal : waiting.inProgress) {
        if (!Recovery::touches(journal.pending, target) && !Recovery::touches(journal.pending, resolved))
            continue;
        // No run that goes on holds the target (their records are looked at first): a recovery does.
        exitCode = ExitCode::InProgress;
        return QStringLiteral("a recovery is in progress: it undoes the installation of process %1 in '%2'")
            .arg(QString::number(qulonglong(journal.process.pid)), target);
    }
    for (const Recovery::Installation &installation : waiting.installations) {
        if (installation.committed() || (!installation.touches(target) && !installation.touches(resolved)))
            continue;
        const QString process = QString::number(qulonglong(installation.process.pid));
        ui.warning(
            QStringLiteral("an interrupted installation of '%1' (process %2) waits for 'zelsetup recover'")
                .arg(target, process));
        if (!ignoreInterrupted) {
            exitCode = ExitCode::BadInput;
            return QStringLiteral("not run over the interrupted installation of '%1': run 'zelsetup recover' "
                                  "first, or give --ignore-interrupted")
                .arg(target);
        }
    }
    return QString();
}

// Everything a run checks before its first step beyond the description itself: the target, the
// setup folder and what the steps name in it. Empty when all is well.
QString preparationError(const QString &target, const SetupDescription &setup, const SetupFolders &folders,
                         const QString &setupFolderError)
{
    QString error = targetError(target);
    if (error.isEmpty())
        error = setupFolderError;
    if (error.isEmpty())
        error = ::setupFolderError(setup, folders, target);
    return error;
}

// Claims target for this run in the state directory, after the checks that nothing else works on
// it; 0 when the run may start, else the exit code after the refusal is shown.
int claimTarget(const QString &stateDir, const QString &target, bool ignoreInterrupted, HostUi &ui,
                Recovery::StateDirectory &state, Recovery::RunRecord &record)
{
    QString error = openStateDirectory(stateDir, state);
    if (!error.isEmpty()) {
        ui.refused(ExitCode::BadInput, error);
        return ExitCode::BadInput;
    }
    const QString resolved = resolvedTarget(target);
    switch (record.start(state, resolved, error)) {
    case Recovery::RunRecord::Start::Started:
        break;
    case Recovery::RunRecord::Start::Busy:
        ui.refused(ExitCode::InProgress, error);
        return ExitCode::InProgress;
    case Recovery::RunRecord::Start::Failed:
        ui.refused(ExitCode::BadInput, error);
        return ExitCode::BadInput;
    }
    int exitCode = 0;
    if (!(error = otherInstallationError(state, target, resolved, ui, ignoreInterrupted, exitCode))
             .isEmpty()) {
        record.finish();
        ui.refused(exitCode, error);
        return exitCode;
    }
    return 0;
}

// The options of the commands that look at recorded installations.
struct InstallationOptions
{
    const QCommandLineOption &target;
    const QCommandLineOption &setup;
    const QCommandLineOption &setupDir;
    const QCommandLineOption &answer;
    const QCommandLineOption &force;
    const QCommandLineOption &json;
    const QCommandLineOption &stateDir;
};

// zelsetup list, verify and uninstall: the installation named by its id, or those of --target.
int runInstallationCommand(const QCommandLineParser &parser, const InstallationOptions &options)
{
    const QStringList positional = parser.positionalArguments();
    const QString &command = positional[0];
    const QString target = parser.isSet(options.target)
                               ? QDir::cleanPath(QFileInfo(parser.value(options.target)).absoluteFilePath())
                               : QString();
    const bool takesId = command != QLatin1String("list");
    if (positional.size() > (takesId ? 2 : 1))
        return rejectCommandLine(
            QStringLiteral("unexpected argument '%1' after %2\nzelsetup: ").arg(positional.last(), command) +
            QLatin1String(usage));
    const QString id = positional.value(1);
    if (takesId && id.isEmpty() == target.isEmpty())
        return rejectCommandLine(
            QStringLiteral("%1 needs an installation's id or --target DIR, not both").arg(command));
    if (parser.isSet(options.setup) && (command != QLatin1String("verify") || target.isEmpty()))
        return rejectCommandLine(QStringLiteral("--setup goes with verify --target DIR"));
    if (parser.isSet(options.force) && command != QLatin1String("uninstall"))
        return rejectCommandLine(QStringLiteral("--force goes with uninstall"));

    HostUi::Settings settings;
    settings.json = parser.isSet(options.json);
    settings.interactive = HostPlatform::isTerminal(0) && HostPlatform::isTerminal(1) && !settings.json;
    if (parser.isSet(options.answer)) {
        settings.answer = HostUi::answerFromName(parser.value(options.answer));
        if (!settings.answer || command != QLatin1String("uninstall"))
            return rejectCommandLine(
                QStringLiteral("--answer goes with uninstall, as yes, yes-to-all, no or no-to-all, not '%1'")
                    .arg(parser.value(options.answer)));
    }
    HostUi ui(settings);
    ui.startCommand(commandLine.mid(1), target);
    Recovery::StateDirectory state;
    if (const QString error = openStateDirectory(parser.value(options.stateDir), state); !error.isEmpty()) {
        ui.refused(ExitCode::BadInput, error);
        return ExitCode::BadInput;
    }
    if (command == QLatin1String("list"))
        return runList(ui, state, target);
    if (command == QLatin1String("verify"))
        return runVerify(ui, state,
                         {id, target, parser.value(options.setup), parser.value(options.setupDir)});

    // An uninstall holds its target as a run does.
    QString claimed = target;
    for (const InstallationRecords::Stored &stored : InstallationRecords::readAll(state).records) {
        if (claimed.isEmpty() && stored.record.id == id)
            claimed = stored.record.target;
    }
    if (claimed.isEmpty()) {
        const QString error = QStringLiteral("no installation '%1' is recorded in '%2'").arg(id, state.path);
        ui.refused(ExitCode::NotInstalled, error);
        return ExitCode::NotInstalled;
    }
    HostPlatform::installCancelHandlers(ui.cancelAnnouncement(), ui.abandonAnnouncement());
    Recovery::RunRecord record;
    if (const int refused = claimTarget(parser.value(options.stateDir), claimed, false, ui, state, record))
        return refused;
    const auto endRecord = qScopeGuard([&] { record.finish(); });
    return runUninstall(
        ui, state, record,
        {id, target, parser.isSet(options.force), settings.interactive || settings.answer != 0});
}

} // namespace

int main(int argc, char *argv[])
{
    mainThread = std::this_thread::get_id();
    HostPlatform::ignoreBrokenPipe();
    jsonRequested =
        std::any_of(argv, argv + argc, [](const char *a) { return std::strcmp(a, "--json") == 0; });
    commandLine = argumentsOf(argc, argv);
    qtDefaultHandler = qInstallMessageHandler(filterQtMessages);
    if (const std::optional<QString> word = argumentNotUtf8(argc, argv))
        return rejectCommandLine(
            QStringLiteral("'%1' is not valid UTF-8; paths and texts must be given in UTF-8").arg(*word));
    // Without a display a GUI application cannot even be made; the application is made for the
    // screen only when there is one, and the missing display is named once the command line
    // holds, so that a wrong word is named first.
    const QString displayError = guiRequested(argc, argv) ? HostPlatform::displayError() : QString();
    const bool gui = guiRequested(argc, argv) && displayError.isEmpty();
    std::vector<char *> args = applicationArguments(argc, argv, gui);
    int appArgc = int(args.size()) - 1;
    QApplication app(appArgc, args.data());
    QApplication::setApplicationName(QStringLiteral("zelsetup"));
    QApplication::setApplicationVersion(QStringLiteral(ZEL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Runs the steps of a setup description through the ZelSetup plug-ins, and rolls everything back\n"
            "when a step fails or the run is cancelled.\n\n"
            "Exit codes: 0 every step succeeded; 1 a step failed, everything was rolled back; 2 bad command\n"
            "line or setup description, nothing ran; 3 cancelled (a signal, a question that no terminal and\n"
            "no --answer can answer, a standard output or log that cannot be written), everything was "
            "rolled\n"
            "back; 4 the roll-back is incomplete; 5 a plug-in cannot be loaded, nothing ran; 6 another\n"
            "installation of the target is in progress, nothing ran; 7 verify: not everything is as\n"
            "installed; 8 no such installation is recorded.\n"
            "recover: 0 everything restored (or discarded); 2 bad command line or unknown id; 3 declined;\n"
            "4 a change not restored, a step without a journal not undone, or a journal not read.\n"
            "Commands: run installs, and records the installation; recover rolls back interrupted\n"
            "installations; list shows the recorded installations; verify compares one (ID) or those of\n"
            "--target DIR with the disk; uninstall removes what they made, newest first, and keeps what\n"
            "changed since (unless --force).\n"
            "What went wrong is on standard error. With --json standard output carries JSON events only\n"
            "(schema version %1, zelsetup-events.schema.json beside the setup author's reference).")
            .arg(EventChannel::schemaVersion));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("run, recover, list, verify or uninstall."));
    parser.addPositionalArgument(QStringLiteral("setup|ID"),
                                 QStringLiteral("run: the setup description (JSON); verify, uninstall: the "
                                                "installation's id (see list)."));
    const QCommandLineOption targetOption(
        QStringLiteral("target"),
        QStringLiteral(
            "Target directory of the installation; for recover, only the interrupted installations "
            "that touch it."),
        QStringLiteral("dir"));
    const QCommandLineOption discardOption(
        QStringLiteral("discard"),
        QStringLiteral(
            "recover: drop the journal of the interrupted installation with this id (its changes stay "
            "as they are), after showing them and asking (or --answer yes)."),
        QStringLiteral("id"));
    const QCommandLineOption setupDirOption(
        QStringLiteral("setup-dir"),
        QStringLiteral("The setup folder, where sources, programs and the setup's own plug-ins are found "
                       "(default: the setup description's folder)."),
        QStringLiteral("dir"));
    const QCommandLineOption langOption(
        QStringLiteral("lang"),
        QStringLiteral("Language of the setup (overrides the description; without either, the locale's)."),
        QStringLiteral("lang"));
    const QCommandLineOption answerOption(
        QStringLiteral("answer"),
        QStringLiteral("Answer every question unattended: yes, yes-to-all, no or no-to-all. Without it and "
                       "without a terminal, a question cancels the run."),
        QStringLiteral("answer"));
    const QCommandLineOption guiOption(QStringLiteral("gui"),
                                       QStringLiteral("Show a progress window and real message boxes."));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Write every line, time-stamped, to this file, after a header, with what started "
                       "programs write."),
        QStringLiteral("file"));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("Write one JSON object per event to standard output, and nothing else there "
                       "(schema version %1; started programs write to standard error).")
            .arg(EventChannel::schemaVersion));
    const QCommandLineOption ignoreInterruptedOption(
        QStringLiteral("ignore-interrupted"),
        QStringLiteral("Run even though an interrupted installation of the target waits for recover."));
    const QCommandLineOption stateDirOption(
        QStringLiteral("state-dir"),
        QStringLiteral(
            "Keep the journals and backups of runs in this directory of your own (default: "
            "ZELSETUP_STATE_DIR, else /var/lib/zelsetup for root, ~/.local/state/zelsetup otherwise)."),
        QStringLiteral("dir"));
    const QCommandLineOption setupOption(
        QStringLiteral("setup"),
        QStringLiteral("verify --target: only the newest installation of this setup description, as it is "
                       "now (same description and payload)."),
        QStringLiteral("file"));
    const QCommandLineOption forceOption(
        QStringLiteral("force"),
        QStringLiteral("uninstall: remove the entries that changed since the installation too."));
    parser.addOptions({targetOption, setupDirOption, langOption, answerOption, guiOption, logOption,
                       jsonOption, ignoreInterruptedOption, stateDirOption, setupOption, forceOption,
                       discardOption});
    // parse, not process: process ends the program with 1 on a bad option, and 1 means that a
    // step failed.
    if (!parser.parse(QCoreApplication::arguments()))
        return rejectCommandLine(parser.errorText() + QLatin1Char('\n') + QStringLiteral("zelsetup: ") +
                                 QLatin1String(usage));
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return rejectCommandLine(QStringLiteral("no command given\nzelsetup: ") + QLatin1String(usage));
    if (positional[0] == QLatin1String("recover")) {
        const QString recoverCommand = QStringLiteral("recover");
        RecoverSettings recover;
        if (parser.isSet(targetOption) && !parser.value(targetOption).isEmpty()) {
            recover.target = QDir::cleanPath(QFileInfo(parser.value(targetOption)).absoluteFilePath());
            recover.resolvedTarget = resolvedTarget(recover.target);
        }
        if (positional.size() > 1)
            return rejectCommandLine(
                QStringLiteral("unexpected argument '%1' after recover\nzelsetup: ").arg(positional[1]) +
                    QLatin1String(usage),
                recoverCommand, recover.target);
        for (const QCommandLineOption &runOnly :
             {setupDirOption, langOption, guiOption, logOption, ignoreInterruptedOption}) {
            if (parser.isSet(runOnly))
                return rejectCommandLine(
                    QStringLiteral("--%1 is an option of run, not of recover").arg(runOnly.names().first()),
                    recoverCommand, recover.target);
        }
        if (parser.isSet(setupOption) || parser.isSet(forceOption))
            return rejectCommandLine(QStringLiteral("--setup and --force go with verify and uninstall"),
                                     recoverCommand, recover.target);
        if (parser.isSet(targetOption) && parser.value(targetOption).isEmpty())
            return rejectCommandLine(QStringLiteral("--target needs a directory"), recoverCommand);
        recover.json = parser.isSet(jsonOption);
        recover.interactive = HostPlatform::isTerminal(0) && HostPlatform::isTerminal(1) && !recover.json;
        recover.discard = parser.value(discardOption);
        recover.arguments = commandLine.mid(1);
        if (parser.isSet(discardOption) && recover.discard.isEmpty())
            return rejectCommandLine(QStringLiteral("--discard needs the id of an interrupted installation"),
                                     recoverCommand, recover.target);
        if (parser.isSet(answerOption)) {
            const QString answer = parser.value(answerOption);
            if (answer != QLatin1String("yes") && answer != QLatin1String("yes-to-all") &&
                answer != QLatin1String("no") && answer != QLatin1String("no-to-all"))
                return rejectCommandLine(
                    QStringLiteral("--answer must be yes, yes-to-all, no or no-to-all, not '%1'").arg(answer),
                    recoverCommand, recover.target);
            recover.answer = answer.startsWith(QLatin1String("yes"));
        }
        Recovery::StateDirectory state;
        const QString stateError = openStateDirectory(parser.value(stateDirOption), state);
        if (!stateError.isEmpty())
            return rejectCommandLine(stateError, recoverCommand, recover.target);
        return runRecover(recover, state);
    }
    if (QStringList{QStringLiteral("list"), QStringLiteral("verify"), QStringLiteral("uninstall")}.contains(
            positional[0]) &&
        parser.isSet(discardOption))
        return rejectCommandLine(
            QStringLiteral("--discard is an option of recover, not of %1").arg(positional[0]));
    if (QStringList{QStringLiteral("list"), QStringLiteral("verify"), QStringLiteral("uninstall")}.contains(
            positional[0]))
        return runInstallationCommand(parser, {targetOption, setupOption, setupDirOption, answerOption,
                                               forceOption, jsonOption, stateDirOption});
    if (positional[0] != QLatin1String("run"))
        return rejectCommandLine(
            QStringLiteral("unknown command '%1' (known: run, recover, list, verify, uninstall)\nzelsetup: ")
                .arg(positional[0]) +
            QLatin1String(usage));
    if (parser.isSet(setupOption) || parser.isSet(forceOption))
        return rejectCommandLine(QStringLiteral("--setup and --force go with verify and uninstall"));
    if (positional.size() < 2)
        return rejectCommandLine(QStringLiteral("run needs the setup description\nzelsetup: ") +
                                 QLatin1String(usage));
    if (positional.size() > 2)
        return rejectCommandLine(
            QStringLiteral("unexpected argument '%1' after the setup description\nzelsetup: ")
                .arg(positional[2]) +
            QLatin1String(usage));
    const QString runCommand = QStringLiteral("run");
    if (!parser.isSet(targetOption) || parser.value(targetOption).isEmpty())
        return rejectCommandLine(QStringLiteral("--target DIR is required"), runCommand);
    const QString target = QDir::cleanPath(QFileInfo(parser.value(targetOption)).absoluteFilePath());
    if (parser.isSet(discardOption))
        return rejectCommandLine(QStringLiteral("--discard is an option of recover, not of run"), runCommand,
                                 target);

    HostUi::Settings settings;
    settings.gui = parser.isSet(guiOption);
    settings.json = parser.isSet(jsonOption);
    if (parser.isSet(answerOption)) {
        settings.answer = HostUi::answerFromName(parser.value(answerOption));
        if (!settings.answer)
            return rejectCommandLine(
                QStringLiteral("--answer must be yes, yes-to-all, no or no-to-all, not '%1'")
                    .arg(parser.value(answerOption)),
                runCommand, target);
    }
    if (settings.gui && !displayError.isEmpty())
        return rejectCommandLine(displayError, runCommand, target);
    // A question is asked only where the user sees it and can answer it; with --json the
    // output is for a program.
    settings.interactive = HostPlatform::isTerminal(0) && HostPlatform::isTerminal(1) && !settings.json;
    settings.progressBar = HostPlatform::isTerminal(1) && !settings.json;

    HostUi ui(settings);
    ui.startCommand(commandLine.mid(1), target);
    QString error;
    if (parser.isSet(logOption)) {
        if (!ui.openLog(parser.value(logOption), error)) {
            ui.refused(ExitCode::BadInput,
                       QStringLiteral("--log '%1': %2").arg(parser.value(logOption), error));
            return ExitCode::BadInput;
        }
        ui.logHeader(QCoreApplication::arguments(), target);
    }
    for (const QString &message : std::as_const(qtMessagesBeforeTheLog))
        ui.qtMessage(message);
    qtMessageLog = &ui;
    const auto forgetLog = qScopeGuard([] { qtMessageLog = nullptr; });
    HostPlatform::installCancelHandlers(ui.cancelAnnouncement(), ui.abandonAnnouncement());

    SetupDescription setup;
    QString folderError;
    const SetupFolders folders{QCoreApplication::applicationDirPath(),
                               setupFolderFor(positional[1], parser.value(setupDirOption), folderError)};
    if (!readSetupDescription(positional[1], setup, error) ||
        !(error = preparationError(target, setup, folders, folderError)).isEmpty()) {
        ui.refused(ExitCode::BadInput, error);
        return ExitCode::BadInput;
    }
    for (const QString &warning : std::as_const(setup.warnings))
        ui.warning(warning);
    Recovery::StateDirectory state;
    Recovery::RunRecord record;
    if (const int refused = claimTarget(parser.value(stateDirOption), target,
                                        parser.isSet(ignoreInterruptedOption), ui, state, record))
        return refused;
    const auto endRecord = qScopeGuard([&] { record.finish(); });

    SetupIdentity identity;
    if (!identifySetup(positional[1], setup, folders, target, identity, error)) {
        ui.refused(ExitCode::BadInput, error);
        return ExitCode::BadInput;
    }
    SetupRunner runner(ui, folders, target, state, record);
    runner.setSetupIdentity(identity);
    if (!runner.loadPlugins(setup, error)) {
        ui.refused(ExitCode::PluginNotLoadable, positional[1] + QStringLiteral(": ") + error);
        return ExitCode::PluginNotLoadable;
    }
    const RunLanguage language = chooseLanguage(
        parser.isSet(langOption) ? std::optional(parser.value(langOption)) : std::nullopt,
        setup.hasLanguage ? std::optional(setup.language) : std::nullopt, HostPlatform::messagesLocale());
    if (const QString warning = missingTranslationWarning(language, runner.translationFolders());
        !warning.isEmpty())
        ui.warning(warning);
    return runner.run(setup, language.language);
}
