#pragma once

// Linux only: fanotify permission events need CAP_SYS_ADMIN, which the test command has as root.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>

// Holds an installer inside one open: the open of `path` waits for this test's answer to a
// fanotify permission event on its folder until `release` lets it through. Every other open
// there is let through at once.
class BlockedEntry
{
public:
    bool create(const QString &path)
    {
        m_path = path;
        const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        m_notify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
        if (m_notify < 0
            || ::fanotify_mark(m_notify, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.constData()) != 0)
            return false;
        m_answerer = std::thread([this] { answerOpens(); });
        return true;
    }
    // Lets the open through once `heartbeat` stops moving: the GUI thread that beats it is then
    // waiting for the worker, which it has asked to stop. Without a heartbeat: at once.
    void release(const std::atomic<int> *heartbeat = nullptr)
    {
        for (int last = -1; heartbeat && last != heartbeat->load();) {
            last = heartbeat->load();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        m_released = true;
    }
    // Whether an open of the path waits.
    bool isOpenHere() const { return m_held; }
    ~BlockedEntry()
    {
        m_released = true;
        m_done = true;
        if (m_answerer.joinable())
            m_answerer.join();
        if (m_notify >= 0)
            ::close(m_notify);
    }

private:
    void answerOpens()
    {
        while (!m_done) {
            pollfd ready{m_notify, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t got = ::read(m_notify, buffer, sizeof buffer);
            auto *event = reinterpret_cast<const fanotify_event_metadata *>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                const QString opened = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(event->fd));
                if (opened == m_path) {
                    m_held = true;
                    while (!m_released)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                const fanotify_response allow{event->fd, FAN_ALLOW};
                ::write(m_notify, &allow, sizeof allow);
                ::close(event->fd);
            }
        }
    }

    QString m_path;
    int m_notify = -1;
    std::thread m_answerer;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_done{false};
};

