#pragma once

// A payload bundle registered at run time: the archive and manifest a test made, compiled by
// the real rcc (uncompressed, as the installer embeds them) and mapped at the installer's
// own :/res/ paths until the object dies. For test targets that carry no compiled bundle.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QResource>

class PayloadBundle
{
public:
    // Either path may be empty to leave that member out of the bundle.
    PayloadBundle(const QString &workDir, const QString &archivePath, const QString &manifestPath)
        : m_rccPath(workDir + QStringLiteral("/payload.rcc"))
    {
        const QString qrcPath = workDir + QStringLiteral("/payload.qrc");
        QFile qrc(qrcPath);
        if (!qrc.open(QIODevice::WriteOnly))
            return;
        qrc.write("<RCC><qresource prefix=\"/res\">\n");
        if (!archivePath.isEmpty())
            qrc.write(QStringLiteral("<file alias=\"resource/varnok_resource.7z\">%1</file>\n").arg(archivePath).toUtf8());
        if (!manifestPath.isEmpty())
            qrc.write(QStringLiteral("<file alias=\"json/fileMd5.json\">%1</file>\n").arg(manifestPath).toUtf8());
        qrc.write("</qresource></RCC>\n");
        qrc.close();

        QProcess rcc;
        rcc.setProcessChannelMode(QProcess::ForwardedChannels);
        rcc.start(QStringLiteral(VARNOK_RCC_PATH), {QStringLiteral("--binary"), QStringLiteral("--no-compress"),
                                                    QStringLiteral("-o"), m_rccPath, qrcPath});
        m_registered = rcc.waitForFinished(60000) && rcc.exitCode() == 0 && QResource::registerResource(m_rccPath);
    }
    ~PayloadBundle()
    {
        if (m_registered)
            QResource::unregisterResource(m_rccPath);
    }
    Q_DISABLE_COPY(PayloadBundle)

    bool isRegistered() const { return m_registered; }

private:
    QString m_rccPath;
    bool m_registered = false;
};
