// QInstlThread's archive steps, over the process-wide payload archive.

#include "qinstlthread.h"

#include "installerinfo.h"
#include "payloadarchive.h"

#include <optional>

namespace {

// One archive open at a time per process, touched only by the running worker.
std::optional<PayloadArchive> g_archive;

} // namespace

bool QInstlThread::openArchive(QIODevice *device)
{
    g_archive.emplace(device, m_reader);
    if (g_archive->isOpen())
        return true;
    emit errorInstlNotify(g_archive->errorString());
    g_archive.reset();
    return false;
}

quint32 QInstlThread::archiveEntryCount() const
{
    return g_archive->entryCount();
}

bool QInstlThread::extractFile(quint32 index, quint64 *installedBytes)
{
    if (g_archive->extract(index, m_manifest, installedBytes))
        return true;
    // The user's message names the file; the log also keeps why it failed.
    if (!g_archive->failureReason().isEmpty())
        INSTALLER_LOG("QInstlThread::run", g_archive->failureReason());
    emit errorInstlNotify(g_archive->errorString());
    return false;
}

void QInstlThread::closeArchive()
{
    g_archive.reset();
}
