// Presentation of log lines, message boxes and the run's events for zelsetup.

#include "hostui.h"

#include "eventchannel.h"
#include "exitcodes.h"
#include "hostplatform.h"
#include "plugininterface.h"
#include "progresswindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QMutexLocker>

#include <algorithm>

namespace {

// One row ties a button's bit to the key typed for it at the terminal and to the name used in
// dialogs' records, prompts and events. The name in lower case is accepted as a typed answer too,
// so changing it changes both the channel's events and what promptOnTerminal takes.
struct ButtonName
{
    int button;
    const char *key;
    const char *name;
};

// The buttons a plug-in may offer, in the order a dialog shows them.
const ButtonName buttonNames[] = {
    {MessageBox::Ok, "o", "Ok"},
    {MessageBox::Yes, "y", "Yes"},
    {MessageBox::YesToAll, "a", "Yes to all"},
    {MessageBox::No, "n", "No"},
    {MessageBox::NoToAll, "l", "No to all"},
};

// A value that is no single button of the table comes out in hexadecimal instead of being hidden:
// 0, for a default that was not given, becomes "0x0".
QString buttonName(int button)
{
    for (const ButtonName &b : buttonNames) {
        if (b.button == button)
            return QString::fromLatin1(b.name);
    }
    return QStringLiteral("0x%1").arg(button, 0, 16);
}

// The names come in the table's order, whatever the bit values are. Bits without a row in the
// table are left out.
QStringList buttonList(int buttons)
{
    QStringList names;
    for (const ButtonName &b : buttonNames) {
        if (buttons & b.button)
            names.append(QString::fromLatin1(b.name));
    }
    return names;
}

// What a question is answered with once the run is being cancelled: the answer that changes
// the least, as everything is rolled back anyway.
int cancelAnswer(int buttons, int defaultButton)
{
    // With Yes, No and "No to all" offered this gives "No to all", with Yes and No it gives No.
    // With Ok alone neither test holds and the default is returned.
    if (buttons & MessageBox::NoToAll)
        return MessageBox::NoToAll;
    if (buttons & MessageBox::No)
        return MessageBox::No;
    return defaultButton;
}

// A question with more than one button waits for a choice; a message with Ok alone does not.
bool needsAnswer(int buttons, int defaultButton)
{
    // Taking the default's bit away leaves the other choices: Ok with default Ok leaves 0, so
    // nothing is asked, while Yes and No with default Yes leave No, so an answer is needed.
    return (buttons & ~defaultButton) != 0;
}

const char cancelText[] = "interrupted: the running step ends first, then everything is rolled back";
const char abandonText[] = "interrupted again: stopped at once, without roll-back; "
                           "'zelsetup recover' restores what the journal holds";

} // namespace

// Whether the two outputs are one file is asked once, before startPassing puts zelsetup between
// the process and its outputs. Without gui, m_window stays null, and that is what the later
// methods test for.
HostUi::HostUi(const Settings &settings)
    : m_settings(settings), m_outputIsError(HostPlatform::outputAndErrorAreOneFile())
{
    if (!m_settings.gui)
        return;
    m_window = std::make_unique<ProgressWindow>(QStringLiteral("zelsetup: ") + QLatin1String(cancelText));
    QObject::connect(m_window.get(), &ProgressWindow::cancelClicked, m_window.get(), [this] {
        HostPlatform::requestCancel();
        // cancelledBecause keeps the first reason it gets. It comes before hostDecision, because
        // that reports, and a report may take up an output loss which would then be recorded as
        // the reason instead of the click.
        cancelledBecause(QStringLiteral("cancelled in the window"));
        hostDecision(
            QStringLiteral("cancelled in the window: the running step ends first, then everything is "
                           "rolled back"));
    });
}

HostUi::~HostUi()
{
    // The callbacks given to passOutputThrough hold this object and run on another thread, so the
    // passing has to end before the members they use are destroyed.
    endPassing();
}

bool HostUi::openLog(const QString &fileName, QString &error)
{
    m_log = std::make_unique<QFile>(fileName);
    // Unbuffered, so that a full disk shows in the result of the very write that hits it, which
    // writeLog relies on. An existing log of that name is emptied.
    if (!m_log->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered)) {
        error = m_log->errorString();
        // A null m_log means "no log" to writeLog and startPassing, so a file that did not open
        // must not stay behind. The reason is read first, as it goes with the file object.
        m_log.reset();
        return false;
    }
    return true;
}

