#pragma once

#include "monitor/AttentionNotices.h"

#include <QPoint>
#include <QRect>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

namespace vk {

// A notice from the tray icon is put by the platform beside the icon, where the icon is at that
// moment. Right after the icon is shown it has no place yet: X11's notification area embeds it a
// moment later, and until then the icon stands at the screen's corner, where its notice would
// appear too. A notice that comes before the icon has its place (the link's first notice can come
// at its start) waits for the place, looked for every kLookEvery, and is shown anyway after
// kLongestWait: a notice away from the icon is better than none. Notices keep their order.
class TrayNoticeGate final {
public:
    static constexpr std::chrono::milliseconds kLookEvery{50};
    static constexpr std::chrono::milliseconds kLongestWait{3000};

    TrayNoticeGate(std::function<QRect()> iconGeometry, std::function<void(const AttentionNotice&)> show);

    void post(const AttentionNotice& notice);
    // How many notices wait for the icon's place.
    std::size_t held() const { return held_.size(); }
    // Whether an icon with this geometry has its place: it has a size, and it stands elsewhere than
    // at the screen's corner, where an icon stands that the notification area has not taken yet.
    static bool placed(const QRect& geometry) {
        return !geometry.isEmpty() && geometry.topLeft() != QPoint();
    }

private:
    void look();

    std::function<QRect()> iconGeometry_;
    std::function<void(const AttentionNotice&)> show_;
    std::vector<AttentionNotice> held_;
    QTimer timer_;
    int looks_ = 0;
};

}  // namespace vk
