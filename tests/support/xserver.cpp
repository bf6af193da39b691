// The private X server of the tests and the X tools that drive it.

#include "xserver.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTest>

namespace zeltest {

XServer::~XServer()
{
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000)) {
            m_xvfb.kill();
            m_xvfb.waitForFinished(5000);
        }
    }
}

bool XServer::start(QString *pError)
{
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_xvfb.waitForStarted(10000)) {
        *pError = QStringLiteral("Xvfb did not start: ") + m_xvfb.errorString();
        return false;
    }
    QByteArray number;
    while (!number.contains('\n')) {
        if (!m_xvfb.waitForReadyRead(15000)) {
            *pError = QStringLiteral("Xvfb named no display: ") +
                      QString::fromLocal8Bit(m_xvfb.readAllStandardError());
            return false;
        }
        number += m_xvfb.readAllStandardOutput();
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

QProcessEnvironment XServer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("XAUTHORITY"));
    return env;
}

QString XServer::run(const QString &tool, const QStringList &arguments, int *pExitCode) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(tool, arguments);
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
        if (pExitCode)
            *pExitCode = -1;
        return QString();
    }
    if (pExitCode)
        *pExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QStringList XServer::visibleWindows(qint64 pid) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--pid"), QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList XServer::waitForWindows(QProcess &process) const
{
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        const QStringList windows = visibleWindows(process.processId());
        if (!windows.isEmpty()) {
            // A moment more, so that a second window shown right after would be seen too.
            QTest::qWait(300);
            return visibleWindows(process.processId());
        }
        QTest::qWait(100);
    }
    return {};
}

QImage XServer::screenshot(const QString &windowId, const QString &path) const
{
    int exitCode = -1;
    run(QStringLiteral("import"), {QStringLiteral("-window"), windowId, path}, &exitCode);
    return exitCode == 0 ? QImage(path) : QImage();
}

QString XServer::copyMessageBoxText(const QString &windowId, const QString &shotPath, QString *pError) const
{
    const QImage shot = screenshot(windowId, shotPath);
    if (shot.isNull()) {
        *pError = QStringLiteral("no screenshot of the message box");
        return QString();
    }
    // The first grey-to-black pixel from the top is part of the text; the icon is coloured.
    QPoint textPixel(-1, -1);
    for (int y = 0; y < shot.height() && textPixel.x() < 0; ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            const int spread =
                qMax(c.red(), qMax(c.green(), c.blue())) - qMin(c.red(), qMin(c.green(), c.blue()));
            if (qGray(c.rgb()) < 80 && spread < 30) {
                textPixel = QPoint(x, y + 1);
                break;
            }
        }
    }
    if (textPixel.x() < 0) {
        *pError = QStringLiteral("no text found in the message box");
        return QString();
    }
    run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId});
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), windowId, QString::number(textPixel.x()),
         QString::number(textPixel.y()), QStringLiteral("click"), QStringLiteral("1")});
    run(QStringLiteral("xdotool"),
        {QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        int exitCode = -1;
        const QString text =
            run(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, &exitCode);
        if (exitCode == 0 && !text.isEmpty())
            return text;
        QTest::qWait(100);
    }
    *pError = QStringLiteral("the message box text did not reach the clipboard");
    return QString();
}

QString missingTool(const QStringList &tools)
{
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    }
    return QString();
}

} // namespace zeltest
