#pragma once

// Drives a guardprobe process line by line from a test.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

class GuardProbeProcess
{
public:
    explicit GuardProbeProcess(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.setReadChannel(QProcess::StandardOutput);
    }

    ~GuardProbeProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // `launcher` is a command that runs the probe, as another user for one.
    bool start(const QStringList &arguments, const QStringList &launcher = {})
    {
        const QStringList command = launcher + QStringList{QStringLiteral(GUARDPROBE_PATH)} + arguments;
        m_process.start(command.first(), command.mid(1));
        return m_process.waitForStarted();
    }

    // The next line the probe prints; empty if none comes within `timeout` ms.
    QString nextLine(int timeout = 10000)
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeout))
                return QString();
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    void send(const QString &line) { m_process.write((line + QLatin1Char('\n')).toUtf8()); }

    QString request(const QString &line)
    {
        send(line);
        return nextLine();
    }

    // Ends the probe the hard way: no destructor, no unlock, no socket clean-up.
    void killHard()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};
