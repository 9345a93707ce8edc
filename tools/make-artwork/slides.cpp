#include "brand.h"
#include "glyphs.h"
#include "pictures.h"

#include <QPainter>

namespace Pictures {

namespace {

struct Slide
{
    QColor from;
    QColor to;
    const char *headline;
    const char *subline;
};

// The strip of carousel buttons covers the lowest 50 of the 295 rows; the text stays above it.
const Slide slides[Glyphs::count] = {
    {QColor(6, 84, 72), QColor(3, 203, 142), "专线加速", "游戏、视频、办公，一键畅连全球"},
    {QColor(16, 62, 92), QColor(18, 170, 160), "时长随时可暂停", "不用时一键暂停，每一分钟都不浪费"},
    {QColor(28, 48, 98), QColor(40, 150, 200), "时长 6 端全通用", "电脑、手机、平板，一个账号全搞定"},
    {QColor(10, 70, 90), QColor(3, 180, 160), "2 万+全球专线", "覆盖全球主要地区，智能选择最优线路"},
    {QColor(40, 52, 70), QColor(3, 203, 142), "创造用户价值", "稳定、安全、省心，是我们对你的承诺"},
};

} // namespace

QImage carouselSlide(int index)
{
    const Slide &slide = slides[index];
    QImage image = Brand::canvas(1340, 590);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(2, 2);

    QLinearGradient sky(0, 0, 670, 295);
    sky.setColorAt(0, slide.from);
    sky.setColorAt(1, slide.to);
    painter.fillRect(QRectF(0, 0, 670, 295), sky);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 18));
    painter.drawEllipse(QPointF(520, 120), 150, 150);
    painter.setBrush(QColor(255, 255, 255, 14));
    painter.drawEllipse(QPointF(520, 120), 105, 105);

    Glyphs::draw(painter, index, QRectF(460, 60, 120, 120), Qt::white);

    Brand::drawText(painter, QRectF(60, 78, 380, 46), QString::fromUtf8(slide.headline),
                    Brand::font(34, QFont::Bold), Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
    Brand::drawText(painter, QRectF(60, 130, 380, 26), QString::fromUtf8(slide.subline), Brand::font(15),
                    QColor(255, 255, 255, 210), Qt::AlignLeft | Qt::AlignVCenter);
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRoundedRect(QRectF(60, 172, 36, 4), 2, 2);
    Brand::drawText(painter, QRectF(60, 190, 380, 20), Brand::productName, Brand::font(13),
                    QColor(255, 255, 255, 170), Qt::AlignLeft | Qt::AlignVCenter);
    painter.end();
    return image;
}

QImage carouselIcon(int index)
{
    QImage image = Brand::canvas(48, 48);
    QPainter painter(&image);
    Glyphs::draw(painter, index, QRectF(6, 6, 36, 36), Qt::white);
    painter.end();
    return image;
}

} // namespace Pictures
