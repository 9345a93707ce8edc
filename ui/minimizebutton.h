#pragma once

#include "titlebarbutton.h"

// The title-bar minimise button: a horizontal bar.
class MinimizeButton : public TitleBarButton
{
    Q_OBJECT

public:
    explicit MinimizeButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
