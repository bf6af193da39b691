// The lines of zelsetup's machine channel.

#include "eventchannel.h"

#include "hostplatform.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace EventChannel {

// Stamps JSON events with the current time or a placeholder and serialises each to one
// newline-terminated line; startEvent only builds its object, which gets its time from line.
QString timeNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QByteArray line(QJsonObject event)
{
    // Replaces any "time" the caller set; compact JSON escapes line breaks inside strings, so the
    // newline appended below is the only one.
    event.insert(QStringLiteral("time"), timeNow());
    return QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray lineWithTimeToFill(QJsonObject event)
{
    // The signal handler finds these 24 characters by comparing bytes and overwrites them in
    // place, so the line's length never changes.
    event.insert(QStringLiteral("time"), QLatin1String(HostPlatform::signalTimePlaceholder));
    return QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject startEvent(const QString &command, const QStringList &arguments, const QString &target)
{
    // No arguments give an empty array, not null.
    return {
        {QStringLiteral("event"), QStringLiteral("start")},
        {QStringLiteral("schema"), schemaVersion},
        {QStringLiteral("version"), QStringLiteral(ZEL_VERSION)},
        {QStringLiteral("command"), command.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(command)},
        {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
        {QStringLiteral("target"), target.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(target)}};
}

} // namespace EventChannel
