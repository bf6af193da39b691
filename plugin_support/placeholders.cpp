// The expansion of path placeholders to the host's directories and the special folders, which
// come from the platform layer.

#include "placeholders.h"

#include "hostenvironment.h"
#include "platform.h"
#include "translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

// The folder as the shell gives it (native separators), created when missing; nothing when the
// shell has none.
std::optional<QString> specialFolder(int csidl)
{
    std::wstring folder;
    Platform::ErrorNumber error = Platform::Error::None;
    if (!Platform::specialFolderPath(csidl, true, folder, error))
        return std::nullopt;
    return QString::fromStdWString(folder);
}

// What the placeholder stands for; nothing when there is none or its folder has no path.
std::optional<QString> placeholderValue(PlaceholderKind kind, const QString &placeholder, int csidl,
                                        GetValueCallback getValue)
{
    switch (kind) {
    case PlaceholderKind::HostDirectory:
        if (placeholder == QLatin1String(targetDirPlaceholder))
            return fromHost(getValue(int(ValueId::TargetDir)));
        return setupDirectory();
    case PlaceholderKind::SpecialFolder:
        return specialFolder(csidl);
    case PlaceholderKind::None:
        break;
    }
    return std::nullopt;
}

} // namespace

void expandPlaceholder(QString &path, GetValueCallback getValue)
{
    QString placeholder;
    int csidl = 0;
    const PlaceholderKind kind = findPlaceholder(path, placeholder, csidl);
    const std::optional<QString> value = placeholderValue(kind, placeholder, csidl, getValue);
    if (!value)
        return;
    path = replacedPlaceholder(path, placeholder, *value);
}

QString setupDirectory()
{
    // Only a folder that is there is taken.
    const QString named = qEnvironmentVariable(setupDirectoryVariable);
    const QFileInfo folder(named);
    if (!named.isEmpty() && folder.isAbsolute() && folder.isDir())
        return QDir::cleanPath(QDir::fromNativeSeparators(named));
    return QCoreApplication::applicationDirPath();
}
