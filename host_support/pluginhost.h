// What a program that runs plug-ins answers them with: values, log lines and message boxes.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <string>

class PluginHost
{
public:
    virtual ~PluginHost() = default;

    // The UTF-8 answer to a value request; an id the host does not know is answered empty.
    virtual std::string value(int id) = 0;

    // text is the line decoded from UTF-8; sent is the line as the plug-in passed it, for a
    // host that has to see bytes that are no UTF-8.
    virtual void log(int total, int position, const QString &text, int status, QByteArrayView sent) = 0;

    // Returns the button pressed, a MessageBox value.
    virtual int messageBox(int icon, const QString &title, const QString &text, int buttons,
                           int defaultButton) = 0;
};

// The answer to a value request of a host that keeps its directories as UTF-8 texts.
std::string valueOf(int id, const std::string &translationDir, const std::string &targetDir);
