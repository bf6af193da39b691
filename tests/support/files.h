// Reading and writing whole files in a test, where one call arranges a file or reads back what
// a step left, and a file that is not there shows in the comparison instead of ending the test.
#pragma once

#include <QByteArray>
#include <QString>

namespace zeltest {

// What readFile gives for a file it cannot open: no file holds these bytes by chance.
inline const QByteArray absentFile = QByteArrayLiteral("<absent>");

// The file's bytes, or absentFile when it is missing or may not be read.
QByteArray readFile(const QString &path);

// Writes the file anew with the folders above it; false when any of it failed, a full disk
// included.
bool writeFile(const QString &path, const QByteArray &bytes);

// As writeFile, for a program or script: readable by everyone, runnable by its owner only.
bool writeExecutable(const QString &path, const QByteArray &bytes);

// The system's own text for the error number code (an errno value), in this process's language,
// as a plug-in ends a failure line with it.
QString systemReason(int code);

} // namespace zeltest
