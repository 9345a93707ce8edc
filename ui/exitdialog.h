#pragma once

#include "framelessdialog.h"

namespace Ui {
class ExitDialog;
}

// Asks whether to leave the installer before it has finished. Accepted after "确认退出",
// rejected otherwise (the cancel button is the default).
class ExitDialog : public FramelessDialog
{
    Q_OBJECT

public:
    explicit ExitDialog(QWidget *parent);
    ~ExitDialog() override;

private:
    Ui::ExitDialog *ui;
};
