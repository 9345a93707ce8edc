#pragma once

#include "servicehosts.h"

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>

// The process-wide installer context: product identity, channel, install directory,
// service hosts, machine facts and the optional log file. Its members are written in three
// files: installerinfo.cpp (all but the two below), installerlog.cpp (openLog, writeLog) and
// startupreport.cpp (sendStartupReport, reportHost).
class InstallerInfo : public QObject
{
    Q_OBJECT

public:
    explicit InstallerInfo(QObject *parent = nullptr);
    ~InstallerInfo() override;

    // Built on first use; after the exit-time destruction a detached context whose
    // accessors all answer empty.
    static InstallerInfo *instance();

    QString installDir() const;
    QString channel() const;
    QString appId() const;
    QString installFolderName() const;
    QString productName() const;
    QString mainExeName() const;
    QString sdkExeName() const;
    QString launcherExeName() const;
    // The installed client's launcher in the install directory, with native separators.
    QString launcherPath() const;
    QString webApiHost() const;
    QString pictureHost() const;
    QString helpHost() const;
    QString homeHost() const;
    QString chatUrl() const;

    void setInstallDir(const QString &dir);
    void setDebugMode(bool on);

    QString hardwareId();
    QString fileVersion(const QString &path) const;

    void openLog();
    void writeLog(const char *file, int line, const char *function, const QString &message);

    // Tells the report service that the installer window was shown; waits at most one second.
    void sendStartupReport();

private:
    QString reportHost() const;

    QString m_installDir;
    QString m_channel;
    QString m_appId;
    QString m_installFolderName;
    QString m_programFilesDir;
    QString m_productName;
    QString m_mainExeName;
    QString m_sdkExeName;
    QString m_launcherExeName;
    bool m_logEnabled = false;
    QFile m_logFile;
    bool m_debugMode = false;
    QString m_hardwareId;
    ServiceHosts m_hosts;
    QMutex m_logMutex;
};

// Log call with the caller's source position; `function` names the caller the way the
// records show it ("main", "QInstlThread::run", ...).
#define INSTALLER_LOG(function, message) \
    InstallerInfo::instance()->writeLog(__FILE__, __LINE__, function, message)
