#pragma once

// For in-process window tests. The process-wide context reads its hosts once, when it is
// built; `useFixedBannerHosts` points the web API and picture hosts at two loopback ports
// before that, and each test then starts its own servers on those ports. Each test gets its
// own temporary directory (TMPDIR), with a sibling folder outside it to watch.

#include "installerinfo.h"
#include "localhttpserver.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

const QByteArray kBannerListPath = "/tools/banner/list/city";

struct BannerPorts {
    quint16 webApi = 0;
    quint16 picture = 0;
};

inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

inline BannerPorts useFixedBannerHosts(const QString &registryRoot)
{
    const BannerPorts ports{freeLoopbackPort(), freeLoopbackPort()};
    qputenv("VARNOK_REGISTRY_ROOT", registryRoot.toLocal8Bit());
    qputenv("VARNOK_WEBAPI_HOST", QStringLiteral("http://127.0.0.1:%1").arg(ports.webApi).toUtf8());
    qputenv("VARNOK_PICTURE_HOST", QStringLiteral("http://127.0.0.1:%1").arg(ports.picture).toUtf8());
    InstallerInfo::instance();
    return ports;
}

inline QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A real PNG picture of one colour.
inline QByteArray pngPicture(Qt::GlobalColor colour, const QSize &size = QSize(48, 32))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return pngOf(image);
}

class WindowSandbox
{
public:
    WindowSandbox()
    {
        QDir().mkpath(tempDir());
        QDir().mkpath(outsideDir());
        qputenv("TMPDIR", tempDir().toLocal8Bit());
    }
    bool isValid() const { return m_root.isValid() && QDir(tempDir()).exists(); }
    QString root() const { return m_root.path(); }
    QString tempDir() const { return m_root.filePath(QStringLiteral("tmp")); }
    QString outsideDir() const { return m_root.filePath(QStringLiteral("outside")); }
    QString tempFile(const QString &name) const { return tempDir() + QLatin1Char('/') + name; }

private:
    QTemporaryDir m_root;
};
