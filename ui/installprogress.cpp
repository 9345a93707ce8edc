// What the window shows while the worker installs, and what follows its outcome.
#include "mainwindow.h"

#include "installerinfo.h"
#include "installpath.h"
#include "launcherverification.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

namespace {

// The finished page waits this long for a click before it starts the client by itself.
const int kAutoStartDelayMs = 3000;

} // namespace

// After a failed installation the launcher's place may hold anything anyone put there: it runs
// with the installer's rights only when it is the payload's own launcher.
bool MainWindow::launcherMayRun(std::unique_ptr<QFile> &checked) const
{
    if (m_installSucceeded)
        return true;
    const InstallerInfo *context = InstallerInfo::instance();
    checked = LauncherVerification::openPayloadLauncher(context->installDir(), context->launcherExeName());
    if (checked)
        return true;
    INSTALLER_LOG("MainWindow::launcherMayRun", QStringLiteral("启动器未通过校验，未启动"));
    return false;
}

void MainWindow::onDisplayProgress(int progress)
{
    ui->labProgressNotify->setText(
        QStringLiteral("<html><head/><body><p><span style=\" color: rgb(137, 141, 151); font-size:14px;\">安装中... %1%</span></p></body></html>")
            .arg(progress));
    ui->progressBarInstl->setValue(progress);
    ui->progressBarInstl->update();
}

void MainWindow::onErrorInstlNotify(QString message)
{
    QMessageBox::critical(this, QStringLiteral("安装过程错误"), message, QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::onInstlFailed()
{
    m_installSucceeded = false;
    InstallPath::removeMade(m_madeInstallLevels);
    m_madeInstallLevels.clear();
    const QMessageBox::StandardButton answer =
        QMessageBox::information(this, QStringLiteral("安装失败提示"), QStringLiteral("当前安装失败，是否重新选择路径安装？"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes) {
        ui->tabWidget->setCurrentIndex(0);
        return;
    }
    // The form's picture for this page announces a completed installation.
    ui->page3->setStyleSheet(QStringLiteral("QWidget#page3{\n\tborder-image: url(:/res/images/background3_unfinished.png);\n}"));
    ui->tabWidget->setCurrentIndex(2);
}

void MainWindow::onInstlFinished()
{
    qDebug() << "onInstlFinished";
    m_installSucceeded = true;
    ui->tabWidget->setCurrentIndex(2);
    m_autoStartTimer.start(kAutoStartDelayMs);
}

// With the exit dialog open, a close from here would be swallowed by the close in progress;
// the start waits for the dialog's answer instead.
void MainWindow::onAutoStartDue()
{
    if (m_exitDialogOpen) {
        m_autoStartHeld = true;
        return;
    }
    on_btnInstlFinished_clicked();
}

void MainWindow::on_btnInstlFinished_clicked()
{
    qDebug() << "on_btnInstlFinished_clicked : ";
    BuryAction();
    std::unique_ptr<QFile> checked;
    if (!launcherMayRun(checked))
        return;
    QStringList arguments{QStringLiteral("-installstart")};
    if (g_startUp)
        arguments << QStringLiteral("-startup");
    if (QProcess::startDetached(InstallerInfo::instance()->launcherPath(), arguments))
        close();
}

void MainWindow::on_btnInstlingHelp_clicked()
{
    QDesktopServices::openUrl(QUrl(InstallerInfo::instance()->chatUrl(), QUrl::TolerantMode));
}
