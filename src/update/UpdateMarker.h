#pragma once

#include "platform/FolderHandle.h"
#include "platform/LockFile.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vk {

// The names an update uses in the installation folder (the folder of the program file and the
// updater). The previous program is kept there, so that a version can be put back even when the
// data folder's Backups copy is gone or changed.
inline constexpr QStringView kInstalledProgramName = u"VeloraKarvexClient";
inline constexpr QStringView kPreviousProgramName = u".VeloraKarvexClient.previous";
inline constexpr QStringView kUpdateMarkerName = u".VeloraKarvexClient.update";
inline constexpr QStringView kInstallationLockName = u".VeloraUpdater.lock";

// No program of ours comes near this; a download or kept copy over it is refused unread.
inline constexpr qint64 kMaxProgramBytes = 256LL * 1024 * 1024;
// A marker is a few lines; anything larger is not one.
inline constexpr qint64 kMaxMarkerBytes = 64 * 1024;

// A process as it was when noted: its id and its start time (clock ticks after the boot), so that
// a later look never takes another process that got the same id for it.
struct NotedProcess {
    qint64 pid = 0;
    quint64 startTicks = 0;

    bool isSet() const { return pid > 0; }
    bool operator==(const NotedProcess&) const = default;
};

// Written in the installation folder just before a new program file takes the place of the
// previous one, and removed once the new version has proved that it runs (it held its data folder
// for a while) or the previous one is back. While it stands the update is unsettled: whoever finds
// it later (the updater's --recover, run before every start) knows which bytes were there before.
// Whether an update is still being watched is never read from its times: the updater that watches
// holds the installation's lock, and a marker whose updater is gone is settled at once.
//
// The marker's states, and who moves it from one to the next (each move written whole and flushed;
// every mover but the new version holds the installation's lock):
//
//   none      --the updater, before its swap (UpdateRun::mark)-->               standing
//   standing  --the updater, having started the new version-->                  standing, started
//   standing  --the updater, the new version holds its folder-->                none (confirmed)
//   standing  --the updater, it does not (rollBackUpdate)-->                    rolling back
//   standing, its updater gone, found by --recover (recoverInstallation):
//             the previous program is installed                              -> none
//             a version it started runs without its folder                   -> that process ended
//             the new version does not start, or has had its chance          -> rolling back
//             otherwise                                                      -> chances + 1, trial-by
//   chance    --the start command (startWithChance), the new version holds--> none (confirmed)
//   chance    --the start command, a stop before it showed anything-->        standing, chance given back
//   chance    --the start command, it does not hold-->                          rolling back
//   standing  --the new version itself, as it runs (UpdateConfirmation)-->      none (confirmed)
//   rolling back --a kept copy back (rollBackUpdate)-->                         none
//   rolling back, cut short --the next --recover-->                             finished: none
//   unreadable --the next --recover (settled from what is installed)-->        none, or written anew
//                                                                               as standing
// No mover but the new version confirms, and it only as the new version (its digest) while no
// updater or start holds the installation's lock.
struct UpdateMarker {
    QByteArray previousDigest;  // SHA-256 of the previous program, lower-case hex
    QByteArray newDigest;       // SHA-256 of the new one
    qint64 writtenMs = 0;       // when, in milliseconds since the epoch (for the log only)
    qint64 watchMs = 0;         // how long the updater watches the new version at most (idem)
    // The lines below came with the updater that settles an update without a clock; a marker of an
    // earlier updater has none of them (and is still read).
    QString dataFolder;        // the data folder the updater's link ran on: its Backups holds a copy
    int chances = 0;           // starts that gave the new version its chance since its updater left
    NotedProcess started;      // the new version the updater started, while it may still run
    NotedProcess trialBy;      // the start that gives the new version its chance now
    bool rollingBack = false;  // the previous version is being put back

    bool operator==(const UpdateMarker&) const = default;
};

QByteArray updateMarkerText(const UpdateMarker& marker);
// Nothing when the text is not a whole marker: one of today's, which opens with its format line and
// ends with its own "end" line (so that a marker cut short is never taken for one), or one of the
// earlier four lines.
std::optional<UpdateMarker> parseUpdateMarker(const QByteArray& text);

// Writes the marker whole (a temporary file, flushed, renamed, the folder flushed); a
// FolderFileError when any step fails.
void writeUpdateMarker(const FolderHandle& installation, const UpdateMarker& marker);
// Whether a marker stands in the installation folder.
bool updateMarkerExists(const FolderHandle& installation);
// The marker; nothing when there is none. A FolderFileError when one stands there that cannot be
// read or is no marker.
std::optional<UpdateMarker> readUpdateMarker(const FolderHandle& installation);
// Removes the temporary files of markers whose writer was killed half way; how many.
int removeLeftoverMarkerFiles(const FolderHandle& installation);
// Removes the marker and flushes the folder, so that a settled update stays settled.
void removeUpdateMarker(const FolderHandle& installation);

// SHA-256 of a plain file below folder (lower-case hex), read as FolderHandle reads: no link
// followed, at most kMaxProgramBytes.
QByteArray programDigest(const FolderHandle& folder, const QString& name);

// The lock of an installation folder (kInstallationLockName) that the updater and its --recover
// hold while they work there, and that a link takes for the moment it confirms an update: never
// two of them on one installation. Nothing when it cannot be had within wait, with why in *why
// when given (another update at work, or a lock file that cannot be used).
std::unique_ptr<HeldLock> takeInstallationLock(const FolderHandle& installation,
                                               std::chrono::milliseconds wait, QString* why = nullptr);

// What a link that has held its data folder for a while says of an update of its own program.
enum class ConfirmOutcome {
    NothingToConfirm,  // no marker: no update is unsettled
    Confirmed,         // the marker is removed: this version stays
    PreviousRuns,      // this is the previous version; the marker is left for the updater
    Busy,              // the updater or --recover is at work; try again later
};
// Confirms an unsettled update of programFile's installation when programFile is not the previous
// version. A FolderFileError when the folder cannot be read or the marker not removed.
ConfirmOutcome confirmUpdate(const QString& programFile);

}  // namespace vk
