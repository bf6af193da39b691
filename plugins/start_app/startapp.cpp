// ZelSetupStartApp: starts a program, or opens a document with its associated application, as
// one installation step, and waits until the started process has ended. Nothing to revert.

#include "hostcalls.h"
#include "placeholders.h"
#include "platform.h"
#include "pluginexports.h"

#include <QFile>
#include <QObject>

// This plug-in's own result, next to the shared ones and the Windows error numbers it passes
// through.
namespace StartAppResult {
constexpr int UnknownError = -11300; // no process was started, for a reason not in the table
} // namespace StartAppResult

namespace {

struct StartRequest
{
    QString program;
    QString workingDirectory;
    QString commandLine;
    bool ignoreErrors = false;
};

// How a start that yielded no process is reported: the result is the error number itself.
struct StartFailure
{
    Platform::ErrorNumber error;
    const char *text;
    bool namesProgram; // the text has %1 for the program path
};

const StartFailure startFailures[] = {
    {Platform::Error::FileNotFound, QT_TRANSLATE_NOOP("QObject", "run_app: Datei '%1' nicht gefunden"), true},
    {Platform::Error::PathNotFound,
     QT_TRANSLATE_NOOP("QObject", "run_app: Das Verzeichnis der Datei '%1' nicht gefunden"), true},
    {Platform::Error::AccessDenied,
     QT_TRANSLATE_NOOP("QObject", "run_app: Der Zugriff auf die Datei '%1' wurde verweigert"), true},
    {Platform::Error::NotEnoughMemory,
     QT_TRANSLATE_NOOP(
         "QObject",
         "run_app: Es ist nicht genügender Speicher für die Ausführen der Anwendung '%1' vorhanden"),
     true},
    {Platform::Error::SharingViolation,
     QT_TRANSLATE_NOOP("QObject", "run_app: Es ist eine Freigabeverletzung aufgetreten"), false},
    {Platform::Error::NoAssociation,
     QT_TRANSLATE_NOOP(
         "QObject",
         "run_app: Die angegebene Dateinamenserweiterung der Datei '%1' ist keiner Anwendung zugeordnet"),
     true},
    {Platform::Error::DdeFail, QT_TRANSLATE_NOOP("QObject", "run_app: Transaktion (DDE) ist fehlgeschlagen"),
     false},
    {Platform::Error::DllNotFound,
     QT_TRANSLATE_NOOP("QObject", "run_app: Eine der zum Ausführen der Anwendung '%1' erforderliche "
                                  "Bibliotheksdatei kann nicht gefunden werden"),
     true},
    {Platform::Error::Cancelled,
     QT_TRANSLATE_NOOP("QObject", "run_app: Benutzer hat die Ausführen der Anwendung '%1' abgebrochen"),
     true},
};

StartRequest readRequest(const std::vector<std::string> &parameters)
{
    const auto parameter = [&parameters](std::size_t index) {
        return index < parameters.size() ? fromHost(parameters[index]) : QString();
    };
    StartRequest request;
    request.program = parameter(0);
    request.workingDirectory = parameter(1);
    request.commandLine = parameter(2);
    // The whole text, not split at "&": "ignoreerr" joined to another word sets nothing.
    request.ignoreErrors = parameter(3) == QLatin1String(ignoreErrorsKeyword);
    return request;
}

void expandPlaceholders(StartRequest &request, GetValueCallback getValue)
{
    expandPlaceholder(request.program, getValue);
    expandPlaceholder(request.workingDirectory, getValue);
    expandPlaceholder(request.commandLine, getValue);
    // Quotation marks are awkward inside a setup description; apostrophes stand in for them.
    request.commandLine.replace(QLatin1Char('\''), QLatin1Char('"'));
}

// The line and result for a start that handed back no process.
int startFailure(Platform::ErrorNumber error, const QString &program, QString &line)
{
    for (const StartFailure &failure : startFailures) {
        if (failure.error != error)
            continue;
        line = failure.namesProgram ? QObject::tr(failure.text).arg(program) : QObject::tr(failure.text);
        return int(failure.error);
    }
    line = QObject::tr("run_app: Es ist ein unbekannter Fehler aufgetreten");
    return StartAppResult::UnknownError;
}

// Every failure: one line, with failure status also when "ignoreerr" turns it into 0, and a
// critical message that repeats it.
int reportRunFailure(LogCallback log, MessageBoxCallback messageBox, const QString &line, int result,
                     bool ignoreErrors)
{
    return reportFailure(log, messageBox, {line, std::nullopt, line, result}, ignoreErrors);
}

// The state of the loaded start-application plug-in: nothing but the shared part.
class StartApp : public PluginState
{
public:
    StartApp() : PluginState(QStringLiteral("ZelSetupStartApp")) {}

    PluginWork doWork;
    // Nothing to revert.
    int undoWork(GetValueCallback, LogCallback, MessageBoxCallback, const std::string &,
                 const std::vector<std::string> &)
    {
        return ResultCode::Success;
    }
};

} // namespace

ZEL_PLUGIN_EXPORTS(StartApp)

int StartApp::doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,
                     const std::string &language, const std::vector<std::string> &parameters)
{
    if (parameters.size() < startAppParameters.required)
        return reportRunFailure(log, messageBox, QObject::tr("run_app: Zu wenig Parameter."),
                                ResultCode::TooFewParameters, false);

    StartRequest request = readRequest(parameters);
    runEntrySequence(getValue, language);
    expandPlaceholders(request, getValue);

    // A relative program path is looked up against the current directory before it changes.
    if (!QFile::exists(request.program))
        return reportRunFailure(
            log, messageBox,
            QObject::tr("run_app: Auszuführende Applikation '%1' nicht gefunden").arg(request.program),
            ResultCode::SourceNotFound, request.ignoreErrors);

    // The started program inherits the working directory; the host is back where it was once the
    // step ends, so that a roll-back can remove that directory. A failure to enter it leaves the
    // current directory as it was.
    const Platform::CurrentDirectoryKept hostDirectory;
    Platform::ErrorNumber ignored = Platform::Error::None;
    Platform::setCurrentDirectory(request.workingDirectory.toStdWString(), ignored);

    Platform::ProcessHandle process = nullptr;
    Platform::ErrorNumber error = Platform::Error::None;
    if (!Platform::startFile(request.program.toStdWString(), request.commandLine.toStdWString(), process,
                             error)) {
        QString line;
        const int result = startFailure(error, request.program, line);
        return reportRunFailure(log, messageBox, line, result, request.ignoreErrors);
    }

    // The exit code of the started process is not ours to judge.
    Platform::waitForProcess(process);
    Platform::closeProcess(process);
    logLine(log, 1, 1, QObject::tr("run_app: Auszuführende Applikation '%1' ausgeführt").arg(request.program),
            LogStatus::Ordinary);
    return ResultCode::Success;
}
