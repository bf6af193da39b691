// The machine channel of --json: one JSON object per line on standard output, each with the
// moment it happened. The first, "start", names the version of the schema that the events
// follow (docs/zelsetup-events.schema.json); the last is "end".
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace EventChannel {

// Raised when an event or a member changes its meaning or goes away; new events and members
// come without it.
constexpr int schemaVersion = 1;

// The moment as every event gives it: UTC, RFC 3339 with milliseconds.
QString timeNow();

// The event as one line of the channel, with its time.
QByteArray line(QJsonObject event);

// The first event of every command: the schema's version, zelsetup's, the command (null where
// the command line did not get so far), the command line and the target (null where none is given).
QJsonObject startEvent(const QString &command, const QStringList &arguments, const QString &target);

// A line that a signal handler writes as it stands: its time is HostPlatform's placeholder,
// which the handler fills with the moment of the signal.
QByteArray lineWithTimeToFill(QJsonObject event);

} // namespace EventChannel
