// The install request: consent, running clients, the install folder, then the worker.
#include "mainwindow.h"

#include "agreementnotifydialog.h"
#include "installerinfo.h"
#include "installpath.h"
#include "processes.h"
#include "ui_mainwindow.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// How long one end-all may wait for its processes to go.
const int kCommandTimeoutMs = 30000;
// Termination passes begin only within this time after the user said Yes.
const int kTerminationLimitMs = 5000;

const QString kPathErrorTitle = QStringLiteral("安装路径错误");

QStringList clientImageNames()
{
    const InstallerInfo *context = InstallerInfo::instance();
    return {context->mainExeName(), context->sdkExeName(), context->launcherExeName()};
}

// Each name is looked for, also after one has been found running.
bool clientRunning()
{
    bool running = false;
    for (const QString &name : clientImageNames())
        running = Processes::isRunning(name) || running;
    return running;
}

} // namespace

void MainWindow::onBtnInstl_clicked()
{
    if (!confirmAgreement())
        return;
    g_startUp = ui->checkStartUp->isChecked();
    if (!endRunningClients())
        return;
    if (!prepareInstallDir())
        return;
    // A run that has signalled its failure may still be closing the archive, and a start
    // while it runs would do nothing: the new run begins once the last one has ended.
    m_instlThread.wait(QDeadlineTimer(QDeadlineTimer::Forever));
    ui->tabWidget->setCurrentIndex(1);
    m_instlThread.start(QThread::InheritPriority);
}

bool MainWindow::confirmAgreement()
{
    if (ui->checkBoxAgreement->isChecked())
        return true;
    auto *dialog = new AgreementNotifyDialog(this);
    dialog->setFixedSize(dialog->size());
    if (dialog->exec() != QDialog::Accepted)
        return false;
    ui->checkBoxAgreement->setCheckState(Qt::Checked);
    return true;
}

// False when the request ends here: the user keeps the client, or it cannot be ended.
bool MainWindow::endRunningClients()
{
    if (!clientRunning())
        return true;
    const QString productName = InstallerInfo::instance()->productName();
    const QMessageBox::StandardButton answer = QMessageBox::information(
        this, QStringLiteral("安装过程提示"), QStringLiteral("%1已经在运行，是否强制关闭后继续安装？").arg(productName),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes)
        return false;

    QElapsedTimer stopwatch;
    stopwatch.start();
    // The limit is looked at only when a pass begins: a pass once begun ends all three.
    do {
        if (stopwatch.elapsed() > kTerminationLimitMs) {
            QMessageBox::critical(this, QStringLiteral("安装过程错误"),
                                  QStringLiteral("无法结束%1进程，请手动结束或者重新启动电脑").arg(productName),
                                  QMessageBox::Ok, QMessageBox::NoButton);
            return false;
        }
        for (const QString &name : clientImageNames())
            Processes::endAll(name, kCommandTimeoutMs);
    } while (clientRunning());
    return true;
}

// Takes the typed path into the context and makes sure the folder exists; false when the
// request ends here.
bool MainWindow::prepareInstallDir()
{
    InstallerInfo *context = InstallerInfo::instance();
    context->setInstallDir(ui->instlPath->text());
    const QDir dir(context->installDir());

    if (dir.isRelative()) {
        QMessageBox::critical(this, kPathErrorTitle, QStringLiteral("请输入完整的安装路径"), QMessageBox::Ok,
                              QMessageBox::NoButton);
        refocusInstlPath();
        return false;
    }
    if (InstallPath::isRoot(dir.absolutePath())) {
        QMessageBox::critical(this, kPathErrorTitle,
                              QStringLiteral("禁止将%1安装到根目录，请重新选择一个路径").arg(context->productName()),
                              QMessageBox::Ok, QMessageBox::NoButton);
        refocusInstlPath();
        return false;
    }
    if (dir.exists()) {
        const QMessageBox::StandardButton answer = QMessageBox::information(
            this, QStringLiteral("安装路径提示"),
            QStringLiteral("当前安装路径文件夹已存在，继续安装会：\r\n1.覆盖当前文件夹内同名文件\r\n2.卸载时删除文件夹内所有文件\r\n是否继续？"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        return answer == QMessageBox::Yes;
    }
    const std::optional<QStringList> made = InstallPath::make(dir.absolutePath());
    if (made)
        m_madeInstallLevels = *made;
    if (!made) {
        QMessageBox::critical(this, kPathErrorTitle, QStringLiteral("当前路径无法创建文件夹，请重新选择一个路径"),
                              QMessageBox::Ok, QMessageBox::NoButton);
        refocusInstlPath();
        return false;
    }
    return true;
}

void MainWindow::refocusInstlPath()
{
    if (ui->tabWidgetCustomInstl->currentIndex() != 1)
        return;
    ui->instlPath->setFocus(Qt::OtherFocusReason);
    ui->instlPath->selectAll();
}

void MainWindow::on_btnBrowse_clicked()
{
    QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择安装文件夹"), QString(),
                                                       QFileDialog::ShowDirsOnly);
    if (folder.isNull())
        return;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    ui->instlPath->setText(QDir::toNativeSeparators(folder + InstallerInfo::instance()->installFolderName()));
}
