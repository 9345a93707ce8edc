#pragma once

#include "payloadarchive.h"

#include <QDir>
#include <QJsonObject>
#include <QThread>

#include <atomic>

class InstallTransaction;
class QIODevice;

// Runs one installation on its own thread: extracts and verifies the payload into the
// install directory, then registers the product. Reports only through its signals.
//
// Its members live in three files: qinstlthread.cpp holds the run and its set-up (constructor,
// stopInstl, run, loadManifest); archiveextraction.cpp the archive steps (openArchive,
// archiveEntryCount, extractFile, commitFiles, closeArchive), which PayloadArchive and
// InstallTransaction carry out; registration.cpp the registration of the product once the files
// are in place (registerInstall).
class QInstlThread : public QThread
{
    Q_OBJECT

public:
    explicit QInstlThread(QObject *parent = nullptr);
    ~QInstlThread() override;

    // Callable from any thread; the current entry completes, no further one starts.
    void stopInstl();
    // Which reader decodes the payload on the next run; the tests run each of them.
    void useReader(PayloadArchive::Reader reader) { m_reader = reader; }

signals:
    void displayProgress(int progress);
    void errorInstlNotify(QString message);
    void instlFinished();
    void instlFailed();

protected:
    void run() override;

private:
    bool loadManifest();
    // Logs the message and sends it on errorInstlNotify: the log keeps it whoever listens.
    void reportFailure(const QString &message);
    bool openArchive(QIODevice *device);
    bool extractFile(quint32 index, InstallTransaction &transaction);
    bool commitFiles(InstallTransaction &transaction);
    void closeArchive();
    quint32 archiveEntryCount() const;
    // What could not be written, with its cause: the registry's values (the first that failed)
    // and the side files; empty when everything was.
    QStringList registerInstall(quint64 installedBytes);

    std::atomic<bool> m_running{true};
    PayloadArchive::Reader m_reader = PayloadArchive::fastestReader();
    bool m_manifestLoaded = false;
    QDir m_targetDir{QString()};
    QJsonObject m_manifest;
};
