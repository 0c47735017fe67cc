#pragma once

#include "updater/DetachedStart.h"

#include <QString>

#include <chrono>
#include <functional>

namespace vk {

// How a new version fared while it was watched.
enum class WatchResult {
    Holds,        // it took its data folder and still held it after the hold time: it runs
    Ended,        // it ended before that
    DoesNotHold,  // it runs but did not take its folder in time, or let it go: it is stopped
};

struct WatchTimings {
    std::chrono::milliseconds startWait{30000};  // for the new version to take the folder
    std::chrono::milliseconds holdTime{10000};   // that it must then keep it to count as running
};

// Watches a started version: it counts as running once it holds dataFolder's lock, and still holds
// it holdTime later. pause waits for the given time (and may pass on signals meanwhile). A version
// that does not hold its folder is stopped before this returns.
WatchResult watchVersion(DetachedProgram& started, const QString& dataFolder, WatchTimings timings,
                         const std::function<void(std::chrono::milliseconds)>& pause);

}  // namespace vk
