#include "silentinstall.h"

#include "installerinfo.h"
#include "installpath.h"
#include "launcherverification.h"
#include "qinstlthread.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>

namespace {

const char kLogFunction[] = "main";

enum ExitCode { Installed = 0, DirectoryNotCreated = 1, InstallFailed = 2 };

// Runs one worker to its end; true unless it reported a failure.
bool runWorker()
{
    QInstlThread worker;
    std::atomic<bool> failed{false};
    // Direct: no event loop runs here. The worker has logged why it failed.
    QObject::connect(&worker, &QInstlThread::instlFailed, &worker, [&failed] { failed = true; }, Qt::DirectConnection);
    INSTALLER_LOG(kLogFunction, QStringLiteral("静默安装开始"));
    worker.start(QThread::InheritPriority);
    worker.wait(QDeadlineTimer(QDeadlineTimer::Forever));
    INSTALLER_LOG(kLogFunction, QStringLiteral("静默安装完成"));
    return !failed;
}

void startLauncher(InstallerInfo *context, bool installed)
{
    // After a failure the launcher's place may hold anything; only the payload's own launcher
    // runs, held open from its check until it has started.
    std::unique_ptr<QFile> checked;
    if (!installed && !(checked = LauncherVerification::openPayloadLauncher(context->installDir(), context->launcherExeName()))) {
        INSTALLER_LOG(kLogFunction, QStringLiteral("启动器未通过校验，未启动"));
        return;
    }
    const bool started = QProcess::startDetached(context->launcherPath(), {QStringLiteral("-installstart")});
    INSTALLER_LOG(kLogFunction, started ? QStringLiteral("启动成功") : QStringLiteral("启动失败"));
}

} // namespace

int runSilentInstall(bool startLauncherAfterwards)
{
    InstallerInfo *context = InstallerInfo::instance();
    const QString installDir = context->installDir();
    const std::optional<QStringList> made = InstallPath::isUsable(installDir) ? InstallPath::make(installDir) : std::nullopt;
    if (!made) {
        INSTALLER_LOG(kLogFunction, QStringLiteral("创建文件夹失败（%1）").arg(installDir));
        return DirectoryNotCreated;
    }

    const bool installed = runWorker();
    if (!installed)
        InstallPath::removeMade(*made);
    if (startLauncherAfterwards)
        startLauncher(context, installed);
    return installed ? Installed : InstallFailed;
}
