#include "installerinfo.h"
#include "logrecord.h"

#include <QMutexLocker>

void InstallerInfo::openLog()
{
    // Not in text mode: records end in a bare line feed on every system.
    if (m_logFile.open(QIODevice::WriteOnly | QIODevice::Append))
        m_logEnabled = true;
}

void InstallerInfo::writeLog(const char *file, int line, const char *function, const QString &message)
{
    if (!m_logEnabled)
        return;
    QMutexLocker locker(&m_logMutex);
    m_logFile.write(LogRecord::format(QDateTime::currentDateTime(), file, line, function, message).toUtf8());
    // Flushed per record, so a killed process loses no record it has written.
    m_logFile.flush();
}
