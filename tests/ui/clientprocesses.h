#pragma once

// Stand-in client programs started by a test from a copy in the test's own directory, so
// their calls.log lands there and the processes that the installer ends are the test's own.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QFileInfo>

#include <signal.h>

#include <memory>

inline bool copyStandIn(const QString &name, const QString &toDir)
{
    const QString target = toDir + QLatin1Char('/') + name;
    return QDir().mkpath(toDir) && QFile::copy(QStringLiteral(VARNOK_SAMPLE_TREE "/") + name, target)
        && QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner);
}

// What the stand-ins started from `dir` were called with, one line each.
inline QStringList callsIn(const QString &dir)
{
    QFile log(dir + QStringLiteral("/calls.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QProcessEnvironment stayingEnvironment(const QString &name)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VARNOK_STANDIN_STAY"), name);
    return environment;
}

// One stand-in that stays running until it is ended.
class StayingClient
{
public:
    bool start(const QString &program)
    {
        m_process.setProgram(program);
        m_process.setProcessEnvironment(stayingEnvironment(QFileInfo(program).fileName()));
        m_process.start();
        return m_process.waitForStarted();
    }
    bool hasEnded() { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(0); }
    ~StayingClient()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

// A stand-in that a shell starts again each time it ends; `pidFile` always holds the pid of
// the copy started last, so the test can end exactly that one when it is done.
class RespawningClient
{
public:
    bool start(const QString &program, const QString &workDir)
    {
        m_workDir = workDir;
        m_program = program;
        m_process.setProcessEnvironment(stayingEnvironment(QFileInfo(program).fileName()));
        m_process.start(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("while [ ! -e \"$1/stop\" ]; do \"$0\" & echo $! > \"$1/pid.tmp\"; "
                                        "mv \"$1/pid.tmp\" \"$1/pid\"; wait; done"),
                         program, workDir});
        return m_process.waitForStarted();
    }
    ~RespawningClient()
    {
        QFile stop(m_workDir + QStringLiteral("/stop"));
        stop.open(QIODevice::WriteOnly);
        stop.close();
        while (m_process.state() != QProcess::NotRunning) {
            QFile pid(m_workDir + QStringLiteral("/pid"));
            if (pid.open(QIODevice::ReadOnly)) {
                const int last = pid.readAll().trimmed().toInt();
                // Only while that pid still runs our copy: a pid can be reused once it has gone.
                if (last > 0 && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(last)) == m_program)
                    ::kill(last, SIGKILL);
            }
            m_process.waitForFinished(100);
        }
    }

private:
    QString m_workDir;
    QString m_program;
    QProcess m_process;
};
