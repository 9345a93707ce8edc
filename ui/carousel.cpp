// The installing page's five-slide carousel: a slide lasts as many timer ticks as its bar's
// range, and a click on a slide's button jumps to it.
#include "mainwindow.h"

#include "bannerpicture.h"
#include "ui_mainwindow.h"

#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

namespace {

const int kTickMs = 5;

} // namespace

void MainWindow::enterCarouselSlot(int slot)
{
    m_carouselIndex = slot;
    m_carouselButtons[slot]->setEnabled(false);
    // A bar the carousel never touched still holds its reset value, one below the range.
    m_carouselBars[slot]->setValue(0);

    // Loaded each time slot 0 comes up: a banner file that stopped loading gives way to the
    // built-in picture.
    const QPixmap banner = slot == 0 && !m_bannerImagePath.isEmpty() ? BannerPicture::load(m_bannerImagePath) : QPixmap();
    if (!banner.isNull())
        ui->labCarousel->setPixmap(banner);
    else
        ui->labCarousel->setPixmap(QPixmap(QStringLiteral(":/res/images/animate%1.png").arg(slot + 1)));
}

void MainWindow::leaveCarouselSlot()
{
    m_carouselTimer.stop();
    m_carouselBars[m_carouselIndex]->setValue(0);
    m_carouselButtons[m_carouselIndex]->setEnabled(true);
    m_carouselIndex = -1;
}

void MainWindow::startCarousel()
{
    if (m_carouselIndex >= 0)
        leaveCarouselSlot();

    // Called directly (page change) the carousel starts over; from a button, at its slide.
    auto *button = qobject_cast<QPushButton *>(sender());
    const int slot = button ? m_carouselButtons.indexOf(button) : 0;
    enterCarouselSlot(slot >= 0 ? slot : 0);
    m_carouselTimer.start(kTickMs);
}

void MainWindow::refreshCarouselState()
{
    if (m_carouselIndex < 0)
        return;
    QProgressBar *bar = m_carouselBars[m_carouselIndex];
    if (bar->value() < bar->maximum()) {
        bar->setValue(qMin(bar->value() + 1, bar->maximum()));
        bar->update();
        return;
    }

    const int next = (m_carouselIndex + 1) % m_carouselButtons.size();
    leaveCarouselSlot();
    enterCarouselSlot(next);
    m_carouselTimer.start(kTickMs);
}
