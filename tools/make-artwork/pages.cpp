#include "brand.h"
#include "pictures.h"

#include <QPainter>

#include <functional>

namespace Pictures {

namespace {

// Page pictures are drawn in the window's 670 × 440 coordinates on a doubled canvas.
void beginPage(QPainter &painter, QImage &image)
{
    image = Brand::canvas(1340, 880);
    painter.begin(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(2, 2);
    painter.fillRect(QRectF(0, 0, 670, 440), Qt::white);
}

// A pale green sky over the upper part of a page, with two soft rings on the right.
void drawHero(QPainter &painter, qreal height)
{
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(225, 248, 240));
    sky.setColorAt(1, Qt::white);
    painter.fillRect(QRectF(0, 0, 670, height), sky);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(3, 203, 142, 28), 28));
    painter.drawEllipse(QPointF(600, 40), 120, 120);
    painter.setPen(QPen(QColor(3, 203, 142, 18), 16));
    painter.drawEllipse(QPointF(60, 250), 90, 90);
}

// The last page: a round badge under the sky, a heading and one line beneath it.
QImage outcomePage(const QColor &badge, const std::function<void(QPainter &)> &drawSymbol, const QString &heading,
                   const QString &line)
{
    QImage image;
    QPainter painter;
    beginPage(painter, image);
    drawHero(painter, 320);

    painter.setPen(Qt::NoPen);
    QColor halo = badge;
    halo.setAlpha(40);
    painter.setBrush(halo);
    painter.drawEllipse(QPointF(335, 125), 52, 52);
    painter.setBrush(badge);
    painter.drawEllipse(QPointF(335, 125), 40, 40);
    painter.setPen(QPen(Qt::white, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    drawSymbol(painter);

    Brand::drawText(painter, QRectF(0, 196, 670, 40), heading, Brand::font(28, QFont::Bold), Brand::ink);
    Brand::drawText(painter, QRectF(0, 244, 670, 24), line, Brand::font(14), Brand::mutedInk);
    painter.end();
    return image;
}

} // namespace

QImage welcomeBackground()
{
    QImage image;
    QPainter painter;
    beginPage(painter, image);
    drawHero(painter, 300);
    Brand::drawLogo(painter, QRectF(299, 64, 72, 72));
    Brand::drawText(painter, QRectF(0, 150, 670, 44), Brand::productName, Brand::font(32, QFont::Bold), Brand::ink);
    Brand::drawText(painter, QRectF(0, 200, 670, 24), QStringLiteral("全球专线  ·  一键加速  ·  稳定畅玩"),
                    Brand::font(14), Brand::mutedInk);
    painter.end();
    return image;
}

QImage installingBackground()
{
    QImage image;
    QPainter painter;
    beginPage(painter, image);
    QLinearGradient floor(0, 295, 0, 440);
    floor.setColorAt(0, Qt::white);
    floor.setColorAt(1, QColor(240, 251, 247));
    painter.fillRect(QRectF(0, 295, 670, 145), floor);
    painter.end();
    return image;
}

QImage finishedBackground()
{
    return outcomePage(
        Brand::green,
        [](QPainter &painter) {
            const QPointF tick[] = {QPointF(316, 126), QPointF(330, 140), QPointF(356, 112)};
            painter.drawPolyline(tick, 3);
        },
        QStringLiteral("安装完成"), QStringLiteral("%1已成功安装到您的电脑").arg(Brand::productName));
}

QImage unfinishedBackground()
{
    return outcomePage(
        QColor(242, 163, 35),
        [](QPainter &painter) {
            painter.drawLine(QPointF(335, 104), QPointF(335, 130));
            painter.drawPoint(QPointF(335, 145));
        },
        QStringLiteral("安装未完成"), QStringLiteral("请重新运行安装程序以完成%1的安装").arg(Brand::productName));
}

QImage installingOverlay()
{
    QImage image = Brand::canvas(1340, 880);
    QPainter painter(&image);
    painter.scale(2, 2);
    // A shade behind the white heading, whatever slide lies beneath it.
    QLinearGradient shade(0, 0, 0, 60);
    shade.setColorAt(0, QColor(0, 0, 0, 90));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRectF(0, 0, 670, 60), shade);
    // A hairline edge, so the borderless window stands apart from what lies behind it.
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.5, 0.5, 669, 439));
    painter.end();
    return image;
}

} // namespace Pictures
