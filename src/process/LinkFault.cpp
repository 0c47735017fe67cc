/*
 * Turns a VELORA_LINK_FAULT name into a cycle point and builds the hook that kills the process
 * when the import reaches that point.
 */
#include "process/LinkFault.h"

#include <QtGlobal>

#include <csignal>
#include <utility>

namespace vk {

namespace {

using w2w::CyclePoint;

// The match is exact and case-sensitive; the table is searched in order.
constexpr std::pair<QStringView, CyclePoint> kPointNames[] = {
    {u"after-record", CyclePoint::AfterRecord},
    {u"after-delete", CyclePoint::AfterDelete},
    {u"after-save", CyclePoint::AfterSave},
    {u"after-commit", CyclePoint::AfterCommit},
    {u"answer-written", CyclePoint::AnswerWritten},
    {u"answer-noted", CyclePoint::AnswerNoted},
    {u"after-acknowledgement", CyclePoint::AfterAcknowledgement},
};

}  // namespace

std::optional<CyclePoint> cyclePointNamed(QStringView name) {
    for (const auto& [pointName, point] : kPointNames) {
        if (name == pointName) {
            return point;
        }
    }
    return std::nullopt;
}

std::function<void(CyclePoint)> faultPointFromEnvironment() {
    // An unset variable or an unknown name gives no point, so the hook is empty.
    const std::optional<CyclePoint> fault = cyclePointNamed(qEnvironmentVariable("VELORA_LINK_FAULT"));
    if (!fault) {
        return {};
    }
    // The point is captured by value. SIGKILL cannot be caught, so no destructor runs: the lock
    // file and half-done files stay as the kill left them.
    return [fault = *fault](CyclePoint reached) {
        if (reached == fault) {
            ::raise(SIGKILL);
        }
    };
}

}  // namespace vk
