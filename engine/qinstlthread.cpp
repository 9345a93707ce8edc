#include "qinstlthread.h"

#include "installerinfo.h"
#include "installtransaction.h"
#include "payloadmanifest.h"

#include <QFile>

namespace {

const char kLogFunction[] = "QInstlThread::run";

} // namespace

QInstlThread::QInstlThread(QObject *parent)
    : QThread(parent)
{
    m_manifestLoaded = loadManifest();
}

QInstlThread::~QInstlThread()
{
    // Destroying a running QThread aborts the process: an owner that forgot to stop and wait
    // gets a stopped run instead.
    stopInstl();
    wait();
}

void QInstlThread::stopInstl()
{
    m_running = false;
}

bool QInstlThread::loadManifest()
{
    std::optional<QJsonObject> manifest = loadPayloadManifest();
    if (!manifest)
        return false;
    m_manifest = std::move(*manifest);
    return true;
}

void QInstlThread::reportFailure(const QString &message)
{
    INSTALLER_LOG(kLogFunction, message);
    emit errorInstlNotify(message);
}

void QInstlThread::run()
{
    if (!m_manifestLoaded && !loadManifest()) {
        reportFailure(QStringLiteral("资源文件json初始化失败"));
        emit instlFailed();
        return;
    }
    m_manifestLoaded = true;

    m_targetDir = QDir(InstallerInfo::instance()->installDir());
    const QString previousDir = QDir::currentPath();

    if (!QDir::setCurrent(m_targetDir.absolutePath())) {
        reportFailure(QStringLiteral("当前路径设置失败（%1）").arg(m_targetDir.absolutePath()));
        emit instlFailed();
        return;
    }
    INSTALLER_LOG(kLogFunction, QStringLiteral("设置当前路径成功"));

    // Declared before the archive: whatever ends the run before the commit, this puts back.
    InstallTransaction transaction(m_targetDir.absolutePath());
    QString error;
    if (!transaction.recover(&error)) {
        reportFailure(QStringLiteral("上次中断的安装无法还原: %1").arg(error));
        emit instlFailed();
        QDir::setCurrent(previousDir);
        return;
    }
    if (!transaction.readRecord(&error)) {
        reportFailure(QStringLiteral("上次安装的记录无法读取: %1").arg(error));
        emit instlFailed();
        QDir::setCurrent(previousDir);
        return;
    }
    for (const QString &leftOver : transaction.leftOver())
        INSTALLER_LOG(kLogFunction, QStringLiteral("保留未动: %1").arg(leftOver));

    QFile payload(QStringLiteral(":/res/resource/varnok_resource.7z"));
    if (!openArchive(&payload)) {
        emit instlFailed();
        QDir::setCurrent(previousDir);
        return;
    }
    INSTALLER_LOG(kLogFunction, QStringLiteral("资源初始化完成"));

    const quint64 entryCount = archiveEntryCount();
    for (quint64 index = 0; index < entryCount; ++index) {
        if (!m_running)
            break;
        if (!extractFile(quint32(index), transaction)) {
            closeArchive();
            transaction.rollBack();
            emit instlFailed();
            QDir::setCurrent(previousDir);
            return;
        }
        // At most 100 signals however many entries there are.
        const int progress = int((index + 1) * 100 / entryCount);
        if (progress != int(index * 100 / entryCount))
            emit displayProgress(progress);
    }

    closeArchive();
    INSTALLER_LOG(kLogFunction, QStringLiteral("资源卸载完成"));
    if (!m_running)
        return;
    if (!commitFiles(transaction)) {
        emit instlFailed();
        QDir::setCurrent(previousDir);
        return;
    }

    if (!QDir::setCurrent(previousDir)) {
        reportFailure(QStringLiteral("当前路径还原失败（%1）").arg(m_targetDir.absolutePath()));
        emit instlFailed();
        return;
    }
    INSTALLER_LOG(kLogFunction, QStringLiteral("还原当前路径成功"));

    const QStringList registrationFailures = registerInstall(transaction.committedBytes());
    if (!registrationFailures.isEmpty()) {
        reportFailure(registrationFailures.first());
        for (const QString &failure : registrationFailures.mid(1))
            INSTALLER_LOG(kLogFunction, failure);
        emit instlFailed();
        return;
    }
    emit instlFinished();
}
