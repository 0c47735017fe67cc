/*
 * Draws the program's icon in code rather than loading an image file. applicationIconImage paints
 * one size: a rounded yellow square, two opposed arrows, and the red warning triangle when asked
 * for it. iconWith gathers seven such sizes into one QIcon, which gives both the plain icon and
 * the warning icon.
 */
#include "window/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace vk {

namespace {

// A red triangle with a white exclamation mark over the lower right of the icon, white-edged so
// that it stands out on the yellow and on any panel.
void drawWarningMark(QPainter& p, qreal s) {
    QPainterPath triangle;
    triangle.moveTo(s * 0.70, s * 0.40);
    triangle.lineTo(s * 0.99, s * 0.97);
    triangle.lineTo(s * 0.41, s * 0.97);
    triangle.closeSubpath();
    // The white edge is at least one pixel wide; at 16 pixels s / 20 is only 0.8.
    p.setPen(QPen(Qt::white, std::max(1.0, s / 20.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xc6, 0x28, 0x28));
    p.drawPath(triangle);
    p.setPen(QPen(Qt::white, std::max(1.0, s / 14.0), Qt::SolidLine, Qt::RoundCap));
    // The stroke and the dot stand on the apex's x (0.70 s), so the mark sits centred in the
    // triangle.
    p.drawLine(QPointF(s * 0.70, s * 0.58), QPointF(s * 0.70, s * 0.77));
    p.drawPoint(QPointF(s * 0.70, s * 0.88));
}

}  // namespace

// A taxi-yellow square with two arrows that pass each other: documents going in and out.
QImage applicationIconImage(int size, IconMark mark) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // The transparent fill keeps the corners outside the rounded square see-through.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(QPen(QColor(0x5a, 0x45, 0x00), s / 24.0));
    p.setBrush(QColor(0xf5, 0xc2, 0x18));
    p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.18, s * 0.18);

    // Each arrow is a shaft from 0.2 s to 0.8 s with two head strokes meeting at the tip; at 32
    // pixels the head reaches back 5.12 and spreads 4.1 above and below.
    const auto arrow = [&](qreal y, bool rightwards, const QColor& colour) {
        QPainterPath path;
        const qreal x0 = s * 0.2;
        const qreal x1 = s * 0.8;
        const qreal head = s * 0.16;
        const qreal tip = rightwards ? x1 : x0;
        const qreal back = rightwards ? x1 - head : x0 + head;
        path.moveTo(rightwards ? x0 : x1, y);
        path.lineTo(tip, y);
        path.moveTo(back, y - head * 0.8);
        path.lineTo(tip, y);
        path.lineTo(back, y + head * 0.8);
        p.setPen(QPen(colour, s / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    arrow(s * 0.36, true, QColor(0x1d, 0x1d, 0x1b));
    arrow(s * 0.66, false, QColor(0x1d, 0x1d, 0x1b));
    if (mark == IconMark::Warning) {
        drawWarningMark(p, s);
    }
    // The painter is ended so that the image is complete before it is returned.
    p.end();
    return image;
}

namespace {

QIcon iconWith(IconMark mark) {
    QIcon icon;
    // Each size is painted on its own, so small icons keep sharp lines instead of being scaled
    // down from a large one.
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        icon.addPixmap(QPixmap::fromImage(applicationIconImage(size, mark)));
    }
    return icon;
}

}  // namespace

QIcon applicationIcon() {
    return iconWith(IconMark::None);
}

QIcon applicationWarningIcon() {
    return iconWith(IconMark::Warning);
}

}  // namespace vk