void HostUi::logHeader(const QStringList &arguments, const QString &target)
{
    QStringList quoted;
    for (const QString &argument : arguments) {
        // An empty argument must be quoted or it would vanish from the line. Letters of any script
        // count as plain.
        const bool plain = !argument.isEmpty() && std::all_of(argument.begin(), argument.end(), [](QChar c) {
            return c.isLetterOrNumber() || QStringLiteral("-_./:=%+,@").contains(c);
        });
        // Quoted the way a POSIX shell reads it back: it's becomes 'it'\''s', where the quote is
        // closed, an escaped one added and the quoting opened again.
        quoted.append(plain ? argument
                            : QLatin1Char('\'') +
                                  QString(argument).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
                                  QLatin1Char('\''));
    }
    // This form of arg() fills in its strings in one pass, so a "%4" inside an argument of the
    // user's stays as typed. The start time is converted to a fixed offset because Qt's ISO form
    // names the offset then, but not for plain local time; the stamps writeLog adds are in UTC.
    writeLog(QStringLiteral("zelsetup %1\ncommand line: %2\nuser: %3\ntarget: %4\nstarted: %5")
                 .arg(QCoreApplication::applicationVersion(), quoted.join(QLatin1Char(' ')),
                      HostPlatform::userName(), target,
                      QDateTime::currentDateTime()
                          .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                          .toString(Qt::ISODateWithMs)));
}

// The names must match exactly, in lower case. 0 stands for an unknown name, and as
// m_settings.answer 0 means that no answer was given, so a caller has to check for it.
int HostUi::answerFromName(const QString &name)
{
    if (name == QLatin1String("yes"))
        return MessageBox::Yes;
    if (name == QLatin1String("yes-to-all"))
        return MessageBox::YesToAll;
    if (name == QLatin1String("no"))
        return MessageBox::No;
    if (name == QLatin1String("no-to-all"))
        return MessageBox::NoToAll;
    return 0;
}

// Written by the signal handler as it stands, so made in full beforehand.
QByteArray HostUi::announcement(const char *event, const char *text) const
{
    // The machine channel gets a whole event on its line, as a reader parsing JSON could not take
    // the plain text.
    if (m_settings.json)
        return EventChannel::lineWithTimeToFill(
            {{QStringLiteral("event"), QLatin1String(event)}, {QStringLiteral("text"), QLatin1String(text)}});
    // On a terminal the line replaces the progress bar instead of running on from it.
    return QByteArray(m_settings.progressBar ? "\r\033[K" : "") + "zelsetup: " + text + '\n';
}

QByteArray HostUi::cancelAnnouncement() const
{
    return announcement("cancelling", cancelText);
}

QByteArray HostUi::abandonAnnouncement() const
{
    return announcement("abandoned", abandonText);
}

// Also called on the thread that passes started programs' output through.
void HostUi::writeLog(const QString &text)
{
    // The lock is held until the whole line is written, so that a line of a started program cannot
    // land inside one of zelsetup's own.
    const QMutexLocker lock(&m_logMutex);
    if (!m_log || m_logLost)
        return;
    // Continuation lines are indented, so that every line of the file that starts with a time
    // stamp starts an event.
    QString indented = text;
    // A question's text and button list, for example, follow its first line with four spaces in
    // front.
    indented.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
                             indented + QLatin1Char('\n'))
                                .toUtf8();
    // A write cut short by a full disk says why only when the rest is tried.
    for (qsizetype done = 0; done < line.size();) {
        // If 50 of 80 bytes fit, the next round tries the other 30 and gets the error. A result of
        // 0 ends the loop as well, or it could turn for ever. The line holds at least its time
        // stamp, so a complete write always leaves through the return below, and getting past the
        // loop means failure.
        const qint64 written = m_log->write(line.constData() + done, line.size() - done);
        if (written <= 0)
            break;
        done += written;
        if (done == line.size())
            return;
    }
    m_logLost = true;
    // outputLost just queues the loss. Calling report here would come back into writeLog while
    // this thread holds m_logMutex. With m_logLost set, the loss is queued once and later lines
    // are dropped.
    outputLost(QStringLiteral("the log '%1'").arg(m_log->fileName()), m_log->errorString());
}

void HostUi::writeOutput(const QByteArray &bytes)
{
    if (m_outputLost)
        return;
    QString reason;
    if (HostPlatform::writeOutput(bytes, reason))
        return;
    // Set before the loss is reported: takeOutputLosses calls report, which prints and so comes
    // back into this method, where the flag stops it from trying and failing again.
    m_outputLost = true;
    outputLost(QStringLiteral("standard output"), reason);
    takeOutputLosses();
}

// Something that went wrong goes to standard error as well, unless the terminal (or the file)
// there shows standard output already.
void HostUi::writeError(const QString &text)
{
    // With --json standard output carries events, not this text, and once it is lost it shows
    // nothing. In both cases standard error is written even if the two are one file.
    if (m_outputIsError && !m_settings.json && !m_outputLost)
        return;
    QString ignored; // standard error is the last place to say anything
    HostPlatform::writeError((text + QLatin1Char('\n')).toUtf8(), ignored);
}

