#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace vk {

// Where a window's frame goes so that the whole window, title bar and borders included, stands in
// the middle of the available area: the frame's top-left corner, for QWidget::move.
inline QPoint centredFramePosition(const QRect& available, const QSize& client, const QMargins& frame) {
    const QSize whole = client.grownBy(frame);
    return {available.x() + (available.width() - whole.width()) / 2,
            available.y() + (available.height() - whole.height()) / 2};
}

}  // namespace vk
