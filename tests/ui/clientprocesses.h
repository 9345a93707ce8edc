#pragma once

// Stand-in client programs started by a test from a copy in the test's own directory, so
// their calls.log lands there and the processes that the installer ends are the test's own.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QFileInfo>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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

// A stand-in started again each time it ends. Its death is seen without collecting it, the
// next copy is started, and only then is the dead one collected: the installer counts a
// killed client as gone once it has been collected, so at that moment the next copy runs.
class RespawningClient
{
public:
    bool start(const QString &program)
    {
        m_program = QFile::encodeName(program);
        for (const QString &variable : stayingEnvironment(QFileInfo(program).fileName()).toStringList())
            m_environment.push_back(variable.toLocal8Bit());
        m_current = spawn();
        if (m_current <= 0)
            return false;
        m_supervisor = std::thread([this] { supervise(); });
        return true;
    }
    ~RespawningClient()
    {
        m_stopping = true;
        if (m_current > 0)
            ::kill(m_current, SIGKILL);
        if (m_supervisor.joinable())
            m_supervisor.join();
    }

private:
    pid_t spawn()
    {
        std::vector<char *> arguments{m_program.data(), nullptr};
        std::vector<char *> environment;
        for (QByteArray &variable : m_environment)
            environment.push_back(variable.data());
        environment.push_back(nullptr);
        pid_t pid = 0;
        return ::posix_spawn(&pid, m_program.constData(), nullptr, nullptr, arguments.data(), environment.data()) == 0 ? pid : -1;
    }
    void supervise()
    {
        for (;;) {
            const pid_t running = m_current;
            siginfo_t death{};
            if (::waitid(P_PID, id_t(running), &death, WEXITED | WNOWAIT) != 0)
                return;
            if (!m_stopping) {
                m_current = spawn();
                // The destructor may have ended the copy before this one was known to it.
                if (m_stopping && m_current > 0)
                    ::kill(m_current, SIGKILL);
            }
            ::waitpid(running, nullptr, 0);
            if (m_stopping || m_current <= 0)
                return;
        }
    }

    QByteArray m_program;
    std::vector<QByteArray> m_environment;
    std::atomic<pid_t> m_current{-1};
    std::atomic<bool> m_stopping{false};
    std::thread m_supervisor;
};
