#pragma once

// The message of every record in an installer log file, in order.

#include <QFile>
#include <QStringList>

inline QStringList logMessages(const QString &logPath)
{
    QFile log(logPath);
    QStringList messages;
    if (!log.open(QIODevice::ReadOnly))
        return messages;
    // A message's own further lines carry no record head and are left out.
    const QString head = QStringLiteral(" Info:");
    for (const QString &line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.contains(head))
            messages << line.section(head, 1);
    }
    return messages;
}
