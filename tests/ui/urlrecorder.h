#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Records the pages a window asks the browser to open; set it as the handler of the schemes
// with QDesktopServices::setUrlHandler and the slot "open".
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};
