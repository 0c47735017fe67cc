#pragma once

#include "platform/FolderHandle.h"
#include "update/UpdateMarker.h"
#include "updater/UpdaterLog.h"
#include "updater/VersionWatch.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vk {

// What VeloraUpdater --recover does before every start of the link: it settles an update that its
// updater left unsettled (it was ended during its watch, or the machine stopped). Nothing hangs on
// the clock: while an updater or another start works on the installation it holds the
// installation's lock; a marker found with that lock free belongs to an updater that is gone, and
// is settled at once:
//   - the previous program is still (or again) installed: the marker goes;
//   - a rollback was cut short, the new version does not start, or it had its chance at an earlier
//     start and did not confirm itself: the previous program is put back, from the first kept copy
//     that serves;
//   - otherwise the new version gets its chance at this start (counted in the marker): the caller
//     starts it through VeloraUpdater --start, which watches it.
// A marker that cannot be read is settled from what is installed. A version the updater started
// that runs without holding its folder is ended first. (The marker's states and who moves it are
// written beside it, in UpdateMarker.h.)
struct RecoveryTimings {
    std::chrono::milliseconds lockWait{10000};    // for another updater or start to finish
    std::chrono::milliseconds probeLimit{20000};  // for a program's --version
    WatchTimings watch;                           // of a new version at its chance (--start)
};

enum class Recovery {
    Nothing,      // nothing unsettled, or nothing that may be done now: start the link
    ChanceGiven,  // the new version gets its chance at this start: start it through --start
};

// who: the process that will start the link at this start (the start command, which becomes
// VeloraUpdater --start); nothing when the caller starts it some other way.
Recovery recoverInstallation(UpdaterLog& log, const QString& installationFolder, RecoveryTimings timings,
                             std::optional<NotedProcess> who);

// Puts the previous program back after an update that failed; the marker says so first, so that a
// rollback cut short is redone at once by the next start. False when no kept copy serves (said).
bool rollBackUpdate(UpdaterLog& log, const FolderHandle& installation, UpdateMarker& marker);

// What VeloraUpdater --start does, in the start command after --recover gave the new version its
// chance: it starts the link with arguments and watches it as the updater does. When it holds its
// data folder the update is confirmed and this waits for the link, passing stop requests on, and
// returns its exit code. When it does not, the previous version is put back and started in its
// place in this same process. Returns only when the link has ended; where nothing is to be
// watched, it becomes the link at once.
int startWithChance(UpdaterLog& log, const QString& installationFolder, const QStringList& arguments,
                    RecoveryTimings timings);

// The data folder a start with these arguments gives the link: its --folder, else the installation
// folder (as the link chooses).
QString dataFolderOfArguments(const QStringList& arguments, const QString& installationFolder);

// Whether a start with these arguments runs the link on its folder for good (not --version,
// --status, --help or a single --once cycle): only such a start can give a new version its chance.
bool runsTheLink(const QStringList& arguments);

}  // namespace vk
