// Choosing, checking and opening the state directory.

#include "statedirectory.h"
#include "hostenvironment.h"

#include "hostplatform.h"
#include "privatefiles.h"
#include "safereplace.h"

#include <QDir>
#include <QFileInfo>

QString openStateDirectory(const QString &given, Recovery::StateDirectory &state)
{
    // An empty value counts as not given at each stage, so an environment variable that is set to
    // nothing leads on to the default.
    QString path = given;
    if (path.isEmpty())
        path = qEnvironmentVariable(stateDirectoryVariable);
    if (path.isEmpty())
        path = HostPlatform::defaultStateDirectory();
    if (path.isEmpty())
        return QStringLiteral("no state directory: give --state-dir DIR or set %1")
            .arg(QLatin1String(stateDirectoryVariable));
    // Made absolute before use, because the path is compared with the refused one below, kept in
    // state and exported; a relative one would change its meaning with the working directory.
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());

    Platform::NativeString refused;
    Platform::FileError error;
    if (!Platform::openStateDirectory(toNative(QDir::toNativeSeparators(path)), true, state.directory,
                                      refused, error)) {
        const QString where = fromNative(refused);
        const QString reason = QString::fromStdString(Platform::describeFileError(error));
        // The refused path is named separately only when it is not path itself; both are brought
        // to the same separators first, so that they compare equal on Windows too.
        return where.isEmpty() || QDir::cleanPath(QDir::fromNativeSeparators(where)) == path
                   ? QStringLiteral("the state directory '%1' cannot be used: %2").arg(path, reason)
                   : QStringLiteral("the state directory '%1' cannot be used: '%2': %3")
                         .arg(path, QDir::fromNativeSeparators(where), reason);
    }
    // Reached only once the directory is open, so a failure leaves state.path and the environment
    // as they were.
    state.path = path;
    qputenv(stateDirectoryVariable, QFile::encodeName(path));
    return QString();
}
