// Members of MainWindow that are not built yet: each keeps its final signature here and moves
// to the source file of its own behaviour when that is written.
#include "mainwindow.h"

#include <QCloseEvent>

void MainWindow::BuryAction()
{
}

void MainWindow::closeEvent(QCloseEvent *)
{
}

void MainWindow::onDisplayProgress(int)
{
}

void MainWindow::onErrorInstlNotify(QString)
{
}

void MainWindow::onInstlFinished()
{
}

void MainWindow::onInstlFailed()
{
}

void MainWindow::onBtnInstl_clicked()
{
}

void MainWindow::on_btnBrowse_clicked()
{
}

void MainWindow::on_btnInstlingHelp_clicked()
{
}

void MainWindow::on_btnInstlFinished_clicked()
{
}
