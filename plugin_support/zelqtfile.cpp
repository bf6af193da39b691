// ZelQtFile: QFile with copyOver as a member.

#include "zelqtfile.h"

#include "safereplace.h"

// Adds to QFile two members that hand its file name to copyOver, so no backup is kept.
ZelQtFile::ZelQtFile() : QFile() {}

ZelQtFile::ZelQtFile(const QString &name) : QFile(name) {}

ZelQtFile::ZelQtFile(QObject *parent) : QFile(parent) {}

ZelQtFile::ZelQtFile(const QString &name, QObject *parent) : QFile(name, parent) {}

bool ZelQtFile::copyTo(const QString &newName)
{
    // The copy goes by name, so this object need not be open.
    return copyOver(fileName(), newName);
}

bool ZelQtFile::copyOverTo(const QString &newName)
{
    return copyOver(fileName(), newName);
}
