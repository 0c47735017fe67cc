/*
 * Drives one update through UpdateRun: prepare, then each later step in a fixed order until one
 * returns an exit; when watch returns nothing, the new version did not hold, so rollBack ends the
 * run.
 */
#include "updater/Updater.h"

#include "updater/FaultPoint.h"
#include "updater/UpdateRun.h"

#include <QtGlobal>

#include <csignal>

namespace vk {

void faultPoint(const char* step) {
    // SIGKILL cannot be caught or blocked, so the updater ends exactly at this step.
    if (qEnvironmentVariable("VELORA_UPDATER_FAULT") == QLatin1StringView(step)) {
        ::raise(SIGKILL);
    }
}

UpdaterExit Updater::run(const QString& parameter) {
    UpdateRun update(log_, timings_, ownFolder_);
    if (const UpdateRun::Step end = update.prepare(parameter)) {
        return *end;
    }
    for (const auto step : {&UpdateRun::takeFolder, &UpdateRun::stage, &UpdateRun::keep, &UpdateRun::mark,
                            &UpdateRun::swap, &UpdateRun::start, &UpdateRun::watch}) {
        if (const UpdateRun::Step end = (update.*step)()) {
            return *end;
        }
    }
    return update.rollBack();
}

}  // namespace vk
