/*
 * Sets up the consent dialog and opens a help page from each of its three click slots. setupUi
 * connects these slots by name, so a slot and its button must be renamed together.
 */
#include "agreementnotifydialog.h"

#include "accessibleinterfaces.h"
#include "helppages.h"
#include "ui_agreementnotifydialog.h"

namespace {

// At file scope, so it outlives the dialogs given it.
SizeHold s_sizeHold;

} // namespace

AgreementNotifyDialog::AgreementNotifyDialog(QWidget *parent)
    : FramelessDialog(parent, s_sizeHold)
    , ui(new Ui::AgreementNotifyDialog)
{
    AccessibleInterfaces::install();
    ui->setupUi(this);
    finishSetup();
}

AgreementNotifyDialog::~AgreementNotifyDialog()
{
    delete ui;
}

void AgreementNotifyDialog::on_btnUserAgreement_clicked()
{
    HelpPages::open(HelpPages::userAgreement());
}

void AgreementNotifyDialog::on_btnPrivacyAgreement_clicked()
{
    HelpPages::open(HelpPages::privacyAgreement());
}

void AgreementNotifyDialog::on_btnChildrenAdreement_clicked()
{
    HelpPages::open(HelpPages::guardianNotice());
}
