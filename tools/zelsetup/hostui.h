// How zelsetup shows what happens: log lines with a progress bar on a terminal, message boxes
// as real dialogs (--gui), terminal prompts or unattended answers, one JSON object per event
// (--json), and a time-stamped log file of everything (--log).
#pragma once

#include "hostplatform.h"
#include "notrestored.h"

#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class ProgressWindow;

class HostUi
{
public:
    struct Settings
    {
        bool gui = false;         // a progress window and real message boxes
        int answer = 0;           // a QMessageBox::StandardButton for every question; 0 = none
        bool interactive = false; // standard input is a terminal the user can answer on
        bool progressBar = false; // standard output is a terminal
        bool json = false;        // standard output carries one JSON object per event
    };

    explicit HostUi(const Settings &settings);
    ~HostUi();

    // Opens the log file, emptied; false and the system's reason if it cannot be written.
    bool openLog(const QString &fileName, QString &error);
    // The log's first event: the version, the command line, the user, the target and the time.
    void logHeader(const QStringList &arguments, const QString &target);

    void stepStarted(int step, int count, const QString &plugin);
    // A plug-in's log line; a non-zero status marks a failure.
    void logLine(int total, int position, const QString &text, int status);
    void stepEnded(int step, const QString &plugin, int code);
    // A change on the disk as a plug-in's journal tells it, for --json.
    void change(const QString &action, const QString &kind, const QString &path, const QString &plugin);
    // Whether the change events are wanted.
    bool wantsChanges() const { return m_settings.json; }
    void cancelled(int afterStep, const QString &plugin);
    void undoStarted(const QString &plugin);
    void rollBackEnded(const QList<NotRestored> &notRestored);
    // The last event of a run that got as far as its first step: how it ended, and whether the
    // disk differs from before the run.
    void end(int exitCode, const QString &summary, bool changed);
    // A run refused before its first step: the message on standard error, the end event, and
    // with --gui a box.
    void refused(int exitCode, const QString &message);
    // What the host decided on its own, with no answer to be had or after a cancel, and how the
    // run goes on: a line of its own, the JSON event "note".
    void hostDecision(const QString &text);
    // Something the run goes on with but the setup author should change; on standard error.
    void warning(const QString &text);
    // The first event of a command, with --json (EventChannel::startEvent): the command line
    // after the program, which begins with the command, and the target (empty where none is given).
    void startCommand(const QStringList &arguments, const QString &target);
    // A line of a command that looks at recorded installations (list, verify, uninstall): text on
    // standard output (and on standard error where it tells what went wrong), event for --json;
    // either may be empty, for a line that only one of the two outputs has.
    void commandLine(const QString &text, const QJsonObject &event, bool wentWrong = false);
    // What Qt itself warns of, which Qt's own handler shows on standard error: kept in the log.
    void qtMessage(const QString &text);
    // A plug-in's message box; returns the pressed QMessageBox::StandardButton.
    int messageBox(int icon, const QString &title, const QString &text, int buttons, int defaultButton);

    // "yes", "yes-to-all", "no", "no-to-all" as a button value; 0 for anything else.
    static int answerFromName(const QString &name);

    // The line the first cancel signal writes at once, in the form of this output.
    QByteArray cancelAnnouncement() const;
    QByteArray abandonAnnouncement() const;

private:
    QByteArray announcement(const char *event, const char *text) const;
    // One event: text for the terminal and the log file, event for --json; what wentWrong goes to
    // standard error too.
    void report(const QString &text, const QJsonObject &event, bool wentWrong = false);
    void emitJson(const QJsonObject &event);
    // An event from the thread that passes started programs' output through.
    void emitFromPassing(const QJsonObject &event);
    // What went wrong, as the end's "error" says it.
    QString errorText(int exitCode, const QString &summary) const;
    // The first reason a cancel was asked for, where zelsetup itself asked.
    void cancelledBecause(const QString &reason);
    void print(const QString &line);
    void writeLog(const QString &text);
    void writeOutput(const QByteArray &bytes);
    void writeError(const QString &text);
    // Standard output or the log cannot be written: the run is cancelled (from any thread), and
    // takeOutputLosses says so on the main thread.
    void outputLost(const QString &what, const QString &reason);
    void takeOutputLosses();
    // Before a line of its own: what started programs wrote so far, and what could not be written.
    void catchUp();
    void startPassing();
    void endPassing();
    void passedLine(bool isError, const QByteArray &line);
    QByteArray progressBar();
    void hideProgress();
    void answered(int answer, const QString &how);
    int unattendedAnswer(int buttons, int defaultButton) const;
    int dialog(int icon, const QString &title, const QString &text, int buttons, int defaultButton);
    void showFinalMessage(int exitCode, const QString &summary);
    int promptOnTerminal(const QString &title, const QString &text, int buttons, int defaultButton,
                         HostPlatform::ReadResult &result);

    Settings m_settings;
    const bool m_outputIsError;   // standard output and error are one file
    QMutex m_logMutex;            // the passing of started programs' output writes the log too
    QRecursiveMutex m_eventMutex; // and the channel's events
    std::unique_ptr<QFile> m_log;
    bool m_logLost = false;
    std::atomic<bool> m_outputLost{false};
    QMutex m_lossMutex;
    QStringList m_losses;      // not said yet
    bool m_passing = false;    // started programs' output passes through zelsetup
    QString m_lastFailureLine; // of the running step
    QString m_failure;         // the failed step, with what it said
    QString m_cancelReason;
    int m_undoFailures = 0;
    bool m_boxIsCritical = false; // the plug-in's box being shown is a failure report
    std::atomic<int> m_step{0};
    int m_total = 0;
    int m_position = 0;
    bool m_progressShown = false;
    std::unique_ptr<ProgressWindow> m_window; // with --gui
    QStringList m_notRestored;                // for the final message
};
