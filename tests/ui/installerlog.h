#pragma once

// The messages of the installer's log file, as the window tests read it back.

#include <QFile>
#include <QStringList>

inline QStringList logMessages(const QString &logPath)
{
    QFile log(logPath);
    QStringList messages;
    if (!log.open(QIODevice::ReadOnly))
        return messages;
    for (const QString &line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages << line.section(QStringLiteral(" Info:"), 1);
    return messages;
}
