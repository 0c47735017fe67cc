/*
 * Polls every 100 ms whether a started version holds its data folder's lock, waiting up to
 * startWait for it to take the lock and then holdTime while it runs; a version that has not ended
 * but does not hold is stopped.
 */
#include "updater/VersionWatch.h"

#include "updater/FolderLock.h"

namespace vk {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(100);
}  // namespace

WatchResult watchVersion(DetachedProgram& started, const QString& dataFolder, WatchTimings timings,
                         const std::function<void(std::chrono::milliseconds)>& pause) {
    const auto waitWhile = [&](std::chrono::milliseconds limit, const auto& condition) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (condition() && std::chrono::steady_clock::now() < deadline) {
            pause(kPoll);
        }
    };
    const auto holds = [&] { return !started.ended() && folderLockHeldBy(dataFolder, started.pid()); };
    waitWhile(timings.startWait, [&] { return !started.ended() && !holds(); });
    if (holds()) {
        // This wait ends early only when the process ends; the lock is checked once afterwards, so
        // letting go and retaking it in between still counts as holding.
        waitWhile(timings.holdTime, [&] { return !started.ended(); });
        if (holds()) {
            return WatchResult::Holds;
        }
    }
    if (started.ended()) {
        return WatchResult::Ended;
    }
    started.stop();
    return WatchResult::DoesNotHold;
}

}  // namespace vk
