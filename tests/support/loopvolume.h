#pragma once

// Linux only, as root: an ext4 volume in a loop image, and a power cut imitated the way the
// file-system test suites do it: the volume shut down without flushing its log
// (FS_IOC_SHUTDOWN with EXT4_GOING_FLAGS_NOLOGFLUSH), so that whatever the disk had not been
// made to hold is gone when it is mounted again.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

class LoopVolume
{
public:
    // An empty volume of `megabytes` in `folder`; false, with why, where this machine cannot.
    bool create(const QString &folder, int megabytes, QString *why)
    {
        m_image = folder + QStringLiteral("/volume.img");
        m_mountPoint = folder + QStringLiteral("/volume");
        QDir().mkpath(m_mountPoint);
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(megabytes) << 20)) {
            *why = QStringLiteral("no image file: ") + image.errorString();
            return false;
        }
        image.close();
        return run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), m_image}, why) && mount(why);
    }

    QString mountPoint() const { return m_mountPoint; }

    // The power goes off: nothing more reaches the disk, and every later write fails.
    bool cutPower(QString *why)
    {
        constexpr unsigned long kShutdown = _IOR('X', 125, quint32);
        constexpr quint32 kWithoutFlushingTheLog = 0x2;
        const int volume = ::open(QFile::encodeName(m_mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        quint32 flags = kWithoutFlushingTheLog;
        const bool cut = volume >= 0 && ::ioctl(volume, kShutdown, &flags) == 0;
        if (!cut)
            *why = QStringLiteral("FS_IOC_SHUTDOWN: ") + QString::fromLocal8Bit(std::strerror(errno));
        if (volume >= 0)
            ::close(volume);
        return cut;
    }

    // The machine starts again: the volume is mounted anew, its log replayed.
    bool remount(QString *why)
    {
        return unmount(why) && mount(why);
    }

    ~LoopVolume()
    {
        QString unreported;
        unmount(&unreported);
    }

private:
    static bool run(const QString &program, const QStringList &arguments, QString *why)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        *why = QStringLiteral("%1 %2: %3 %4")
                   .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(), QString::fromLocal8Bit(process.readAll()));
        return false;
    }

    bool mount(QString *why)
    {
        m_mounted = run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_mountPoint}, why);
        return m_mounted;
    }

    bool unmount(QString *why)
    {
        if (!m_mounted)
            return true;
        m_mounted = !run(QStringLiteral("umount"), {m_mountPoint}, why);
        return !m_mounted;
    }

    QString m_image;
    QString m_mountPoint;
    bool m_mounted = false;
};