// Any thread: the run is cancelled, and the main thread says why at its next line.
void HostUi::outputLost(const QString &what, const QString &reason)
{
    HostPlatform::requestCancel();
    const QMutexLocker lock(&m_lossMutex);
    m_losses.append(QStringLiteral("cannot write to %1: %2").arg(what, reason));
}

// Called before a line of the host's own, so that what a program wrote earlier also appears
// earlier. The losses come second because handing on the passed output can itself add one.
void HostUi::catchUp()
{
    if (m_passing)
        HostPlatform::takePassedOutput();
    takeOutputLosses();
}

void HostUi::takeOutputLosses()
{
    QStringList losses;
    {
        const QMutexLocker lock(&m_lossMutex);
        // The list is emptied under the lock but reported after it is released. report calls
        // catchUp, which comes back here; it finds an empty list and a free mutex, so each loss is
        // told once and the nesting ends.
        losses.swap(m_losses);
    }
    for (const QString &loss : std::as_const(losses)) {
        cancelledBecause(loss);
        // Once the run is ending successfully a cancel has no effect any more, so the text must
        // not promise a roll-back then.
        const QString text =
            HostPlatform::cancelTakesEffect()
                ? loss + QStringLiteral("; the running step ends first, then everything is rolled back")
                : loss;
        report(QStringLiteral("zelsetup: ") + text,
               {{QStringLiteral("event"), QStringLiteral("note")}, {QStringLiteral("text"), text}}, true);
    }
}

void HostUi::emitJson(const QJsonObject &event)
{
    if (!m_settings.json)
        return;
    // The lock keeps events of the main thread and of the passing's thread from mixing. A failed
    // write gets back here through takeOutputLosses and report with the lock still held, so
    // m_eventMutex must let its own thread lock it again.
    const QMutexLocker lock(&m_eventMutex);
    writeOutput(EventChannel::line(event));
}

// What cannot be written is said on the main thread, at its next line.
void HostUi::emitFromPassing(const QJsonObject &event)
{
    const QMutexLocker lock(&m_eventMutex);
    QString reason;
    // This writes through HostPlatform directly, as the member writeOutput would report a loss at
    // once, and with it touch the progress state and the window from the wrong thread.
    if (m_outputLost || HostPlatform::writeOutput(EventChannel::line(event), reason))
        return;
    m_outputLost = true;
    outputLost(QStringLiteral("standard output"), reason);
}

void HostUi::cancelledBecause(const QString &reason)
{
    // The first reason wins, since what follows is often a consequence of it. errorText puts it
    // into the end event.
    if (m_cancelReason.isEmpty())
        m_cancelReason = reason;
}

void HostUi::report(const QString &text, const QJsonObject &event, bool wentWrong)
{
    // The order matters: passed output first, then the log, so that the line is on file even if
    // writing it to standard output fails, then the event, the terminal and the window. Standard
    // error comes last and may be skipped where it would show the line twice.
    catchUp();
    writeLog(text);
    emitJson(event);
    print(text);
    if (wentWrong)
        writeError(text);
}

void HostUi::print(const QString &line)
{
    // The window's history gets the line with --json too; just the terminal part below is left out
    // then.
    if (m_window)
        m_window->appendHistory(line);
    if (m_settings.json)
        return;
    QByteArray bytes;
    // Return to the line's start and erase it, so that the text takes the place of the bar.
    // Erasing, text and new bar go out in one write.
    if (m_progressShown)
        bytes += "\r\033[K";
    bytes += line.toUtf8() + '\n';
    m_progressShown = false;
    // After hideProgress m_total is 0: the old bar is still erased above, but none is drawn again.
    // The test also keeps progressBar from dividing by zero.
    if (m_settings.progressBar && m_total > 0)
        bytes += progressBar();
    writeOutput(bytes);
}

QByteArray HostUi::progressBar()
{
    // The copy pass counts its source level on top of the pre-scan, so the position may
    // pass the total by one.
    const int width = 30;
    // At position 3 of 4 this is 3 * 30 / 4 = 22 marks and 8 blanks, followed by "3/4". At
    // position 5 of 4 it would be 37, which is held to 30, and the count shows "4/4".
    const int done = qBound(0, m_position * width / m_total, width);
    m_progressShown = true;
    return '[' + QByteArray(done, '#') + QByteArray(width - done, ' ') + "] " +
           QByteArray::number(qMin(m_position, m_total)) + '/' + QByteArray::number(m_total);
}

