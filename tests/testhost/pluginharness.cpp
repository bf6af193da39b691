// The test host: a fresh copy of a plug-in per harness, callbacks that record and answer.

#include "pluginharness.h"

#include "hostenvironment.h"

#include "stepprotocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

// Plays the host for a plug-in in two ways and returns both in the same record types. Inside the
// test process a PluginHarness passes itself to the loaded library, so log lines, message boxes
// and value requests land in its lists while answers come from its script. In a child process the
// steps become command-line arguments, and the records the child prints are parsed back into a
// ChildRun. The formatted functions turn either kind of result into text for comparison.
QString pluginFile(const QString &deliverable)
{
    return pluginFilePath(QStringLiteral(ZEL_PLUGIN_DIR), deliverable);
}

PluginHarness::PluginHarness(const QString &deliverable)
{
    // dlopen hands back the already loaded module for a path it has seen, and a module
    // that cannot be unloaded would keep its state; a copy under a new path is always new.
    const QString original = pluginFile(deliverable);
    // The file keeps its name; the harness's own temporary folder is what makes the path new. That
    // folder is declared before m_library, so the library is destroyed first and the folder after
    // it.
    const QString copy = m_copyDir.filePath(QFileInfo(original).fileName());
    if (!QFile::copy(original, copy)) {
        // errorString prefers this text to the library's own, which would say nothing of the copy
        // since load is not reached.
        m_error = QStringLiteral("cannot copy %1 to %2").arg(original, copy);
        return;
    }
    m_library.load(copy);
}

namespace {
// The setup folder in the environment while a call runs.
class NamedSetupFolder
{
public:
    // An empty folder removes the variable, even one inherited from the shell that started the
    // tests, so the plug-in sees a host that names none.
    explicit NamedSetupFolder(const std::string &folder)
    {
        if (folder.empty())
            qunsetenv(setupDirectoryVariable);
        else
            qputenv(setupDirectoryVariable, QByteArray::fromStdString(folder));
    }
    ~NamedSetupFolder() { qunsetenv(setupDirectoryVariable); }
    // A copy would unset the variable when it is destroyed, while the first object's call may
    // still be running.
    NamedSetupFolder(const NamedSetupFolder &) = delete;
    NamedSetupFolder &operator=(const NamedSetupFolder &) = delete;
};
} // namespace

int PluginHarness::doWork(const std::string &language, const std::vector<std::string> &parameters)
{
    // Must stay a named variable: it lives until the return value has been computed, so the folder
    // is set for the whole call, callbacks included.
    const NamedSetupFolder named(setupDir);
    return m_library.doWork(*this, language, parameters);
}

// Nothing is reset between the calls: undo adds to the records of an earlier doWork and takes the
// answers it left over. A test that wants them apart calls clearRecords in between.
int PluginHarness::undoWork(const std::string &language, const std::vector<std::string> &parameters)
{
    const NamedSetupFolder named(setupDir);
    return m_library.undoWork(*this, language, parameters);
}

// Unlike the two calls above, this one does not set the setup folder.
void PluginHarness::cleanUp()
{
    m_library.cleanUp();
}

// Empties the records only; unused answers, whileAsked and the three folders stay as the test set
// them.
void PluginHarness::clearRecords()
{
    logLines.clear();
    logBytes.clear();
    messageBoxes.clear();
    valueIdsAsked.clear();
}

std::string PluginHarness::value(int id)
{
    valueIdsAsked.append(id);
    return valueOf(id, translationDir, targetDir);
}

void PluginHarness::log(int total, int position, const QString &text, int status, QByteArrayView sent)
{
    logLines.append({total, position, text, status});
    // Copies the bytes, since the view only borrows them. Both lists grow together, so one index
    // means the same call in each.
    logBytes.append(sent.toByteArray());
}

int PluginHarness::messageBox(int icon, const QString &title, const QString &text, int buttons,
                              int defaultButton)
{
    // Recorded before whileAsked runs, so that function already finds the open box as the last
    // entry.
    messageBoxes.append({icon, title, text, buttons, defaultButton});
    if (whileAsked)
        whileAsked();
    return answers.isEmpty() ? defaultButton : answers.takeFirst();
}

QString formatted(const LogLine &line)
{
    // The arg overload with several strings fills all places in one pass, so a "%1" inside the
    // text stays as it is: total 3, position 1, text "copy %1", status 0 gives "3|1|copy %1|0".
    return QStringLiteral("%1|%2|%3|%4")
        .arg(QString::number(line.total), QString::number(line.position), line.text,
             QString::number(line.status));
}

QString formatted(const MessageBoxCall &call)
{
    return QStringLiteral("%1|%2|%3|0x%4|0x%5")
        .arg(QString::number(call.icon), call.title, call.text, QString::number(call.buttons, 16),
             QString::number(call.defaultButton, 16));
}

QStringList formatted(const QList<LogLine> &lines)
{
    QStringList result;
    for (const LogLine &line : lines)
        result.append(formatted(line));
    return result;
}

QStringList formatted(const QList<MessageBoxCall> &calls)
{
    QStringList result;
    for (const MessageBoxCall &call : calls)
        result.append(formatted(call));
    return result;
}

