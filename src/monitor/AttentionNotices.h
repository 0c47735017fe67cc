#pragma once

#include "w2w/LinkState.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace vk {

// A notification from the tray icon.
struct AttentionNotice {
    QString title;
    QString body;
    bool warning = false;  // the start of a state that needs a person; else its end
};

// When the link tells a person, unasked, that it needs one: once when a state that needs a person
// (waiting for more than a minute, refusing documents, standing still) has begun, once when it
// becomes another such state, and once when it has ended; never more than one notice a minute, so
// that a state that comes and goes does not chatter (what is held back is told at the next look,
// when it still holds). A single refused document is no such state.
class AttentionNotices {
public:
    static constexpr std::chrono::seconds kAtMostOneEvery{60};

    std::optional<AttentionNotice> look(const w2w::LinkState& state, const QDateTime& now);

private:
    std::optional<w2w::Condition> announced_;  // the state told of last, while it needs a person
    std::optional<QDateTime> lastShown_;
};

}  // namespace vk
