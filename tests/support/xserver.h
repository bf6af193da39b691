// A private X server (Xvfb) for tests that run a real program with windows, and the X tools
// that look at and drive those windows as a user would.
#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zeltest {

// Found by -displayfd, so that parallel runs never clash.
class XServer
{
public:
    ~XServer();

    bool start(QString *pError);

    // The system's environment with this display, for a program or an X tool.
    QProcessEnvironment environment() const;
    QString display() const { return m_display; }

    // Runs an X tool against this display; returns its trimmed output.
    QString run(const QString &tool, const QStringList &arguments, int *pExitCode = nullptr) const;

    // Waits until the process shows a window; the process ending first counts as failure.
    QStringList waitForWindows(QProcess &process) const;
    QImage screenshot(const QString &windowId, const QString &path) const;
    // Selects the whole text of a message box with a click into it, Ctrl+A and Ctrl+C, the way
    // a user would, and reads it back from the clipboard.
    QString copyMessageBoxText(const QString &windowId, const QString &shotPath, QString *pError) const;

private:
    QStringList visibleWindows(qint64 pid) const;

    QProcess m_xvfb;
    QString m_display;
};

// The first of these programs that is not installed; empty when all are.
QString missingTool(const QStringList &tools);

} // namespace zeltest
