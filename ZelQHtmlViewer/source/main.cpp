// Entry of the stand-alone HTML viewer: shows the HTML file named as the first argument.

#include "errornexception.h"
#include "zelqthtmltiniviewer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

int main(int argc, char *argv[])
{
    // A window that cannot show its file has already told the user so in a message box when it
    // throws. By the time the exception lands here everything built in the block is gone again,
    // so only the exit code is left to give; nothing is printed.
    try {
        QApplication application(argc, argv);
        // Qt's own list, so that options the application object consumed do not count.
        const QStringList arguments = QCoreApplication::arguments();
        const QString fileName = arguments.size() > 1 ? arguments.at(1) : QString();
        ZelQtHtmlTiniViewer viewer(fileName, nullptr, Qt::Window);
        viewer.show();
        return application.exec();
    } catch (const zelt::ErrorNException &rError) {
        return rError.errorNumber();
    }
}
