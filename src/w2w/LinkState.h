#pragma once

#include "w2w/CycleState.h"
#include "w2w/DocumentOutcome.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace vk::w2w {

// One cause that keeps documents waiting, as a cycle found it.
struct HoldFound {
    Hold hold = Hold::Unnamed;
    QString detail;                   // the folder, or what the database said
    int documents = 0;                // how many documents it keeps waiting, where that is known
    std::optional<QDateTime> oldest;  // since when the one that waits longest has been waiting
    int refused = 0;                  // how many documents it made the cycle refuse ("WOB")
};

// What a cycle found that a person may need to know, beside its counts.
struct CycleFindings {
    std::vector<HoldFound> holds;
    // the files in the inbound folder's "Geweigerd", and how many of them this run put there
    int refusedFiles = 0;
    int refusedNew = 0;
    QStringList refusedNames;  // at most kRefusedNamesKept, by name
    // documents the cycle refused with "WOB" for an error (not those refused for good)
    int refusedInCycle = 0;

    static constexpr int kRefusedNamesKept = 1000;

    // The cause of that kind, added when the cycle found none yet.
    HoldFound& hold(Hold kind);
    const HoldFound* find(Hold kind) const;
};

// A cause as the link knows it: since when it lasts, over the cycles that found it, and the
// documents refused for it while it lasts (found.refused: all of them since it began).
struct ActiveHold {
    HoldFound found;
    QDateTime since;
    std::optional<QDateTime> refusingSince = std::nullopt;  // the first cycle that refused one for it
};

// The link's state, in four words: in order, waiting (with its causes), refusing documents for a
// cause that passes (the planning database cannot be reached: every order gets "WOB" and must be
// sent again), standing still.
enum class Condition { InOrde, Wacht, Weigert, StaatStil };
enum class Standstill {
    None,
    AutomatischOff,  // the cycles are switched off
    NoCycle,         // switched on, and no cycle for more than three intervals
};

struct LinkState {
    Condition condition = Condition::InOrde;
    Standstill standstill = Standstill::None;
    std::vector<ActiveHold> holds;   // of a link that waits (also kept while it stands still)
    std::optional<QDateTime> since;  // of the condition, unless it is in order
    std::optional<QDateTime> lastCycle;
    DocumentCounts counts;
    int refusedFiles = 0;
    int refusedNew = 0;
    QStringList refusedNames;

    // A person should look: the link stands still or refuses documents, or it has waited for
    // longer than a minute.
    bool needsAttention(const QDateTime& now) const;
    static constexpr std::chrono::seconds kAttentionAfter{60};
};

// Keeps the causes over the cycles and tells the state at any moment: after every cycle from what
// it found, and between cycles (the cycles switched off, or gone missing) from the clock.
class LinkStateKeeper {
public:
    explicit LinkStateKeeper(const QDateTime& started) : started_(started) {}

    // A cycle ended at that time with these findings and counts (of the whole run).
    void cycleEnded(const CycleFindings& findings, const DocumentCounts& counts, const QDateTime& at);

    // A cause was seen to end between cycles (the database answered a probe): it is forgotten,
    // with the documents refused for it.
    void causeEnded(Hold kind);

    // The state now. automatisch: whether the cycles are switched on; intervalMs: the polling
    // interval as the timer runs it; cycleRunning: a cycle is under way (it is no standstill).
    LinkState evaluate(const QDateTime& now, bool automatisch, std::chrono::milliseconds interval,
                       bool cycleRunning);

    // No cycle for more than this many intervals is a standstill.
    static constexpr int kStandstillIntervals = 3;

private:
    QDateTime started_;
    std::optional<QDateTime> lastCycle_;
    std::vector<ActiveHold> holds_;
    DocumentCounts counts_;
    CycleFindings lastFindings_;
    bool evaluated_ = false;  // the first look dates a switch from the start
    std::optional<QDateTime> automatischOffSince_;
    std::optional<QDateTime> automatischOnSince_;
};

}  // namespace vk::w2w
