// The outcome report handed to the installed client, and what closing the window does.
#include "mainwindow.h"

#include "exitdialog.h"
#include "installerinfo.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QProcess>

void MainWindow::BuryAction()
{
    qDebug() << "BuryAction : " << m_reported;
    if (m_reported)
        return;
    std::unique_ptr<QFile> checked;
    if (launcherMayRun(checked)) {
        const QString program = InstallerInfo::instance()->launcherPath();
        const QStringList arguments{QStringLiteral("-report:install=%1").arg(g_startUp ? 1 : 0)};
        qDebug() << "exe:" << program << "-arg: " << arguments;
        // Waits without limit: the launcher ends by itself once it has taken the report.
        QProcess::execute(program, arguments);
    }
    m_reported = true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    qDebug() << "closeEvent : ";
    if (ui->tabWidget->currentIndex() != 2 && !confirmExit()) {
        event->ignore();
        return;
    }
    // Looked at after the dialog: the installation may have finished while it was open.
    if (ui->tabWidget->currentIndex() == 2)
        BuryAction();
    m_autoStartTimer.stop();
    m_autoStartHeld = false;
    if (m_instlThread.isRunning()) {
        m_instlThread.stopInstl();
        m_instlThread.wait(QDeadlineTimer(QDeadlineTimer::Forever));
    }
    INSTALLER_LOG("MainWindow::closeEvent", QStringLiteral("安装程序退出"));
    event->accept();
}

bool MainWindow::confirmExit()
{
    auto *dialog = new ExitDialog(this);
    dialog->setFixedSize(dialog->size());
    m_exitDialogOpen = true;
    const bool confirmed = dialog->exec() == QDialog::Accepted;
    m_exitDialogOpen = false;
    // The window stays: a start of the client that fell due meanwhile happens now, from a
    // fresh event, since a close from inside this one would be swallowed.
    if (!confirmed && m_autoStartHeld) {
        m_autoStartHeld = false;
        m_autoStartTimer.start(0);
    }
    return confirmed;
}
