#include "installerinfo.h"

#include "replywait.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const int kReportTimeoutMs = 1000;

} // namespace

QString InstallerInfo::reportHost() const
{
    return m_debugMode ? m_hosts.reportTest : m_hosts.report;
}

void InstallerInfo::sendStartupReport()
{
    const QString url = reportHost() + QStringLiteral("/tools/aliyun/behavior/report");
    qDebug().noquote() << "url:" << url;

    // QJsonObject keeps its keys sorted, which gives the key order the service expects.
    QJsonObject body;
    body.insert(QStringLiteral("os_type"), 0);
    body.insert(QStringLiteral("client_version"), fileVersion(QCoreApplication::applicationFilePath()));
    body.insert(QStringLiteral("src_channel"), channel());
    body.insert(QStringLiteral("event"), QStringLiteral("varnok_show_install"));
    body.insert(QStringLiteral("hardware_id"), hardwareId());
    const QString text = QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Indented));
    qDebug().noquote() << "arg:" << text;

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

    QNetworkReply *reply = manager.post(request, text.toLocal8Bit());
    ReplyWait::untilFinished(reply, kReportTimeoutMs);

    // A reply cut off by the time-out may already carry a status; only a finished one is read.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->isFinished() && status.isValid() && status.toInt() == 200) {
        qDebug().noquote() << "Code:" << status.toInt();
        qDebug().noquote() << "response:" << QString::fromUtf8(reply->readAll());
    }
    // Leaving the scope abandons a request that is still running, together with its manager.
}
