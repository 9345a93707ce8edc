#pragma once

#include <QDir>
#include <QJsonObject>
#include <QThread>

#include <atomic>

class QIODevice;

// Runs one installation on its own thread: extracts and verifies the payload into the
// install directory, then registers the product. Reports only through its signals.
class QInstlThread : public QThread
{
    Q_OBJECT

public:
    explicit QInstlThread(QObject *parent = nullptr);
    ~QInstlThread() override;

    // Callable from any thread; the current entry completes, no further one starts.
    void stopInstl();

signals:
    void displayProgress(int progress);
    void errorInstlNotify(QString message);
    void instlFinished();
    void instlFailed();

protected:
    void run() override;

private:
    // The fuzz targets drive the private steps one by one, on input held in memory.
    friend class InstallWorkerProbe;

    bool loadManifest();
    bool openArchive(QIODevice *device);
    bool extractFile(quint32 index, quint64 *installedBytes);
    void closeArchive();
    quint32 archiveEntryCount() const;
    void registerInstall(quint64 installedBytes);

    std::atomic<bool> m_running{true};
    bool m_manifestLoaded = false;
    QDir m_targetDir{QString()};
    QJsonObject m_manifest;
};
