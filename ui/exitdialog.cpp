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
    const QString question = QStringLiteral("是否确认退出%1安装程序？").arg(InstallerInfo::instance()->productName());
    ui->labExitNotify->setText(
        QStringLiteral("<html><head/><body><p><span style=\" color: rgb(51, 51, 51); font-size:16px;\">%1</span></p></body></html>")
            .arg(question));
    // The dialog has no title of its own: a screen reader names it by its question.
    setAccessibleName(question);
}

ExitDialog::~ExitDialog()
{
    delete ui;
}
