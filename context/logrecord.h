#pragma once

#include <QDateTime>
#include <QString>

namespace LogRecord {

// One line of the log file, line feed included.
QString format(const QDateTime &time, const char *file, int line, const char *function, const QString &message);

} // namespace LogRecord
