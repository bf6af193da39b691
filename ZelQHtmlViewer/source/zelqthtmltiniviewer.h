// The viewer's main window: shows one HTML file read-only, zooms its text and hands every
// clicked link to the desktop instead of following it.
#pragma once

#include "ui_zelqthtmltiniviewermainwindow.h"

#include <QMainWindow>
#include <QString>
#include <QUrl>

class ZelQtHtmlTiniViewer : public QMainWindow, public Ui::ZelQtHtmlTiniViewerMainWindow
{
    Q_OBJECT

public:
    // Loads the file before anything is shown. When it cannot be loaded, tells the user in a
    // message box and, once that is closed, throws zelt::ErrorNException.
    explicit ZelQtHtmlTiniViewer(const QString &rFileName, QWidget *pParent = nullptr,
                                 Qt::WindowFlags flags = Qt::WindowFlags());
    ~ZelQtHtmlTiniViewer() override;

protected slots:
    virtual void anchorClicked(const QUrl &rUrlLink);

private:
    void init(const QString &rFileName);
    void createConnections();
};
