// The record format zel_stephost prints and the test host reads: tab-separated fields with
// backslash, tab and line break escaped, one record a line.
#pragma once

#include <QStringList>

namespace StepProtocol {

inline QString encode(const QStringList &fields)
{
    QStringList escaped;
    for (QString field : fields) {
        field.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        field.replace(QLatin1Char('\t'), QLatin1String("\\t"));
        field.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        escaped.append(field);
    }
    return escaped.join(QLatin1Char('\t'));
}

inline QStringList decode(const QString &record)
{
    QStringList fields;
    QString field;
    for (qsizetype i = 0; i < record.size(); ++i) {
        const QChar c = record[i];
        if (c == QLatin1Char('\t')) {
            fields.append(field);
            field.clear();
        } else if (c == QLatin1Char('\\') && i + 1 < record.size()) {
            const QChar next = record[++i];
            field += next == QLatin1Char('t')   ? QLatin1Char('\t')
                     : next == QLatin1Char('n') ? QLatin1Char('\n')
                                                : next;
        } else {
            field += c;
        }
    }
    fields.append(field);
    return fields;
}

} // namespace StepProtocol