// Runs on the passing's thread, so it keeps to writeLog and emitFromPassing, which lock, and reads
// the step with load(). The line is not printed here, as the passing itself sends it on to where
// it went before.
void HostUi::passedLine(bool isError, const QByteArray &line)
{
    const QString text = QString::fromUtf8(line);
    writeLog((isError ? QStringLiteral("stderr: ") : QStringLiteral("stdout: ")) + text);
    if (m_settings.json)
        emitFromPassing(
            {{QStringLiteral("event"), QStringLiteral("output")},
             {QStringLiteral("step"), m_step.load()},
             {QStringLiteral("stream"), isError ? QStringLiteral("stderr") : QStringLiteral("stdout")},
             {QStringLiteral("text"), text}});
}

// With a log, what started programs write goes into it too, and with --json into the channel's
// events, their standard output on to standard error. Only then: a program then sees pipes, not
// the terminal.
void HostUi::startPassing()
{
    // stepStarted calls this for each step; m_passing makes the later calls do nothing. Where
    // passing could not be set up it stays false, programs write straight to the outputs, and the
    // next step tries again.
    if ((!m_log && !m_settings.json) || m_passing)
        return;
    m_passing = HostPlatform::passOutputThrough(
        {[this](bool isError, const QByteArray &line) { passedLine(isError, line); },
         [this](const QString &reason) {
             // The flag stops further writes to the lost output; the queued loss is told by the
             // main thread at its next line.
             m_outputLost = true;
             outputLost(QStringLiteral("standard output"), reason);
         },
         m_settings.json});
}

void HostUi::endPassing()
{
    // Both end and the destructor come here, so a second call must do nothing. Ending hands on the
    // remaining lines through passedLine, while the log and the channel are still there.
    if (!m_passing)
        return;
    HostPlatform::endOutputPassing();
    m_passing = false;
}

void HostUi::stepStarted(int step, int count, const QString &plugin)
{
    // Set before the passing starts, so that lines and events of this step carry its number.
    m_step = step;
    // The failure line is used to explain this step's failure, so one left from an earlier step
    // must not survive.
    m_lastFailureLine.clear();
    startPassing();
    hideProgress();
    // The numbers are turned into strings to use the one-pass form of arg(), in which a "%" in the
    // plug-in's name is not taken for a place to fill.
    report(QStringLiteral("zelsetup: step %1 of %2: %3")
               .arg(QString::number(step), QString::number(count), plugin),
           {{QStringLiteral("event"), QStringLiteral("step")},
            {QStringLiteral("step"), step},
            {QStringLiteral("steps"), count},
            {QStringLiteral("plugin"), plugin}});
    if (m_window)
        m_window->showStep(
            QStringLiteral("Step %1 of %2: %3").arg(QString::number(step), QString::number(count), plugin));
}

void HostUi::logLine(int total, int position, const QString &text, int status)
{
    // Set before print, which draws the bar for this very position below the line. A total of 0
    // draws none.
    m_total = total;
    m_position = position;
    const QJsonObject event{{QStringLiteral("event"), QStringLiteral("log")},
                            {QStringLiteral("step"), m_step.load()},
                            {QStringLiteral("total"), total},
                            {QStringLiteral("position"), position},
                            {QStringLiteral("status"), status},
                            {QStringLiteral("text"), text}};
    // Not done through report, because the log keeps counts and status while the terminal shows
    // the bare text, marked "[failed]" for any status but 0.
    catchUp();
    writeLog(QStringLiteral("log %1/%2 status %3: %4")
                 .arg(QString::number(position), QString::number(total), QString::number(status), text));
    emitJson(event);
    const QString shown = status == 0 ? text : QStringLiteral("[failed] ") + text;
    print(shown);
    if (status != 0) {
        writeError(shown);
        // A blank failure line does not replace an earlier one that says something. The text is
        // kept without the "[failed]" mark, for stepEnded and messageBox.
        if (!text.trimmed().isEmpty())
            m_lastFailureLine = text;
    }
    if (m_window)
        m_window->showLine(shown, total, position);
}

void HostUi::change(const QString &action, const QString &kind, const QString &path, const QString &plugin)
{
    // A change goes to the channel alone, neither to the log nor to the terminal. Without --json
    // this call still hands on passed output and tells losses.
    catchUp();
    emitJson({{QStringLiteral("event"), QStringLiteral("change")},
              {QStringLiteral("step"), m_step.load()},
              {QStringLiteral("action"), action},
              {QStringLiteral("kind"), kind},
              {QStringLiteral("path"), path},
              {QStringLiteral("plugin"), plugin}});
}

