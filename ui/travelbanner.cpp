// The travel banner: asked of the web API before the window shows, its picture downloaded
// into the temporary directory for the first carousel slide.
#include "mainwindow.h"

#include "bannerlist.h"
#include "bannerpicture.h"
#include "installerinfo.h"
#include "replywait.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QUrl>

namespace {

const int kRequestTimeoutMs = 1000;

// The picture's file name: the URL's last path segment, decoded, and of that only what
// follows a backslash.
QString pictureFileName(const QString &imageUrl)
{
    const QString name = QUrl(imageUrl, QUrl::TolerantMode).fileName(QUrl::FullyDecoded);
    return name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
}

// The name comes from the web API: only a plain file name may be joined to the temporary
// directory, so the picture never lands anywhere else.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Replaces the directory entry itself: whatever a link planted under the name points to is
// never written through, and the new file is created exclusively.
bool replaceWithNewFile(QFile &file)
{
    QFile::remove(file.fileName());
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

} // namespace

void MainWindow::clearBannerImage()
{
    m_bannerImageUrl.clear();
    m_bannerImagePath.clear();
}

bool MainWindow::fetchTravelBanner()
{
    QNetworkAccessManager manager;
    const QString listUrl =
        InstallerInfo::instance()->webApiHost() + QStringLiteral("/tools/banner/list/city?group=install_travel_image2&geoip_aware=1");
    qDebug().noquote() << "travel url:" << listUrl;
    QNetworkReply *listReply = manager.get(QNetworkRequest(QUrl(listUrl, QUrl::TolerantMode)));
    const bool listFinished = ReplyWait::untilFinished(listReply, kRequestTimeoutMs);
    if (listReply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << listReply->errorString();
        return false;
    }
    if (!listFinished) {
        qDebug() << "Request Timeout";
        return false;
    }

    const BannerList::Reading reading = BannerList::read(listReply->readAll());
    if (!reading.error.isEmpty()) {
        qDebug().noquote() << reading.error;
        return false;
    }
    QString fileName;
    if (reading.banner) {
        m_bannerTitle = reading.banner->title;
        m_bannerImageUrl = InstallerInfo::instance()->pictureHost() + reading.banner->imageUrl;
        fileName = pictureFileName(m_bannerImageUrl);
        m_bannerImagePath = QDir::tempPath() + QLatin1Char('/') + fileName;
        qDebug().noquote() << "image url:" << m_bannerImageUrl;
        qDebug().noquote() << "image path:" << m_bannerImagePath;
    }
    if (m_bannerImagePath.isEmpty() || m_bannerImageUrl.isEmpty())
        return true;

    QNetworkReply *pictureReply = manager.get(QNetworkRequest(QUrl(m_bannerImageUrl, QUrl::TolerantMode)));
    const bool pictureFinished = ReplyWait::untilFinished(pictureReply, kRequestTimeoutMs);
    if (pictureReply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << pictureReply->errorString();
        clearBannerImage();
        return false;
    }
    // The path stays: a picture an earlier run left there may still fill the slide.
    if (!pictureFinished) {
        qDebug() << "Request Timeout";
        return false;
    }

    const QByteArray picture = pictureReply->readAll();
    // Never kept: a later run would find it under the same name.
    if (BannerPicture::isOversized(picture)) {
        qDebug() << "image too large";
        clearBannerImage();
        return false;
    }
    QFile file(m_bannerImagePath);
    if (!isPlainFileName(fileName) || !replaceWithNewFile(file)) {
        qDebug() << "file open failed";
        clearBannerImage();
        return false;
    }
    if (file.write(picture) != picture.size() || !file.flush()) {
        qDebug() << "file write failed";
        file.remove();
        clearBannerImage();
        return false;
    }
    file.close();
    ui->btn1->setText(m_bannerTitle);
    return true;
}
