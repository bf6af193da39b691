// Presentation of log lines and message boxes for zelsetup.

#include "hostui.h"

#include "plugininterface.h"

#include <QMessageBox>
#include <QTextStream>

#include <cstdio>

namespace {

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

QString buttonName(int button)
{
    for (const ButtonName &b : buttonNames) {
        if (b.button == button)
            return QString::fromLatin1(b.name);
    }
    return QStringLiteral("0x%1").arg(button, 0, 16);
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// One stream for all answers: a stream reads ahead what the terminal holds, so answers typed
// ahead for later questions must stay with it.
QTextStream &in()
{
    static QTextStream stream(stdin);
    return stream;
}

} // namespace

HostUi::HostUi(const Settings &settings) : m_settings(settings) {}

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

void HostUi::print(const QString &line)
{
    if (m_progressShown)
        out() << "\r\033[K";
    out() << line << '\n';
    m_progressShown = false;
    if (m_settings.progressBar && m_total > 0)
        drawProgress();
    out().flush();
}

void HostUi::drawProgress()
{
    // The copy pass counts its source level on top of the pre-scan, so the position may
    // pass the total by one.
    const int width = 30;
    const int done = qBound(0, m_position * width / m_total, width);
    out() << '[' << QString(done, QLatin1Char('#')) << QString(width - done, QLatin1Char(' ')) << "] "
          << qMin(m_position, m_total) << '/' << m_total;
    m_progressShown = true;
}

void HostUi::logLine(int total, int position, const QString &text, int status)
{
    m_total = total;
    m_position = position;
    print(status == 0 ? text : QStringLiteral("[failed] ") + text);
}

// The host's lines come between steps: the bar goes with them, so that what a started program
// writes, or the shell after the end, does not land on it.
void HostUi::note(const QString &text)
{
    hideProgress();
    print(QStringLiteral("zelsetup: ") + text);
}

// Erased with the next line printed and drawn again only with the next log line.
void HostUi::hideProgress()
{
    m_total = 0;
}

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

int HostUi::promptOnTerminal(const QString &title, const QString &text, int buttons, int defaultButton)
{
    QStringList choices;
    for (const ButtonName &b : buttonNames) {
        if (buttons & b.button)
            choices.append(QStringLiteral("[%1] %2").arg(QLatin1String(b.key), QLatin1String(b.name)));
    }
    for (;;) {
        print(QStringLiteral("? %1\n  %2\n  %3 (Enter: %4)")
                  .arg(title, text, choices.join(QLatin1String("  ")), buttonName(defaultButton)));
        const QString reply = in().readLine().trimmed().toLower();
        if (reply.isNull() || reply.isEmpty())
            return defaultButton;
        for (const ButtonName &b : buttonNames) {
            if ((buttons & b.button) &&
                (reply == QLatin1String(b.key) || reply == QString::fromLatin1(b.name).toLower()))
                return b.button;
        }
    }
}

int HostUi::messageBox(int icon, const QString &title, const QString &text, int buttons, int defaultButton)
{
    // --answer holds with --gui too: an unattended run never waits for a click.
    if (m_settings.gui && !m_settings.answer) {
        QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::StandardButtons(buttons));
        box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
        return box.exec();
    }

    hideProgress();
    if (icon == MessageBox::Critical) {
        print(QStringLiteral("! %1\n  %2").arg(title, text));
        if (m_settings.interactive && !m_settings.answer) {
            print(QStringLiteral("  (Enter: continue)"));
            in().readLine();
        }
        return defaultButton;
    }

    if (m_settings.answer) {
        const int answer = unattendedAnswer(buttons, defaultButton);
        print(QStringLiteral("? %1\n  %2\n  answered: %3").arg(title, text, buttonName(answer)));
        return answer;
    }
    if (m_settings.interactive)
        return promptOnTerminal(title, text, buttons, defaultButton);

    print(QStringLiteral("? %1\n  %2").arg(title, text));
    note(QStringLiteral("no terminal and no --answer: took the default answer '%1'")
             .arg(buttonName(defaultButton)));
    return defaultButton;
}
