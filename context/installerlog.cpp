#include "filesystem.h"
#include "installerinfo.h"
#include "logrecord.h"

#include <QMutexLocker>

void InstallerInfo::openLog()
{
    // Not in text mode: records end in a bare line feed on every system. The start directory
    // may be a downloads folder others write to, so the log never goes through a link there.
    QString error;
    if (FileSystem::openForAppending(m_logFile, QStringLiteral("."), m_logFile.fileName(), &error))
        m_logEnabled = true;
    else
        qWarning("The log cannot be opened: %s", qPrintable(error));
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
