/*
 * Decides from the link's state whether to show a notice. AttentionNotices keeps the condition it
 * last announced and when it last showed a notice, and look() compares each new state against
 * both. A notice goes out only when what there is to tell has changed and no other notice went out
 * within kAtMostOneEvery.
 */
#include "monitor/AttentionNotices.h"

#include "w2w/LinkStateText.h"

namespace vk {

std::optional<AttentionNotice> AttentionNotices::look(const w2w::LinkState& state, const QDateTime& now) {
    const bool attention = state.needsAttention(now);
    // Empty when nothing needs attention, so a recovery after a warning differs from announced_
    // and gets its own notice.
    const std::optional<w2w::Condition> toTell =
        attention ? std::optional<w2w::Condition>(state.condition) : std::nullopt;
    if (toTell == announced_) {
        return std::nullopt;
    }
    // A change held back here is not stored, so a later call still announces it.
    if (lastShown_ && lastShown_->msecsTo(now) <
                          std::chrono::duration_cast<std::chrono::milliseconds>(kAtMostOneEvery).count()) {
        return std::nullopt;
    }
    announced_ = toTell;
    lastShown_ = now;
    AttentionNotice notice;
    notice.warning = attention;
    if (attention) {
        notice.title =
            state.condition == w2w::Condition::StaatStil ? QStringLiteral("De koppeling staat stil")
            : state.condition == w2w::Condition::Weigert ? QStringLiteral("De koppeling weigert documenten")
                                                         : QStringLiteral("De koppeling wacht");
        // each cause on a line of its own; a standstill has its one line
        QStringList lines = w2w::stateLines(state, now);
        if (lines.size() > 1) {
            lines.removeFirst();
        }
        notice.body = lines.join(u'\n');
    } else {
        // Reached only on a change away from an announced condition, so this is a recovery notice.
        notice.title = state.condition == w2w::Condition::InOrde
                           ? QStringLiteral("De koppeling is weer in orde")
                           : QStringLiteral("De koppeling werkt weer");
        notice.body = w2w::stateLine(state, now);
    }
    return notice;
}

}  // namespace vk