void HostUi::stepEnded(int step, const QString &plugin, int code)
{
    const QJsonObject event{{QStringLiteral("event"), QStringLiteral("result")},
                            {QStringLiteral("step"), step},
                            {QStringLiteral("plugin"), plugin},
                            {QStringLiteral("code"), code}};
    // A cancel clicked while the step ran is taken before the next one starts.
    if (m_window)
        m_window->refresh();
    // Success is told to the log and the channel but not printed, as the step's own lines have
    // been shown.
    if (code == 0) {
        catchUp();
        writeLog(QStringLiteral("zelsetup: step %1 (%2) done").arg(QString::number(step), plugin));
        emitJson(event);
        return;
    }
    hideProgress();
    const QString said = m_lastFailureLine.trimmed();
    // Kept for errorText, where it goes before any cancel reason. With a last failure line "disk
    // full" it reads "step 2 (name) failed with code 1: disk full".
    m_failure = QStringLiteral("step %1 (%2) failed with code %3")
                    .arg(QString::number(step), plugin, QString::number(code)) +
                (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
    report(QStringLiteral("zelsetup: step %1 (%2) failed with code %3; rolling back")
               .arg(QString::number(step), plugin, QString::number(code)),
           event, true);
}

void HostUi::cancelled(int afterStep, const QString &plugin)
{
    hideProgress();
    // 0 means that no step has run, so the text speaks of no roll-back then.
    report(afterStep == 0 ? QStringLiteral("zelsetup: cancelled before the first step")
                          : QStringLiteral("zelsetup: cancelled after step %1 (%2); rolling back")
                                .arg(QString::number(afterStep), plugin),
           {{QStringLiteral("event"), QStringLiteral("cancelled")}, {QStringLiteral("afterStep"), afterStep}},
           true);
}

void HostUi::undoStarted(const QString &plugin)
{
    // Events sent during the roll-back carry step 0, which sets them apart from those of the
    // steps.
    m_step = 0;
    hideProgress();
    report(QStringLiteral("zelsetup: undo %1").arg(plugin),
           {{QStringLiteral("event"), QStringLiteral("undo")}, {QStringLiteral("plugin"), plugin}});
    if (m_window)
        m_window->showStep(QStringLiteral("Rolling back: %1").arg(plugin));
}

void HostUi::rollBackEnded(const QList<NotRestored> &notRestored)
{
    hideProgress();
    QJsonArray list;
    m_notRestored.clear();
    // The count goes into errorText and the list into the final box, so this has to be called
    // before end.
    m_undoFailures = int(notRestored.size());
    QString text = notRestored.isEmpty() ? QStringLiteral("zelsetup: rolled back")
                                         : QStringLiteral("zelsetup: roll-back incomplete; not restored:");
    for (const NotRestored &item : notRestored) {
        // The plug-in and its line are always in the entry; path, backup and reason are there just
        // when known, so a reader must expect them to be missing.
        QJsonObject entry{{QStringLiteral("plugin"), item.plugin}, {QStringLiteral("line"), item.line}};
        const QString what = notRestoredText(item);
        if (!item.path.isEmpty())
            entry.insert(QStringLiteral("path"), item.path);
        if (!item.backupPath.isEmpty())
            entry.insert(QStringLiteral("backup"), item.backupPath);
        if (!item.reason.isEmpty())
            entry.insert(QStringLiteral("reason"), item.reason);
        // All items go into one text and so into one report: a single log entry with indented
        // lines and a single event.
        text += QStringLiteral("\nzelsetup:   ") + what;
        m_notRestored.append(what);
        list.append(entry);
    }
    report(text,
           {{QStringLiteral("event"), QStringLiteral("rollback")},
            {QStringLiteral("complete"), notRestored.isEmpty()},
            {QStringLiteral("notRestored"), list}},
           !notRestored.isEmpty());
}

// The cause is the failed step if there is one, else the cancel, else the summary. After a failed
// step with two items not restored it reads "step 2 (name) failed with code 1; the roll-back is
// incomplete: 2 not restored".
QString HostUi::errorText(int exitCode, const QString &summary) const
{
    if (exitCode == ExitCode::Success)
        return QString();
    QString cause = m_failure;
    // A signal leaves no reason behind, while the cancels this class asks for record one, so an
    // empty reason is put down to a signal.
    if (cause.isEmpty() && HostPlatform::cancelRequested())
        cause = QStringLiteral("cancelled: ") + (m_cancelReason.isEmpty()
                                                     ? QStringLiteral("interrupted by a signal (or Ctrl-C)")
                                                     : m_cancelReason);
    if (cause.isEmpty())
        cause = summary;
    if (exitCode == ExitCode::RollBackIncomplete)
        cause += QStringLiteral("; the roll-back is incomplete: %1 not restored")
                     .arg(QString::number(m_undoFailures));
    return cause;
}

void HostUi::end(int exitCode, const QString &summary, bool changed)
{
    // What a program still running writes from now on is its own business.
    endPassing();
    hideProgress();
    const QString error = errorText(exitCode, summary);
    // The end event is sent before the final box opens, so that a program reading the channel does
    // not wait for the user's click. "error" is in the event even on success, as null.
    report(QStringLiteral("zelsetup: ") + summary,
           {{QStringLiteral("event"), QStringLiteral("end")},
            {QStringLiteral("exitCode"), exitCode},
            {QStringLiteral("summary"), summary},
            {QStringLiteral("error"), error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(error)},
            {QStringLiteral("changed"), changed}},
           exitCode != ExitCode::Success);
    if (m_window)
        showFinalMessage(exitCode, summary);
}

// The end as a box the user confirms, or with --answer only in the window, as an unattended
// run never waits for a click.
void HostUi::showFinalMessage(int exitCode, const QString &summary)
{
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString headline;
    QString details = summary;
    switch (exitCode) {
    case ExitCode::Success:
        icon = QMessageBox::Information;
        headline = QStringLiteral("Installation complete.");
        details.clear();
        break;
    case ExitCode::StepFailed:
        headline = QStringLiteral("The installation failed; everything was rolled back.");
        break;
    case ExitCode::Cancelled:
        headline = QStringLiteral("The installation was cancelled.");
        break;
    default:
        icon = QMessageBox::Critical;
        headline = QStringLiteral("The installation failed and could not be rolled back completely.");
        // Uses the list that rollBackEnded gathered, with the summary below it.
        details = QStringLiteral("Not restored:\n") + m_notRestored.join(QLatin1Char('\n')) +
                  QStringLiteral("\n\n") + summary;
        break;
    }
    // Shown before the test for --answer, so that the window tells the outcome in an unattended
    // run too.
    m_window->showEnd(headline);
    if (m_settings.answer)
        return;
    QMessageBox box(icon, QStringLiteral("zelsetup"), headline, QMessageBox::Ok, m_window.get());
    box.setInformativeText(details);
    box.setDefaultButton(QMessageBox::Ok);
    // The end waits for the user even after a cancel: it is what the cancel came to.
    m_window->execBox(box, {});
}

void HostUi::refused(int exitCode, const QString &message)
{
    QString ignored;
    // Written directly, not through the member writeError: that one stays silent where both
    // outputs are one terminal, counting on print to show the text, and nothing is printed here.
    HostPlatform::writeError((QStringLiteral("zelsetup: ") + message + QLatin1Char('\n')).toUtf8(), ignored);
    writeLog(QStringLiteral("zelsetup: ") + message);
    // The same fields as the event of end, so a reader of the channel finds its end event after a
    // refusal as well.
    emitJson({{QStringLiteral("event"), QStringLiteral("end")},
              {QStringLiteral("exitCode"), exitCode},
              {QStringLiteral("summary"), message},
              {QStringLiteral("error"), message},
              {QStringLiteral("changed"), false}});
    // Started from a desktop, the user sees no standard error; unattended, nobody is there.
    if (!m_window || m_settings.answer)
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("zelsetup"),
                    QStringLiteral("The installation did not start; nothing was changed."), QMessageBox::Ok,
                    m_window.get());
    box.setInformativeText(message);
    box.setDefaultButton(QMessageBox::Ok);
    m_window->execBox(box, {});
}

