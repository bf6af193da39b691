// A QFile that can replace another file with its own contents, keeping the replaced file
// safe for the duration of the copy.
#pragma once

#include <QFile>

class ZelQtFile : public QFile
{
public:
    ZelQtFile();
    ZelQtFile(const QString &name);
    explicit ZelQtFile(QObject *parent);
    ZelQtFile(const QString &name, QObject *parent);

    // Both copy this file over newName as copyOver does; true when the copy was made.
    virtual bool copyTo(const QString &newName);
    virtual bool copyOverTo(const QString &newName);
};
