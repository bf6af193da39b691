// Builds the viewer's main-window form: view and zoom column on top, exit row below.

#include "ui_zelqthtmltiniviewermainwindow.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QStatusBar>
#include <QString>
#include <QTextBrowser>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

// Creates the form's widgets on the caller's QMainWindow and leaves their addresses in the class's
// pointers, which are null until then. Layouts are nested, and the order of the add calls decides
// what stands where: the outer vertical layout takes the row with view and zoom column first, then
// the exit row. The window takes over the central widget, menu bar and status bar, so deleting it
// deletes the whole tree. Translatable texts come from retranslateForm, which can run only after
// the buttons exist.
void Ui_ZelQtHtmlTiniViewerMainWindow::setupUi(QMainWindow *window)
{
    // A caller that named its window keeps that name.
    if (window->objectName().isEmpty())
        window->setObjectName(QString::fromUtf8("ZelQtHtmlTiniViewerMainWindow"));
    window->resize(575, 464);

    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QString::fromUtf8("centralwidget"));
    // Passing the widget installs this as its top layout; the layouts nested in it later arrange
    // children of that same widget.
    verticalLayout_2 = new QVBoxLayout(centralwidget);
    verticalLayout_2->setObjectName(QString::fromUtf8("verticalLayout_2"));
    // Layouts made without a parent are owned by the layout they are added to below.
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QString::fromUtf8("horizontalLayout_2"));
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));

    m_pTextBrowserHtmlView = new QTextBrowser(centralwidget);
    m_pTextBrowserHtmlView->setObjectName(QString::fromUtf8("m_pTextBrowserHtmlView"));
    m_pTextBrowserHtmlView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pTextBrowserHtmlView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pTextBrowserHtmlView->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_pTextBrowserHtmlView->setAutoFormatting(QTextEdit::AutoNone);
    // Selectable and with reachable links, but never editable.
    m_pTextBrowserHtmlView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                                    Qt::LinksAccessibleByMouse |
                                                    Qt::LinksAccessibleByKeyboard);
    // The view only reports links; the window hands them to the desktop.
    m_pTextBrowserHtmlView->setOpenLinks(false);
    horizontalLayout->addWidget(m_pTextBrowserHtmlView);
    horizontalLayout_2->addLayout(horizontalLayout);

    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));
    m_pPushButton_ZoomIn = new QPushButton(centralwidget);
    m_pPushButton_ZoomIn->setObjectName(QString::fromUtf8("m_pPushButton_ZoomIn"));
    // Equal minimum and maximum pin the button to a 23 by 23 square, whatever size the style would
    // suggest.
    m_pPushButton_ZoomIn->setMinimumSize(QSize(23, 23));
    m_pPushButton_ZoomIn->setMaximumSize(QSize(23, 23));
    m_pPushButton_ZoomIn->setText(QString::fromUtf8("+"));
    // Auto default starts out off for a button outside a QDialog; without this, Return would not
    // press the focused button.
    m_pPushButton_ZoomIn->setAutoDefault(true);
    verticalLayout->addWidget(m_pPushButton_ZoomIn);

    m_pPushButton_ZoomOut = new QPushButton(centralwidget);
    m_pPushButton_ZoomOut->setObjectName(QString::fromUtf8("m_pPushButton_ZoomOut"));
    m_pPushButton_ZoomOut->setMinimumSize(QSize(23, 23));
    m_pPushButton_ZoomOut->setMaximumSize(QSize(23, 23));
    m_pPushButton_ZoomOut->setText(QString::fromUtf8("-"));
    m_pPushButton_ZoomOut->setAutoDefault(true);
    verticalLayout->addWidget(m_pPushButton_ZoomOut);

    // Keeps both zoom buttons at the top of their column.
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    // The layout takes ownership here; a spacer is no QObject and has no parent that would delete
    // it.
    verticalLayout->addItem(verticalSpacer);

    horizontalLayout_2->addLayout(verticalLayout);
    verticalLayout_2->addLayout(horizontalLayout_2);

    m_pHorizontalLayout_Buttons = new QHBoxLayout();
    m_pHorizontalLayout_Buttons->setObjectName(QString::fromUtf8("m_pHorizontalLayout_Buttons"));
    // Pushes the exit button to the right end of its row.
    horizontalSpacer = new QSpacerItem(233, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_pHorizontalLayout_Buttons->addItem(horizontalSpacer);

    m_pPushButton_Exit = new QPushButton(centralwidget);
    m_pPushButton_Exit->setObjectName(QString::fromUtf8("m_pPushButton_Exit"));
    m_pPushButton_Exit->setAutoDefault(true);
    m_pHorizontalLayout_Buttons->addWidget(m_pPushButton_Exit);

    verticalLayout_2->addLayout(m_pHorizontalLayout_Buttons);

    window->setCentralWidget(centralwidget);
    menubar = new QMenuBar(window);
    menubar->setObjectName(QString::fromUtf8("menubar"));
    menubar->setGeometry(QRect(0, 0, 575, 22));
    window->setMenuBar(menubar);
    statusbar = new QStatusBar(window);
    statusbar->setObjectName(QString::fromUtf8("statusbar"));
    window->setStatusBar(statusbar);

    // Each call puts its second widget right after its first, so the chain is built front to back:
    // view, zoom in, zoom out, exit.
    QWidget::setTabOrder(m_pTextBrowserHtmlView, m_pPushButton_ZoomIn);
    QWidget::setTabOrder(m_pPushButton_ZoomIn, m_pPushButton_ZoomOut);
    QWidget::setTabOrder(m_pPushButton_ZoomOut, m_pPushButton_Exit);

    retranslateForm(window);

    // Return presses whichever button has the focus (auto default), never one elsewhere.
    m_pPushButton_ZoomIn->setDefault(false);
    m_pPushButton_ZoomOut->setDefault(false);
    m_pPushButton_Exit->setDefault(false);

    // Finds children by object name and connects window slots named in the manner of
    // on_m_pPushButton_Exit_clicked, so it must come after the widgets are created and named.
    QMetaObject::connectSlotsByName(window);
}

// Needs the buttons that setupUi creates. Running it again, say after a language change, also puts
// the form's own title back in place of the one with the file name.
void Ui_ZelQtHtmlTiniViewerMainWindow::retranslateForm(QMainWindow *window)
{
    window->setWindowTitle(
        QCoreApplication::translate("ZelQtHtmlTiniViewerMainWindow", "MainWindow", nullptr));
    m_pPushButton_ZoomIn->setStatusTip(QString());
    m_pPushButton_ZoomIn->setWhatsThis(QString());
    m_pPushButton_ZoomOut->setStatusTip(QString());
    m_pPushButton_ZoomOut->setWhatsThis(QString());
    m_pPushButton_Exit->setToolTip(QString());
    // The ampersand marks B as the button's mnemonic; with no translation installed the German
    // source text is shown.
    m_pPushButton_Exit->setText(
        QCoreApplication::translate("ZelQtHtmlTiniViewerMainWindow", "&Beenden", nullptr));
}
