// QInstlThread's archive steps, over the process-wide payload archive.

#include "qinstlthread.h"

#include "installerinfo.h"
#include "installtransaction.h"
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
    reportFailure(g_archive->errorString());
    g_archive.reset();
    return false;
}

quint32 QInstlThread::archiveEntryCount() const
{
    return g_archive->entryCount();
}

bool QInstlThread::extractFile(quint32 index, InstallTransaction &transaction)
{
    if (g_archive->extract(index, m_manifest, transaction))
        return true;
    // The user's message names the file; the log also keeps why it failed.
    if (!g_archive->failureReason().isEmpty())
        INSTALLER_LOG("QInstlThread::run", g_archive->failureReason());
    reportFailure(g_archive->errorString());
    return false;
}

bool QInstlThread::commitFiles(InstallTransaction &transaction)
{
    QString failedPath;
    QString error;
    if (!transaction.commit(&failedPath, &error)) {
        reportFailure(QStringLiteral("释放后的文件(%1)创建失败: %2").arg(failedPath, error));
        return false;
    }
    INSTALLER_LOG("QInstlThread::run", QStringLiteral("文件提交完成"));
    for (const QString &leftOver : transaction.leftOver())
        INSTALLER_LOG("QInstlThread::run", QStringLiteral("保留未动: %1").arg(leftOver));
    return true;
}

void QInstlThread::closeArchive()
{
    g_archive.reset();
}
