// Choosing, checking and opening the state directory.

#include "statedirectory.h"

#include "hostplatform.h"
#include "privatefiles.h"
#include "safereplace.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The path without links: the part that exists resolved, the rest as written. The checks walk it
// without following a link, so a link on the way is resolved once here, where the user named it.
QString withoutLinks(const QString &path)
{
    QString existing = path;
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        rest = rest.isEmpty() ? QFileInfo(existing).fileName()
                              : QFileInfo(existing).fileName() + QLatin1Char('/') + rest;
        existing = parent;
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        return path;
    return rest.isEmpty() ? resolved : QDir(resolved).filePath(rest);
}

} // namespace

QString openStateDirectory(const QString &given, Recovery::StateDirectory &state)
{
    QString path = given;
    if (path.isEmpty())
        path = qEnvironmentVariable(JournalFile::stateDirectoryVariable);
    if (path.isEmpty())
        path = HostPlatform::defaultStateDirectory();
    if (path.isEmpty())
        return QStringLiteral("no state directory: give --state-dir DIR or set %1")
            .arg(QLatin1String(JournalFile::stateDirectoryVariable));
    path = withoutLinks(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));

    Platform::NativeString refused;
    Platform::FileError error;
    if (!Platform::openStateDirectory(toNative(QDir::toNativeSeparators(path)), true, state.directory,
                                      refused, error)) {
        const QString where = fromNative(refused);
        const QString reason = QString::fromStdString(Platform::describeFileError(error));
        return where.isEmpty() || QDir::cleanPath(QDir::fromNativeSeparators(where)) == path
                   ? QStringLiteral("the state directory '%1' cannot be used: %2").arg(path, reason)
                   : QStringLiteral("the state directory '%1' cannot be used: '%2': %3")
                         .arg(path, QDir::fromNativeSeparators(where), reason);
    }
    state.path = path;
    qputenv(JournalFile::stateDirectoryVariable, QFile::encodeName(path));
    return QString();
}