// The host's lines come between steps: the bar goes with them, so that what a started program
// writes, or the shell after the end, does not land on it.
void HostUi::hostDecision(const QString &text)
{
    hideProgress();
    report(QStringLiteral("zelsetup: ") + text,
           {{QStringLiteral("event"), QStringLiteral("note")}, {QStringLiteral("text"), text}});
}

void HostUi::warning(const QString &text)
{
    QString ignored;
    // Straight to standard error for the same reason as in refused: the warning is not printed to
    // standard output, so the member writeError could swallow it.
    HostPlatform::writeError((QStringLiteral("zelsetup: warning: ") + text + QLatin1Char('\n')).toUtf8(),
                             ignored);
    writeLog(QStringLiteral("zelsetup: warning: ") + text);
    emitJson({{QStringLiteral("event"), QStringLiteral("warning")}, {QStringLiteral("text"), text}});
}

void HostUi::startCommand(const QStringList &arguments, const QString &target)
{
    // value(0) gives an empty string for an empty list, where indexing would be out of range.
    emitJson(EventChannel::startEvent(arguments.value(0), arguments, target));
}

// Either part may be missing: an empty event sends nothing, and an empty text leaves log, terminal
// and standard error alone.
void HostUi::commandLine(const QString &text, const QJsonObject &event, bool wentWrong)
{
    catchUp();
    if (!event.isEmpty())
        emitJson(event);
    if (text.isEmpty())
        return;
    writeLog(text);
    print(text);
    if (wentWrong)
        writeError(text);
}

