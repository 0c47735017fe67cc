/*
 * Draws the small mark beside the bottom line and picks that line's text colour for each link
 * condition. markColour supplies the mark's fill, and the same colour darkened by 140 supplies its
 * outline.
 */
#include "window/StateMark.h"

#include <QPainter>
#include <QPainterPath>

namespace vk {

namespace {

QColor markColour(w2w::Condition condition) {
    switch (condition) {
        case w2w::Condition::InOrde:
            return QColor(0x2e, 0x9d, 0x3a);
        case w2w::Condition::Wacht:
            return QColor(0xf0, 0xa0, 0x00);
        case w2w::Condition::Weigert:
        case w2w::Condition::StaatStil:
            return QColor(0xd0, 0x21, 0x21);
    }
    // Reached only by a value outside the four named conditions.
    return Qt::gray;
}

}  // namespace

QPixmap stateMark(w2w::Condition condition, int size) {
    QPixmap mark(size, size);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(markColour(condition).darker(140), 1));
    painter.setBrush(markColour(condition));
    // The 1.5 inset keeps the one-pixel outline inside the pixmap; at 16 pixels the shape spans
    // 1.5 to 14.5.
    const QRectF area(1.5, 1.5, size - 3, size - 3);
    if (condition == w2w::Condition::StaatStil) {
        painter.drawRoundedRect(area, 2, 2);
        // A stop is a square only, without the disc.
        return mark;
    }
    painter.drawEllipse(area);
    if (condition == w2w::Condition::Weigert) {
        // a white exclamation mark
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // At 16 pixels w is 2: a bar 4 wide from y 3.52 to 9.6, and a dot of radius 2 at y 11.84.
        const qreal w = size / 8.0;
        painter.drawRoundedRect(QRectF(size / 2.0 - w, size * 0.22, 2 * w, size * 0.38), w / 2, w / 2);
        painter.drawEllipse(QPointF(size / 2.0, size * 0.74), w, w);
    }
    return mark;
}

QColor stateTextColour(w2w::Condition condition, const QColor& usual) {
    switch (condition) {
        case w2w::Condition::InOrde:
            return usual;
        case w2w::Condition::Wacht:
            return QColor(0x8a, 0x55, 0x00);
        case w2w::Condition::Weigert:
        case w2w::Condition::StaatStil:
            return QColor(0xa0, 0x10, 0x10);
    }
    return usual;
}

}  // namespace vk
