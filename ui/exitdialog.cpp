#include "exitdialog.h"

#include "installerinfo.h"
#include "ui_exitdialog.h"

namespace {

SizeHold s_sizeHold;

} // namespace

ExitDialog::ExitDialog(QWidget *parent)
    : FramelessDialog(parent, s_sizeHold)
    , ui(new Ui::ExitDialog)
{
    ui->setupUi(this);
    finishSetup();
    ui->labExitNotify->setText(
        QStringLiteral("<html><head/><body><p><span style=\" color: rgb(51, 51, 51); font-size:16px;\">是否确认退出%1安装程序？</span></p></body></html>")
            .arg(InstallerInfo::instance()->productName()));
}

ExitDialog::~ExitDialog()
{
    delete ui;
}
