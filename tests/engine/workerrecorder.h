#pragma once

// Runs a QInstlThread to its end and records every signal it emitted, in order.

#include "installerinfo.h"
#include "qinstlthread.h"
#include "sevenzip.h"

#include <QStringList>

#include <future>
#include <utility>

// The readers that rows run over, with the names the rows carry.
inline const std::pair<PayloadArchive::Reader, const char *> kEachReader[] = {
    {PayloadArchive::Reader::Stepped, "stepped"},
    {PayloadArchive::Reader::Parallel, "parallel"},
    {PayloadArchive::Reader::Plain, "plain"},
};

// The 7zz options a row packs with for `reader`: for the parallel one, with the LZMA2 streams
// cut into units small enough that even a test's archive has many.
inline QStringList packingFor(PayloadArchive::Reader reader, const QStringList &options)
{
    return reader == PayloadArchive::Reader::Parallel ? SevenZip::withUnits(options) : options;
}

struct WorkerRecord {
    QList<int> progress;
    QStringList errors;
    QStringList signalOrder; // "progress", "error", "finished", "failed"
    bool ended = false;

    // The signals other than progress, in order.
    QStringList outcome() const
    {
        QStringList signalsBesideProgress = signalOrder;
        signalsBesideProgress.removeAll(QStringLiteral("progress"));
        return signalsBesideProgress;
    }
    bool succeeded() const { return signalOrder.endsWith(QStringLiteral("finished")) && errors.isEmpty(); }
};

// Connected directly: the signals are recorded on the worker thread while the test waits.
inline QList<QMetaObject::Connection> recordSignals(QInstlThread &worker, WorkerRecord &record)
{
    return {QObject::connect(&worker, &QInstlThread::displayProgress, &worker, [&record](int value) {
        record.progress << value;
        record.signalOrder << QStringLiteral("progress");
    }, Qt::DirectConnection),
    QObject::connect(&worker, &QInstlThread::errorInstlNotify, &worker, [&record](const QString &message) {
        record.errors << message;
        record.signalOrder << QStringLiteral("error");
    }, Qt::DirectConnection),
    QObject::connect(&worker, &QInstlThread::instlFinished, &worker,
                     [&record] { record.signalOrder << QStringLiteral("finished"); }, Qt::DirectConnection),
    QObject::connect(&worker, &QInstlThread::instlFailed, &worker,
                     [&record] { record.signalOrder << QStringLiteral("failed"); }, Qt::DirectConnection)};
}

inline WorkerRecord runWorker(QInstlThread &worker, const QString &installDir)
{
    InstallerInfo::instance()->setInstallDir(installDir);
    WorkerRecord record;
    QList<QMetaObject::Connection> connections = recordSignals(worker, record);
    // QThread::wait() may see the thread ended through a futex alone, which ThreadSanitizer does
    // not follow; the promise, kept as the thread finishes, orders what the worker did for it.
    std::promise<void> finished;
    std::future<void> finishedSeen = finished.get_future();
    connections << QObject::connect(&worker, &QThread::finished, &worker, [&finished] { finished.set_value(); },
                                    Qt::DirectConnection);
    worker.start();
    record.ended = worker.wait(120000);
    if (record.ended)
        finishedSeen.wait();
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
    return record;
}

inline WorkerRecord runWorker(const QString &installDir, PayloadArchive::Reader reader = PayloadArchive::Reader::Stepped)
{
    QInstlThread worker;
    worker.useReader(reader);
    return runWorker(worker, installDir);
}
