// ZelSetupPluginDummy: the smallest complete plug-in. It changes nothing; it exercises every
// callback and echoes what it received, so a host can be checked against it.

#include "hostcalls.h"
#include "pluginexports.h"

#include <QObject>

namespace {

QString parameterEcho(const std::vector<std::string> &parameters)
{
    if (parameters.empty())
        return QStringLiteral("|NULL|");
    QString echo;
    for (const std::string &parameter : parameters)
        echo += fromHost(parameter) + QLatin1Char('|');
    return echo;
}

bool askExampleQuestion(MessageBoxCallback messageBox)
{
    const int answer = showMessageBox(messageBox, MessageBox::Question, QObject::tr("Das ist eine Frage."),
                                      QObject::tr("Wie soll die Frage beantwortet werden?"),
                                      MessageBox::Yes | MessageBox::No, MessageBox::No);
    return answer == MessageBox::Yes;
}

// The state of the loaded example plug-in: nothing but the shared part.
class Example : public PluginState
{
public:
    Example() : PluginState(QStringLiteral("ZelSetupPluginDummy")) {}

    PluginWork doWork, undoWork;
};

} // namespace

ZEL_PLUGIN_EXPORTS(Example)

int Example::doWork(GetValueCallback getValue, LogCallback log, MessageBoxCallback messageBox,
                    const std::string &language, const std::vector<std::string> &parameters)
{
    runEntrySequence(getValue, language);

    QString line = QObject::tr("Dummy: doWork -> Sprache:") + fromHost(language);
    line += QStringLiteral("|ParaVector:") + parameterEcho(parameters);
    line += QStringLiteral("TargetDir:") + fromHost(getValue(int(ValueId::TargetDir))) + QLatin1Char('|');

    const bool yes = askExampleQuestion(messageBox);
    line += QStringLiteral("Question-Answer:") + (yes ? QObject::tr("Ja") : QObject::tr("Nein")) +
            QLatin1Char('|');

    logLine(log, 1, 1, line, LogStatus::Ordinary);
    return ResultCode::Success;
}

int Example::undoWork(GetValueCallback, LogCallback log, MessageBoxCallback, const std::string &language,
                      const std::vector<std::string> &parameters)
{
    // Echoed byte for byte: no decoding, no translation.
    std::string line = "Dummy: undoWork -> language: '" + language + "|";
    for (const std::string &parameter : parameters)
        line += parameter + "|";
    log(1, 1, line, LogStatus::Ordinary);
    return ResultCode::Success;
}
