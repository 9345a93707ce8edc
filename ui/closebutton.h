#pragma once

#include "titlebarbutton.h"

// The title-bar close button: a cross.
class CloseButton : public TitleBarButton
{
    Q_OBJECT

public:
    explicit CloseButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
