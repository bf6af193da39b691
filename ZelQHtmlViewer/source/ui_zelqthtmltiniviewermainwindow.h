// The fixed widget tree of the viewer's main window: the HTML view with its two zoom buttons,
// the exit button, an empty menu bar and status bar. Written by hand in the shape uic would give.
#pragma once

class QHBoxLayout;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QSpacerItem;
class QStatusBar;
class QTextBrowser;
class QVBoxLayout;
class QWidget;

// Knows nothing of files or links; the window class that inherits it makes its connections.
// The pointers own nothing: every widget, layout and spacer belongs to the Qt tree of the window.
class Ui_ZelQtHtmlTiniViewerMainWindow
{
public:
    QWidget *centralwidget = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QTextBrowser *m_pTextBrowserHtmlView = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QPushButton *m_pPushButton_ZoomIn = nullptr;
    QPushButton *m_pPushButton_ZoomOut = nullptr;
    QSpacerItem *verticalSpacer = nullptr;
    QHBoxLayout *m_pHorizontalLayout_Buttons = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QPushButton *m_pPushButton_Exit = nullptr;
    QMenuBar *menubar = nullptr;
    QStatusBar *statusbar = nullptr;

    // Builds the tree on the window and fills the pointers; called once per window.
    void setupUi(QMainWindow *window);
    // Sets the translatable texts and clears every tip of the form.
    void retranslateForm(QMainWindow *window);
};

namespace Ui {
class ZelQtHtmlTiniViewerMainWindow : public Ui_ZelQtHtmlTiniViewerMainWindow
{
};
} // namespace Ui
