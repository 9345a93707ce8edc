#include "logrecord.h"

namespace {

// The milliseconds as a plain count without leading zeros (5 ms ".5", 50 ms ".50"); the
// "z" format letter of this Qt writes them as a fraction (".05") instead.
QString timestamp(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.")) + QString::number(time.time().msec());
}

} // namespace

namespace LogRecord {

QString format(const QDateTime &time, const char *file, int line, const char *function, const QString &message)
{
    // One arg() call fills every placeholder in a single pass, so a "%1" inside the message
    // or the file name is written as it stands.
    return QStringLiteral("%1 File:(%2) Line:(%3) Function:(%4) Info:%5\n")
        .arg(timestamp(time), QString::fromUtf8(file),
             QString::number(line), QString::fromUtf8(function), message);
}

} // namespace LogRecord
