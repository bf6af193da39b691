// A test host for one plug-in: loads a fresh copy of the plug-in file, supplies the three
// callbacks, records every call the plug-in makes into the host and answers from a script.
#pragma once

#include "pluginhost.h"
#include "pluginlibrary.h"
#include "programs.h"

#include <QList>
#include <QMetaType>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

// A step's parameter list, as the host hands it over; a column type of the test tables.
using Params = std::vector<std::string>;
Q_DECLARE_METATYPE(Params)

// The title of every critical message of the plug-ins, in the German source text.
inline const QString criticalTitle = QStringLiteral("Es ist ein kritischer Fehler aufgetreten.");

struct LogLine
{
    int total = 0;
    int position = 0;
    QString text;
    int status = 0;
    bool operator==(const LogLine &other) const = default;
};

struct MessageBoxCall
{
    int icon = 0;
    QString title;
    QString text;
    int buttons = 0;
    int defaultButton = 0;
    bool operator==(const MessageBoxCall &other) const = default;
};

// Path of a built plug-in, by its deliverable name ("ZelSetupCopyFiles").
QString pluginFile(const QString &deliverable);

class PluginHarness : private PluginHost
{
public:
    // Loads a private copy of the plug-in file, so that every harness starts with the
    // module-level state of a freshly loaded plug-in.
    explicit PluginHarness(const QString &deliverable);
    PluginHarness(const PluginHarness &) = delete;
    PluginHarness &operator=(const PluginHarness &) = delete;

    bool isLoaded() const { return m_library.isLoaded(); }
    QString errorString() const { return m_error.isEmpty() ? m_library.errorString() : m_error; }

    int doWork(const std::string &language, const std::vector<std::string> &parameters);
    int undoWork(const std::string &language, const std::vector<std::string> &parameters);
    void cleanUp();

    // Values the host answers for ValueId::TranslationDir and ValueId::TargetDir (UTF-8), and the
    // setup folder it names in the environment during its calls, as zelsetup does; empty: none,
    // as another host names none.
    std::string translationDir;
    std::string targetDir;
    std::string setupDir;

    // Scripted message-box answers, taken from the front; when none is left the box
    // answers its default button.
    QList<int> answers;
    // Runs while a message box is open, before it is answered: there a test changes the disk
    // as another program would while the user thinks.
    std::function<void()> whileAsked;

    // What the plug-in did through the callbacks, in order.
    QList<LogLine> logLines;
    QList<QByteArray> logBytes; // the same lines as the plug-in sent them, undecoded
    QList<MessageBoxCall> messageBoxes;
    QList<int> valueIdsAsked;

    void clearRecords();

private:
    std::string value(int id) override;
    void log(int total, int position, const QString &text, int status, QByteArrayView sent) override;
    int messageBox(int icon, const QString &title, const QString &text, int buttons,
                   int defaultButton) override;

    QTemporaryDir m_copyDir;
    QString m_error; // why the copy could not be made
    PluginLibrary m_library;
};

// One step of a run in a child process.
struct ChildStep
{
    enum Kind { Do, Undo, CleanUp };
    Kind kind = Do;
    std::vector<std::string> parameters;
};

// What a child run of steps did through the callbacks; error is empty when it ran.
struct ChildRun
{
    QString error;
    QList<int> results; // one per Do and Undo step
    QList<LogLine> logLines;
    QList<MessageBoxCall> messageBoxes;
};

// zel_stephost, and its arguments that run these steps of the plug-in file and print every
// callback: for a test that runs the child under a tool of its own (strace).
QString stepHostProgram();
QStringList stepHostArguments(const QString &pluginPath, const std::string &language,
                              const std::string &targetDir, const std::string &translationDir,
                              const QList<int> &answers, const QList<ChildStep> &steps);

// The folder a child run starts from: copies of zel_stephost and of the plug-in files, in a
// folder user nobody may read, since the build tree may lie below one that only root may enter
// (a checkout below /root). It is the child's program directory, which a copy-files source is
// relative to, and its current directory.
QString unprivilegedProgramDir();

// Runs the steps in one child process (zel_stephost) as the unprivileged user nobody
// (zeltest::unprivilegedUid), against a copy of the built plug-in file; where that cannot be
// done, zeltest::unprivilegedUserUnavailable() says why. The child sees the given environment
// (set TMPDIR there); every folder it must reach has to be accessible to that user.
ChildRun
runStepsAsUnprivilegedUser(const QString &deliverable, const std::string &language,
                           const std::string &targetDir, const std::string &translationDir,
                           const QList<int> &answers, const QList<ChildStep> &steps,
                           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// One line per record, "total|position|text|status" and "icon|title|text|buttons|default"
// (numbers in hex for the message boxes), so that QCOMPARE on the lists shows the first
// difference readably.
QStringList formatted(const QList<LogLine> &lines);
QStringList formatted(const QList<MessageBoxCall> &calls);
QString formatted(const LogLine &line);
QString formatted(const MessageBoxCall &call);
