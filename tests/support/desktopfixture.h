// A private desktop for the tests that open documents: XDG folders of their own with two
// made-up document types, one with a default application and one without. GIO reads these
// folders once, at its first use, so the fixture is set up before anything opens a document.
#pragma once

#include "files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace zeltest {

class DesktopFixture
{
public:
    // A document of this type is opened by the handler, which waits a second and then writes
    // its arguments, one a line, to handlerOutput().
    static constexpr const char *documentSuffix = ".zeldoc";
    // A document of this type has no application.
    static constexpr const char *orphanSuffix = ".zelorphan";

    // Writes the desktop and points HOME and every XDG variable at it, away from the machine's
    // own folders.
    bool setUp()
    {
        if (!m_dir.isValid())
            return false;
        const QString share = path(QStringLiteral("share"));
        const QString config = path(QStringLiteral("config"));
        const bool written = QDir().mkpath(path(QStringLiteral("home"))) &&
                             QDir().mkpath(path(QStringLiteral("system-share"))) &&
                             QDir().mkpath(path(QStringLiteral("system-config"))) &&
                             writeFile(share + QStringLiteral("/mime/globs2"),
                                       "50:application/x-zelsetup-document:*.zeldoc\n"
                                       "50:application/x-zelsetup-orphan:*.zelorphan\n") &&
                             writeFile(share + QStringLiteral("/applications/zelsetup-handler.desktop"),
                                       "[Desktop Entry]\n"
                                       "Type=Application\n"
                                       "Name=ZelSetup test handler\n"
                                       "Exec=" +
                                           QFile::encodeName(handlerPath()) +
                                           " %f\n"
                                           "MimeType=application/x-zelsetup-document;\n"
                                           "NoDisplay=true\n") &&
                             writeFile(config + QStringLiteral("/mimeapps.list"),
                                       "[Default Applications]\n"
                                       "application/x-zelsetup-document=zelsetup-handler.desktop\n") &&
                             writeExecutable(handlerPath(), "#!/bin/sh\n"
                                                            "sleep 1\n"
                                                            "printf '%s\\n' \"$@\" > '" +
                                                                QFile::encodeName(handlerOutput()) + "'\n");
        if (!written)
            return false;

        qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(share));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(path(QStringLiteral("system-share"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(path(QStringLiteral("system-config"))));
        qunsetenv("XDG_CURRENT_DESKTOP");
        return true;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString handlerPath() const { return path(QStringLiteral("handler.sh")); }
    QString handlerOutput() const { return path(QStringLiteral("handler-output.txt")); }

    QByteArray takeHandlerOutput() const
    {
        QFile file(handlerOutput());
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray("<no output>");
        const QByteArray output = file.readAll();
        file.remove();
        return output;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace zeltest
