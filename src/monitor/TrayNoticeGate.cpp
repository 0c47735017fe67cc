/*
 * Shows a notice at once if none waits and the icon is placed; otherwise it queues the notice and
 * polls the icon's geometry until it is placed or kLongestWait passes, then shows the queue in
 * order.
 */
#include "monitor/TrayNoticeGate.h"

namespace vk {

TrayNoticeGate::TrayNoticeGate(std::function<QRect()> iconGeometry,
                               std::function<void(const AttentionNotice&)> show)
    : iconGeometry_(std::move(iconGeometry)), show_(std::move(show)) {
    timer_.setInterval(kLookEvery);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { look(); });
}

void TrayNoticeGate::post(const AttentionNotice& notice) {
    // Checking held_ first keeps the order: a new notice never overtakes ones already waiting.
    if (held_.empty() && placed(iconGeometry_())) {
        show_(notice);
        return;
    }
    held_.push_back(notice);
    if (!timer_.isActive()) {
        looks_ = 0;
        timer_.start();
    }
}

void TrayNoticeGate::look() {
    ++looks_;
    // At 50 ms a look, the 60th look (3000 ms) releases the queue even without a place.
    if (!placed(iconGeometry_()) && looks_ * kLookEvery < kLongestWait) {
        return;
    }
    timer_.stop();
    std::vector<AttentionNotice> due;
    due.swap(held_);
    for (const AttentionNotice& notice : due) {
        show_(notice);
    }
}

}  // namespace vk
