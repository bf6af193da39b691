// Loading, error reporting and wiring of the viewer's main window.

#include "zelqthtmltiniviewer.h"

#include "errornexception.h"

#include <QDesktopServices>
#include <QFile>
#include <QIODevice>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>

ZelQtHtmlTiniViewer::ZelQtHtmlTiniViewer(const QString &rFileName, QWidget *pParent, Qt::WindowFlags flags)
    : QMainWindow(pParent, flags)
{
    setupUi(this);
    init(rFileName);
}

ZelQtHtmlTiniViewer::~ZelQtHtmlTiniViewer() = default;

void ZelQtHtmlTiniViewer::init(const QString &rFileName)
{
    QString reason;
    if (!rFileName.isEmpty()) {
        QFile htmlFile(rFileName);
        if (!htmlFile.exists()) {
            reason = tr("does not exist.");
        } else if (!htmlFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
            reason = tr("; can not open.");
        } else {
            // Text mode turns CR LF into LF. Whatever charset the page declares, it is read as
            // UTF-8; broken sequences show as replacement characters.
            m_pTextBrowserHtmlView->setHtml(QString::fromUtf8(htmlFile.readAll()));
            htmlFile.close();
            createConnections();
            // The name as typed, not made absolute: that is what the user recognises.
            setWindowTitle(tr("ZelHtmlTiniViwer: %1").arg(rFileName));
            return;
        }
    }

    QString message = tr("An error has occurred.\n");
    if (rFileName.isEmpty()) {
        message += tr("A valid filename must be passed.");
    } else {
        message += tr("File '%1' %2.");
        // Both markers in one call: a file name that itself holds "%2" must stay as it is.
        message = message.arg(rFileName, reason);
    }
    // The window is not visible yet; as parent it only places the box and makes it modal.
    QMessageBox::critical(this, tr("Attention!"), message, QMessageBox::Ok, QMessageBox::NoButton);
    throw zelt::ErrorNException("ZelQtHtmlTiniViewer::init()", -1, __FILE__, __LINE__);
}

void ZelQtHtmlTiniViewer::createConnections()
{
    connect(m_pPushButton_ZoomIn, SIGNAL(clicked()), m_pTextBrowserHtmlView, SLOT(zoomIn()));
    connect(m_pPushButton_ZoomOut, SIGNAL(clicked()), m_pTextBrowserHtmlView, SLOT(zoomOut()));
    connect(m_pTextBrowserHtmlView, SIGNAL(anchorClicked(QUrl)), this, SLOT(anchorClicked(QUrl)));
    connect(m_pPushButton_Exit, SIGNAL(clicked()), this, SLOT(close()));
}

void ZelQtHtmlTiniViewer::anchorClicked(const QUrl &rUrlLink)
{
    // The view's own link following is off, so this is the only place a link goes. A link the
    // desktop cannot open is dropped silently; the viewer just goes on.
    QDesktopServices::openUrl(rUrlLink);
}