namespace {
const QFileDevice::Permissions readableByAll =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// Copies file into the program folder once; false when it cannot be made readable for nobody.
bool stageFile(const QString &file, QString &staged)
{
    staged = unprivilegedProgramDir() + QLatin1Char('/') + QFileInfo(file).fileName();
    if (QFileInfo::exists(staged))
        return true;
    // QFile::copy takes over the source's permissions, which may shut other users out, so they are
    // set afterwards.
    return QFile::copy(file, staged) && QFile::setPermissions(staged, readableByAll);
}
} // namespace

QString stepHostProgram()
{
    return QStringLiteral(ZEL_STEPHOST);
}

QStringList stepHostArguments(const QString &pluginPath, const std::string &language,
                              const std::string &targetDir, const std::string &translationDir,
                              const QList<int> &answers, const QList<ChildStep> &steps)
{
    QStringList answerTexts;
    for (int answer : answers)
        answerTexts.append(QString::number(answer));
    // "-" keeps the fifth place filled when there are no answers. Language "de", answers 1 and 2
    // and one Do step with parameter "a" give: plug-in, de, target, translation, "1,2", "do", "a",
    // ";".
    QStringList arguments{pluginPath, QString::fromStdString(language), QString::fromStdString(targetDir),
                          QString::fromStdString(translationDir),
                          answerTexts.isEmpty() ? QStringLiteral("-") : answerTexts.join(QLatin1Char(','))};
    for (const ChildStep &step : steps) {
        arguments.append(step.kind == ChildStep::Do     ? QStringLiteral("do")
                         : step.kind == ChildStep::Undo ? QStringLiteral("undo")
                                                        : QStringLiteral("cleanup"));
        for (const std::string &parameter : step.parameters)
            arguments.append(QString::fromStdString(parameter));
        // Ends the step for the child's parser, so no parameter may itself be exactly ";".
        arguments.append(QStringLiteral(";"));
    }
    return arguments;
}

QString unprivilegedProgramDir()
{
    // In /tmp, not the temporary path: tests point TMPDIR at folders of their own, which go
    // with the test, and at full file systems.
    struct Folder
    {
        // QTemporaryDir creates its folder for the owner alone. The member dir is initialised
        // before this body runs, so the path exists here.
        Folder() { QFile::setPermissions(dir.path(), readableByAll); }
        QTemporaryDir dir{QStringLiteral("/tmp/zel_unprivileged-XXXXXX")};
    };
    static const Folder folder;
    return folder.dir.path();
}

namespace {
// What a child run printed, once it has ended; error says why it did not run to its end.
ChildRun readChildRun(QProcess &child)
{
    ChildRun run;
    // A child that could not be started, ran longer than 120 seconds, crashed or returned another
    // code than 0 gives an error and no records at all.
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        run.error =
            QStringLiteral("zel_stephost failed: ") + QString::fromLocal8Bit(child.readAllStandardError());
        return run;
    }

    const QStringList records =
        QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &record : records) {
        const QStringList f = StepProtocol::decode(record);
        // The status travels before the text but follows it in LogLine, hence f[4] before f[3]:
        // "log", 3, 1, 0, "done" becomes {3, 1, "done", 0}. Records of another kind or length are
        // passed over.
        if (f[0] == QLatin1String("log") && f.size() == 5)
            run.logLines.append({f[1].toInt(), f[2].toInt(), f[4], f[3].toInt()});
        else if (f[0] == QLatin1String("box") && f.size() == 6)
            run.messageBoxes.append({f[1].toInt(), f[4], f[5], f[2].toInt(), f[3].toInt()});
        else if (f[0] == QLatin1String("result") && f.size() == 2)
            run.results.append(f[1].toInt());
    }
    return run;
}

QProcessEnvironment childEnvironment(QProcessEnvironment environment)
{
    // zel_stephost creates a QGuiApplication, which needs a platform; this one works without a
    // display and replaces any value the caller set.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}
} // namespace

ChildRun runStepsAsUnprivilegedUser(const QString &deliverable, const std::string &language,
                                    const std::string &targetDir, const std::string &translationDir,
                                    const QList<int> &answers, const QList<ChildStep> &steps,
                                    const QProcessEnvironment &environment)
{
    QString stepHost;
    QString plugin;
    if (!stageFile(QStringLiteral(ZEL_STEPHOST), stepHost) || !stageFile(pluginFile(deliverable), plugin)) {
        ChildRun run;
        run.error = QStringLiteral("cannot copy zel_stephost and the plug-in to ") + unprivilegedProgramDir();
        return run;
    }

    QProcess child;
    child.setProcessEnvironment(childEnvironment(environment));
    child.setWorkingDirectory(unprivilegedProgramDir());
    zeltest::startAsUnprivilegedUser(
        child, stepHost, stepHostArguments(plugin, language, targetDir, translationDir, answers, steps));
    return readChildRun(child);
}

ChildRun runStepsInChild(const QString &deliverable, const std::string &language,
                         const std::string &targetDir, const std::string &translationDir,
                         const QList<int> &answers, const QList<ChildStep> &steps,
                         const QProcessEnvironment &environment, const QStringList &prefix)
{
    // With a prefix, its first entry is the program started and zel_stephost becomes one of its
    // arguments; without one, zel_stephost is started directly.
    QStringList command = prefix;
    command << stepHostProgram()
            << stepHostArguments(pluginFile(deliverable), language, targetDir, translationDir, answers,
                                 steps);
    QProcessEnvironment env = childEnvironment(environment);
    // LeakSanitizer cannot look at a process that strace traces, and fails its exit.
    if (!prefix.isEmpty() && env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(command.first(), command.mid(1));
    return readChildRun(child);
}
