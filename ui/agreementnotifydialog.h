#pragma once

#include "framelessdialog.h"

namespace Ui {
class AgreementNotifyDialog;
}

// Asks for consent to the three agreements before an installation; each agreement's name
// opens its page in the browser. Accepted after "确认", rejected otherwise.
class AgreementNotifyDialog : public FramelessDialog
{
    Q_OBJECT

public:
    explicit AgreementNotifyDialog(QWidget *parent);
    ~AgreementNotifyDialog() override;

private slots:
    void on_btnUserAgreement_clicked();
    void on_btnPrivacyAgreement_clicked();
    void on_btnChildrenAdreement_clicked();

private:
    Ui::AgreementNotifyDialog *ui;
};
