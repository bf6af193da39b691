// The window of zelsetup --gui: the running step, the plug-in's latest line, a bar from its
// progress values, everything said so far, and a cancel button; message boxes open over it.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class ProgressWindow : public QWidget
{
    Q_OBJECT

public:
    // interruptedLine goes to the history when a cancel arrives by signal, as on the terminal.
    explicit ProgressWindow(const QString &interruptedLine, QWidget *parent = nullptr);

    void showStep(const QString &text);
    // total 0 leaves the bar where it is: a plug-in logs a failure with 0 of 0.
    void showLine(const QString &text, int total, int position);
    void appendHistory(const QString &text);
    // Repaints and takes the user's clicks: the plug-ins call in without an event loop.
    void refresh();
    // The run is over: the cancel button goes, the headline takes the step's place.
    void showEnd(const QString &headline);

    // Runs box over this window; a cancel asked for while it is open answers it with
    // cancelAnswer(), where one is given, as nobody may be there to click.
    int execBox(QMessageBox &box, const std::function<int()> &cancelAnswer);

    // What the window shows, read from its widgets, for a test that cannot look at the screen.
    QString describe() const;
    static QString describe(const QMessageBox &box);

signals:
    void cancelClicked();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void askCancel();
    void noticeCancel();

    QLabel *m_step;
    QLabel *m_line;
    QProgressBar *m_bar;
    QPlainTextEdit *m_history;
    QPushButton *m_cancel;
    QString m_interruptedLine;
    bool m_ended = false;
    bool m_cancelAsked = false; // here, not by signal
    bool m_cancelSeen = false;
    QString m_traced; // the last description traced
};
