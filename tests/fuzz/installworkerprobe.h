#pragma once

// The install worker's private steps, for the fuzz targets: they open an archive, extract
// entry by entry and look at the manifest, where the worker's run() would stop at the first
// failing entry.

#include "qinstlthread.h"

class InstallWorkerProbe
{
public:
    explicit InstallWorkerProbe(QInstlThread &worker) : m_worker(worker) {}

    bool manifestLoaded() const { return m_worker.m_manifestLoaded; }
    QJsonObject &manifest() { return m_worker.m_manifest; }

    bool openArchive(QIODevice *device) { return m_worker.openArchive(device); }
    quint32 entryCount() const { return m_worker.archiveEntryCount(); }
    bool extractFile(quint32 index, quint64 *installedBytes) { return m_worker.extractFile(index, installedBytes); }
    void closeArchive() { m_worker.closeArchive(); }

private:
    QInstlThread &m_worker;
};
