#pragma once

#include <QString>

namespace vk {

// The failure of a unit whose connection went (or was closed) before its commit.
inline constexpr QStringView kUnitLostText =
    u"De verbinding met de planningdatabase ging verloren tijdens het bewaren; er is niets bewaard";

// Where the connection's unit of work stands.
//
//   idle --begin--> running --spoil--> spoiled --end--> idle
//                   running --end (committed or undone)--> idle
//
// Invariants: a spoiled unit commits nothing (its commit undoes it and raises its first failure);
// the first failure is kept, later ones do not replace it; `lost` is set only with a failure and
// says that the connection went, so the unit's work may be done once more on a new one.
class UnitState {
public:
    bool running() const { return running_; }
    bool spoiled() const { return !failure_.isEmpty(); }
    const QString& failure() const { return failure_; }
    bool lost() const { return lost_; }

    void begin() {
        running_ = true;
        lost_ = false;
        failure_.clear();
    }
    void end() { running_ = false; }

    // The unit can no longer commit what it was given; the first reason stands.
    void spoil(const QString& why) {
        if (running_ && failure_.isEmpty()) {
            failure_ = why;
        }
    }
    // The connection of a running unit went: nothing of it was committed.
    void spoilByLoss(const QString& why) {
        if (running_) {
            spoil(why);
            lost_ = true;
        }
    }

private:
    bool running_ = false;
    bool lost_ = false;
    QString failure_;
};

}  // namespace vk