void HostUi::qtMessage(const QString &text)
{
    writeLog(QStringLiteral("qt: ") + text);
}

// Erased with the next line printed and drawn again only with the next log line.
void HostUi::hideProgress()
{
    // m_progressShown is left as it is, because print needs it to know that a bar is still on the
    // line and must be erased.
    m_total = 0;
}

// The answer given, for the log file and --json; the terminal has shown it already.
void HostUi::answered(int answer, const QString &how)
{
    writeLog(QStringLiteral("answer: %1 (%2)").arg(buttonName(answer), how));
    // A failure report is no question: its "error" event has said everything.
    if (m_boxIsCritical)
        return;
    emitJson({{QStringLiteral("event"), QStringLiteral("answer")},
              {QStringLiteral("step"), m_step.load()},
              {QStringLiteral("answer"), buttonName(answer)},
              {QStringLiteral("by"), how}});
}

// An answer of "Yes to all" to a question with just Yes and No gives Yes. An answer that does not
// fit, such as No where Ok alone is offered, gives the default.
int HostUi::unattendedAnswer(int buttons, int defaultButton) const
{
    const int answer = m_settings.answer;
    if (buttons & answer)
        return answer;
    // A question without the "to all" buttons takes the plain form of the answer.
    if (answer == MessageBox::YesToAll && (buttons & MessageBox::Yes))
        return MessageBox::Yes;
    if (answer == MessageBox::NoToAll && (buttons & MessageBox::No))
        return MessageBox::No;
    return defaultButton;
}

// result tells the caller how the answer came about: with Line the user chose, with anything else
// the returned button is the cancel's and the caller has to deal with that.
int HostUi::promptOnTerminal(const QString &title, const QString &text, int buttons, int defaultButton,
                             HostPlatform::ReadResult &result)
{
    QStringList choices;
    QStringList accepted;
    for (const ButtonName &b : buttonNames) {
        if (buttons & b.button) {
            choices.append(QStringLiteral("[%1] %2").arg(QLatin1String(b.key), QLatin1String(b.name)));
            accepted.append(QStringLiteral("%1 (%2)").arg(QLatin1String(b.key), QLatin1String(b.name)));
        }
    }
    for (;;) {
        print(QStringLiteral("? %1\n  %2\n  %3 (Enter: %4)")
                  .arg(title, text, choices.join(QLatin1String("  ")), buttonName(defaultButton)));
        QString reply;
        result = HostPlatform::readLine(reply);
        if (result != HostPlatform::ReadResult::Line)
            return cancelAnswer(buttons, defaultButton);
        reply = reply.trimmed().toLower();
        if (reply.isEmpty())
            return defaultButton;
        for (const ButtonName &b : buttonNames) {
            // Both "a" and "Yes to all" in any case are taken for that button, but just where it
            // is offered. Anything else asks again.
            if ((buttons & b.button) &&
                (reply == QLatin1String(b.key) || reply == QString::fromLatin1(b.name).toLower()))
                return b.button;
        }
        print(QStringLiteral("  '%1' is not an answer here; accepted: %2, or Enter for %3")
                  .arg(reply, accepted.join(QLatin1String(", ")), buttonName(defaultButton)));
    }
}

// A real box over the progress window; a cancel while it is open answers it.
int HostUi::dialog(int icon, const QString &title, const QString &text, int buttons, int defaultButton)
{
    print(QStringLiteral("? %1\n  %2").arg(title, text));
    QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::StandardButtons(buttons),
                    m_window.get());
    box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
    const int answer = m_window->execBox(box, [=] { return cancelAnswer(buttons, defaultButton); });
    // messageBox opens a dialog only while no cancel is requested, so one found here came up while
    // the box was open and is named as the source of the answer.
    const QString how =
        HostPlatform::cancelRequested() ? QStringLiteral("cancelling") : QStringLiteral("dialog");
    print(QStringLiteral("  answered: %1 (%2)").arg(buttonName(answer), how));
    answered(answer, how);
    return answer;
}

