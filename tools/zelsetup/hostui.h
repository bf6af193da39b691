// How zelsetup shows what the plug-ins send: log lines with a progress bar on a terminal,
// and message boxes as real dialogs (--gui), terminal prompts, or unattended answers.
#pragma once

#include <QString>

class HostUi
{
public:
    struct Settings
    {
        bool gui = false;         // real message boxes
        int answer = 0;           // a QMessageBox::StandardButton for every question; 0 = none
        bool interactive = false; // standard input is a terminal the user can answer on
        bool progressBar = false; // standard output is a terminal
    };

    explicit HostUi(const Settings &settings);

    // A plug-in's log line; a non-zero status marks a failure.
    void logLine(int total, int position, const QString &text, int status);
    // The host's own lines.
    void note(const QString &text);
    // A plug-in's message box; returns the pressed QMessageBox::StandardButton.
    int messageBox(int icon, const QString &title, const QString &text, int buttons, int defaultButton);

    // "yes", "yes-to-all", "no", "no-to-all" as a button value; 0 for anything else.
    static int answerFromName(const QString &name);

private:
    void print(const QString &line);
    void drawProgress();
    void hideProgress();
    int unattendedAnswer(int buttons, int defaultButton) const;
    int promptOnTerminal(const QString &title, const QString &text, int buttons, int defaultButton);

    Settings m_settings;
    int m_total = 0;
    int m_position = 0;
    bool m_progressShown = false;
};
