// The progress window of zelsetup --gui and the message boxes it carries.

#include "progresswindow.h"

#include "hostplatform.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Set by a test, which reads back what the windows show; a user never needs it.
const char traceVariable[] = "ZELSETUP_GUI_TRACE";

// How often an open message box looks whether it has the keyboard yet, and for a cancel that
// arrived by signal.
constexpr int watchMs = 50;

const char cancelText[] = "Cancel";
const char cancellingText[] = "Cancelling...";

void trace(const QString &text)
{
    static const QString fileName = qEnvironmentVariable(traceVariable);
    if (fileName.isEmpty())
        return;
    QFile file(fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        file.write(text.toUtf8() + '\n');
}

// One field of a trace line: a text's own line breaks must not end the line.
QString field(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

QString buttonText(const QAbstractButton *button)
{
    return button ? button->text().remove(QLatin1Char('&')) : QStringLiteral("none");
}

QString iconName(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Information:
        return QStringLiteral("information");
    case QMessageBox::Warning:
        return QStringLiteral("warning");
    case QMessageBox::Critical:
        return QStringLiteral("critical");
    case QMessageBox::Question:
        return QStringLiteral("question");
    case QMessageBox::NoIcon:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

ProgressWindow::ProgressWindow(const QString &interruptedLine, QWidget *parent)
    : QWidget(parent), m_step(new QLabel(this)), m_line(new QLabel(this)), m_bar(new QProgressBar(this)),
      m_history(new QPlainTextEdit(this)), m_cancel(new QPushButton(QLatin1String(cancelText), this)),
      m_interruptedLine(interruptedLine)
{
    setWindowTitle(QStringLiteral("zelsetup"));
    setMinimumWidth(560);
    QFont bold = m_step->font();
    bold.setBold(true);
    m_step->setFont(bold);
    // A long path must not widen the window beyond the screen.
    m_line->setMinimumWidth(1);
    m_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_bar->setRange(0, 0);
    m_history->setReadOnly(true);
    m_history->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_step);
    layout->addWidget(m_line);
    layout->addWidget(m_bar);
    layout->addWidget(m_history, 1);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &ProgressWindow::askCancel);
    resize(640, 360);
}

void ProgressWindow::showStep(const QString &text)
{
    if (!isVisible())
        show();
    m_step->setText(text);
    m_line->clear();
    m_bar->setRange(0, 0);
    refresh();
}

void ProgressWindow::showLine(const QString &text, int total, int position)
{
    m_line->setText(text);
    if (total > 0) {
        m_bar->setRange(0, total);
        // The copy pass counts its source level on top of the pre-scan, so the position may
        // pass the total by one.
        m_bar->setValue(qBound(0, position, total));
    }
    refresh();
}

void ProgressWindow::appendHistory(const QString &text)
{
    m_history->appendPlainText(text);
}

void ProgressWindow::showEnd(const QString &headline)
{
    m_ended = true;
    if (!isVisible())
        show();
    m_step->setText(headline);
    m_line->clear();
    m_cancel->hide();
    refresh();
    const QStringList lines = m_history->toPlainText().split(QLatin1Char('\n'));
    for (const QString &line : lines)
        trace(QStringLiteral("history: ") + line);
}

int ProgressWindow::execBox(QMessageBox &box, const std::function<int()> &cancelAnswer)
{
    bool traced = false;
    QTimer watch;
    watch.setInterval(watchMs);
    connect(&watch, &QTimer::timeout, &box, [this, &box, &cancelAnswer, &traced] {
        // Traced once it has the keyboard: what is written is what the user can answer.
        if (!traced && box.isActiveWindow()) {
            traced = true;
            trace(describe(box));
        }
        if (cancelAnswer && HostPlatform::cancelRequested()) {
            noticeCancel();
            box.done(cancelAnswer());
        }
    });
    watch.start();
    return box.exec();
}

QString ProgressWindow::describe() const
{
    const QString bar =
        m_bar->maximum() == 0
            ? QStringLiteral("busy")
            : QStringLiteral("%1/%2").arg(QString::number(m_bar->value()), QString::number(m_bar->maximum()));
    QString cancel = m_cancel->isHidden() ? QStringLiteral("no button") : buttonText(m_cancel);
    if (!m_cancel->isHidden() && !m_cancel->isEnabled())
        cancel += QStringLiteral(" (disabled)");
    return QStringLiteral("window: %1 | %2 | %3 | %4 | %5")
        .arg(field(windowTitle()), field(m_step->text()), field(m_line->text()), bar, cancel);
}

QString ProgressWindow::describe(const QMessageBox &box)
{
    QStringList buttons;
    for (const QAbstractButton *button : box.buttons())
        buttons.append(buttonText(button));
    QString text = QStringLiteral("box: %1 | %2 | %3")
                       .arg(iconName(box.icon()), field(box.windowTitle()), field(box.text()));
    if (!box.informativeText().isEmpty())
        text += QStringLiteral(" | ") + field(box.informativeText());
    return text + QStringLiteral(" | %1 | default %2")
                      .arg(buttons.join(QStringLiteral(", ")), buttonText(box.defaultButton()));
}

void ProgressWindow::closeEvent(QCloseEvent *event)
{
    // Closed half way, the installation would be left as it stands: closing asks for a cancel.
    if (m_ended) {
        event->accept();
        return;
    }
    event->ignore();
    askCancel();
}

void ProgressWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && !m_ended) {
        askCancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProgressWindow::askCancel()
{
    if (m_ended || HostPlatform::cancelRequested())
        return;
    m_cancelAsked = true;
    emit cancelClicked();
    noticeCancel();
}

void ProgressWindow::noticeCancel()
{
    if (m_cancelSeen || !HostPlatform::cancelRequested())
        return;
    m_cancelSeen = true;
    m_cancel->setEnabled(false);
    m_cancel->setText(QLatin1String(cancellingText));
    if (!m_cancelAsked)
        appendHistory(m_interruptedLine);
}

void ProgressWindow::refresh()
{
    QCoreApplication::processEvents();
    noticeCancel();
    const QString shown = describe();
    if (shown != m_traced) {
        m_traced = shown;
        trace(shown);
    }
}