int HostUi::messageBox(int icon, const QString &title, const QString &givenText, int buttons,
                       int defaultButton)
{
    // A failure report with no text (the shortcut plug-in's, for one) would not say what failed;
    // the step's failure line does.
    const QString text =
        icon == MessageBox::Critical && givenText.trimmed().isEmpty() && !m_lastFailureLine.isEmpty()
            ? m_lastFailureLine
            : givenText;
    catchUp();
    writeLog(QStringLiteral("question: %1\n%2\n[%3; default %4]")
                 .arg(title, text, buttonList(buttons).join(QLatin1String(", ")), buttonName(defaultButton)));
    // Set before any way out below, as answered reads it to leave out the answer event for a
    // failure report.
    m_boxIsCritical = icon == MessageBox::Critical;
    if (m_boxIsCritical)
        emitJson({{QStringLiteral("event"), QStringLiteral("error")},
                  {QStringLiteral("step"), m_step.load()},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("text"), text}});
    else
        emitJson({{QStringLiteral("event"), QStringLiteral("question")},
                  {QStringLiteral("step"), m_step.load()},
                  {QStringLiteral("icon"), icon},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("text"), text},
                  {QStringLiteral("buttons"), QJsonArray::fromStringList(buttonList(buttons))},
                  {QStringLiteral("default"), buttonName(defaultButton)}});
    hideProgress();
    // A plug-in's failure report, wherever else it is shown.
    if (icon == MessageBox::Critical)
        writeError(QStringLiteral("! %1\n  %2").arg(title, text));

    // Tested before window, terminal and --answer: once the run is being cancelled the question is
    // still shown and logged, but nobody is asked.
    if (HostPlatform::cancelRequested()) {
        const int answer = cancelAnswer(buttons, defaultButton);
        print(QStringLiteral("? %1\n  %2\n  answered: %3 (cancelling)").arg(title, text, buttonName(answer)));
        answered(answer, QStringLiteral("cancelling"));
        return answer;
    }

    // --answer holds with --gui too: an unattended run never waits for a click.
    if (m_window && !m_settings.answer)
        return dialog(icon, title, text, buttons, defaultButton);

    // A failure report has nothing to choose, so it returns the default. The Enter at a terminal
    // just gives time to read, and whatever ends that wait, a cancel included, goes on from here.
    if (icon == MessageBox::Critical) {
        print(QStringLiteral("! %1\n  %2").arg(title, text));
        if (m_settings.interactive && !m_settings.answer) {
            print(QStringLiteral("  (Enter: continue)"));
            QString ignored;
            HostPlatform::readLine(ignored);
        }
        answered(defaultButton, QStringLiteral("message shown"));
        return defaultButton;
    }

    // Comes before the terminal, so a given --answer is used even where somebody could be asked.
    if (m_settings.answer) {
        const int answer = unattendedAnswer(buttons, defaultButton);
        print(QStringLiteral("? %1\n  %2\n  answered: %3").arg(title, text, buttonName(answer)));
        answered(answer, QStringLiteral("--answer"));
        return answer;
    }
    if (m_settings.interactive) {
        HostPlatform::ReadResult result = HostPlatform::ReadResult::Line;
        const int answer = promptOnTerminal(title, text, buttons, defaultButton, result);
        if (result == HostPlatform::ReadResult::Line) {
            answered(answer, QStringLiteral("terminal"));
            return answer;
        }
        print(QStringLiteral("  answered: %1 (cancelling)").arg(buttonName(answer)));
        // A signal has said so already.
        if (result == HostPlatform::ReadResult::EndOfInput) {
            // Without this the run would go on after this one answer and meet the same ended input
            // at its next question. The reason is recorded before hostDecision, whose report could
            // bring in another.
            HostPlatform::requestCancel();
            cancelledBecause(QStringLiteral("end of input at the question '%1'").arg(title));
            hostDecision(QStringLiteral("end of input at the question: the running step ends first, "
                                        "then everything is rolled back"));
        }
        answered(answer, QStringLiteral("cancelling"));
        return answer;
    }

    print(QStringLiteral("? %1\n  %2").arg(title, text));
    // A plain message with Ok alone passes here without stopping a run that has no terminal.
    if (!needsAnswer(buttons, defaultButton)) {
        answered(defaultButton, QStringLiteral("message shown"));
        return defaultButton;
    }
    // Nobody is there to answer, and no answer was given for this case: taking the default would
    // decide for the user (replace an edited file, say) without asking anyone.
    HostPlatform::requestCancel();
    cancelledBecause(QStringLiteral("no terminal and no --answer for the question '%1'").arg(title));
    const QString why =
        QStringLiteral("no terminal and no --answer for the question '%1': cancelled; the running "
                       "step ends first, then everything is rolled back (--answer yes, yes-to-all, "
                       "no or no-to-all answers unattended)")
            .arg(title);
    report(QStringLiteral("zelsetup: ") + why,
           {{QStringLiteral("event"), QStringLiteral("note")}, {QStringLiteral("text"), why}}, true);
    // The plug-in still gets a valid button, as its step runs to its end before the cancel takes
    // effect.
    const int answer = cancelAnswer(buttons, defaultButton);
    print(QStringLiteral("  answered: %1 (cancelling)").arg(buttonName(answer)));
    answered(answer, QStringLiteral("cancelling"));
    return answer;
}
