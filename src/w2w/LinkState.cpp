/*
 * Keeps the link's causes of waiting across cycles and turns them into a state. Each cycle fills a
 * CycleFindings through hold(), one entry per kind. cycleEnded then merges those entries with the
 * causes already known, so a cause keeps its start and its refusal count while consecutive cycles
 * find it, and drops out when one does not. causeEnded removes a cause between cycles. evaluate
 * weighs the kept causes, the last cycle's time and the on/off switch against the clock, and picks
 * one Condition in a fixed order: standing still, refusing, waiting, in order.
 */
#include "w2w/LinkState.h"

#include <algorithm>
#include <utility>

namespace vk::w2w {

// Find-or-add, so a cycle that reports the same kind twice adds up in one entry; the returned
// reference lasts only until another kind is added, as emplace_back may move the elements.
HoldFound& CycleFindings::hold(Hold kind) {
    for (HoldFound& found : holds) {
        if (found.hold == kind) {
            return found;
        }
    }
    HoldFound& added = holds.emplace_back();
    added.hold = kind;
    return added;
}

const HoldFound* CycleFindings::find(Hold kind) const {
    const auto it = std::find_if(holds.cbegin(), holds.cend(),
                                 [&](const HoldFound& found) { return found.hold == kind; });
    return it != holds.cend() ? &*it : nullptr;
}

bool LinkState::needsAttention(const QDateTime& now) const {
    switch (condition) {
        case Condition::InOrde:
            return false;
        case Condition::StaatStil:
        case Condition::Weigert:
            return true;
        case Condition::Wacht:
            // Waiting asks for attention only once it has lasted kAttentionAfter: since 10:00:00
            // and now 10:01:00 gives 60000 ms, which counts; without a since it never does.
            return since && since->msecsTo(now) >= std::chrono::milliseconds(kAttentionAfter).count();
    }
    return false;
}

void LinkStateKeeper::cycleEnded(const CycleFindings& findings, const DocumentCounts& counts,
                                 const QDateTime& at) {
    lastCycle_ = at;
    counts_ = counts;
    lastFindings_ = findings;
    std::vector<ActiveHold> holds;
    // Causes this cycle did not find are not carried over, so they end here; Unnamed ones are
    // skipped altogether.
    for (const HoldFound& found : findings.holds) {
        if (found.hold == Hold::Unnamed) {
            continue;
        }
        const auto known = std::find_if(holds_.cbegin(), holds_.cend(), [&](const ActiveHold& active) {
            return active.found.hold == found.hold;
        });
        // A continuing cause keeps its first start, pulled earlier when a document has been
        // waiting longer than that.
        QDateTime since = known != holds_.cend() ? known->since : at;
        if (found.oldest && *found.oldest < since) {
            since = *found.oldest;
        }
        ActiveHold active{found, since, std::nullopt};
        // Refusals add up over the cause's life: 3 refused at 10:00 and 2 at 10:05 give 5,
        // refusing since 10:00.
        if (known != holds_.cend()) {
            active.found.refused += known->found.refused;
            active.refusingSince = known->refusingSince;
        }
        if (!active.refusingSince && found.refused > 0) {
            active.refusingSince = at;
        }
        holds.push_back(std::move(active));
    }
    // in the order of the causes, so that the first one said is always the same for the same causes
    std::sort(holds.begin(), holds.end(),
              [](const ActiveHold& a, const ActiveHold& b) { return a.found.hold < b.found.hold; });
    holds_ = std::move(holds);
}

void LinkStateKeeper::causeEnded(Hold kind) {
    std::erase_if(holds_, [&](const ActiveHold& active) { return active.found.hold == kind; });
}

LinkState LinkStateKeeper::evaluate(const QDateTime& now, bool automatisch,
                                    std::chrono::milliseconds interval, bool cycleRunning) {
    LinkState state;
    state.holds = holds_;
    state.lastCycle = lastCycle_;
    state.counts = counts_;
    state.refusedFiles = lastFindings_.refusedFiles;
    state.refusedNew = lastFindings_.refusedNew;
    state.refusedNames = lastFindings_.refusedNames;

    // a switch seen at the first look was so from the start; a later one since this look
    const QDateTime switched = std::exchange(evaluated_, true) ? now : started_;
    if (!automatisch) {
        automatischOnSince_.reset();
        if (!automatischOffSince_) {
            automatischOffSince_ = switched;
        }
        state.condition = Condition::StaatStil;
        state.standstill = Standstill::AutomatischOff;
        state.since = automatischOffSince_;
        return state;
    }
    automatischOffSince_.reset();
    if (!automatischOnSince_) {
        automatischOnSince_ = switched;
    }
    // the last sign of the cycles: the last one's end, or when they were switched on
    QDateTime lastSign = *automatischOnSince_;
    if (lastCycle_ && *lastCycle_ > lastSign) {
        lastSign = *lastCycle_;
    }
    if (cycleRunning) {
        lastSign = now;
    }
    // The interval counts as at least 1000 ms: at 30 s the limit is 90000 ms, so a last sign at
    // 10:00:00 is a standstill from just after 10:01:30.
    const qint64 limitMs = std::max<qint64>(interval.count(), 1000) * kStandstillIntervals;
    if (lastSign.msecsTo(now) > limitMs) {
        state.condition = Condition::StaatStil;
        state.standstill = Standstill::NoCycle;
        state.since = lastSign;
        return state;
    }
    // refusing goes before waiting: since the first refusal of the cause that began first
    std::optional<QDateTime> refusing;
    for (const ActiveHold& hold : holds_) {
        if (hold.refusingSince && (!refusing || *hold.refusingSince < *refusing)) {
            refusing = hold.refusingSince;
        }
    }
    if (refusing) {
        state.condition = Condition::Weigert;
        state.since = refusing;
        return state;
    }
    if (!holds_.empty()) {
        state.condition = Condition::Wacht;
        state.since =
            std::min_element(holds_.cbegin(), holds_.cend(), [](const ActiveHold& a, const ActiveHold& b) {
                return a.since < b.since;
            })->since;
    }
    return state;
}

}  // namespace vk::w2w
