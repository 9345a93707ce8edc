#pragma once

// Runs the real installer executable in a sandbox of its own: HOME, TMPDIR, the XDG folders
// and the registry stand-in all live in one temporary directory, and the process starts in
// a work directory there (where "/DEBUG" puts its log).

#include "installerlog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

struct InstallerRun {
    int exitCode = -1;
    bool finished = false;
    QByteArray output;
};

class IsolatedInstaller
{
public:
    IsolatedInstaller()
    {
        for (const char *folder : {"home/Desktop", "tmp", "registry", "work", "runtime", "config", "data"})
            QDir().mkpath(path(QLatin1String(folder)));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    bool isValid() const { return m_root.isValid(); }
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString home() const { return path(QStringLiteral("home")); }
    QString registryRoot() const { return path(QStringLiteral("registry")); }
    QString workDir() const { return path(QStringLiteral("work")); }
    QString logPath() const { return workDir() + QStringLiteral("/VarnokInstaller.log"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("VARNOK_REGISTRY_ROOT"), registryRoot());
        for (const QString &name : m_extraEnvironment.keys())
            env.insert(name, m_extraEnvironment.value(name));
        return env;
    }

    void setEnvironmentValue(const QString &name, const QString &value) { m_extraEnvironment.insert(name, value); }

    // Starts the installer without waiting; the caller owns the process.
    void start(QProcess &process, const QStringList &arguments, const QString &program = QStringLiteral(VARNOK_INSTALLER_PATH)) const
    {
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(workDir());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
    }

    InstallerRun run(const QStringList &arguments, const QString &program = QStringLiteral(VARNOK_INSTALLER_PATH),
                     int timeoutMs = 120000) const
    {
        QProcess process;
        start(process, arguments, program);
        InstallerRun result;
        result.finished = process.waitForFinished(timeoutMs);
        if (!result.finished) {
            process.kill();
            process.waitForFinished();
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output = process.readAll();
        return result;
    }

    QStringList logMessages() const { return ::logMessages(logPath()); }

private:
    QTemporaryDir m_root;
    QHash<QString, QString> m_extraEnvironment;
};
