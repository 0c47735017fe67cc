#include "updater/UpdateRun.h"

#include "platform/LockHolders.h"
#include "platform/Paths.h"
#include "platform/ProcessIdentity.h"
#include "update/CarriedUpdater.h"
#include "update/UpdateNote.h"
#include "updater/FaultPoint.h"
#include "updater/FolderLock.h"
#include "updater/ProgramCheck.h"
#include "updater/Recovery.h"
#include "updater/Rollback.h"
#include "updater/StartProbe.h"
#include "updater/StopRequests.h"
#include "updater/VersionWatch.h"

#include <QThread>

#include <csignal>

namespace vk {

namespace {

// From the marker on, a stop request (a log-out, a terminal closed, Ctrl+C) waits until the update
// is settled: an updater ended half way would leave the new version unwatched.
void holdStopRequests() {
    const sigset_t stops = stopRequestSignals();
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

const QString kPrevious = QStringLiteral("De vorige versie");

}  // namespace

std::optional<DetachedProgram> UpdateRun::startLink(const QString& what) {
    QString why;
    std::optional<DetachedProgram> started =
        DetachedProgram::start(link_.program, link_.arguments, link_.workingFolder, &why);
    if (!started) {
        log_.line(QStringLiteral("%1 kan niet gestart worden: %2").arg(what, why));
    } else {
        log_.line(QStringLiteral("%1 gestart: %2 (proces %3)")
                      .arg(what, commandLineText(link_.program, link_.arguments))
                      .arg(started->pid()));
    }
    return started;
}

UpdaterExit UpdateRun::restartOld(UpdaterExit exit) {
    folderLock_.reset();
    startLink(kPrevious);
    return exit;
}

void UpdateRun::forgetDownload() {
    try {
        downloads_->remove(argument_->fileName);
        downloads_->remove(kUpdateNoteName.toString());
    } catch (const FolderFileError& error) {
        log_.line(error.message());
    }
}

void UpdateRun::sayUnflushed() {
    if (unflushed_) {
        log_.line(*std::exchange(unflushed_, std::nullopt));
    }
}

UpdateRun::Step UpdateRun::prepare(const QString& parameter) {
    std::variant<DownloadArgument, QString> parsed = parseDownloadArgument(parameter);
    if (const QString* refused = std::get_if<QString>(&parsed)) {
        // nothing is touched for an argument the link does not give: no log file either
        log_.line(*refused);
        return UpdaterExit::BadCall;
    }
    argument_ = std::get<DownloadArgument>(std::move(parsed));
    download_ = argument_->path();
    try {
        data_ = FolderHandle::open(argument_->dataFolder);
        log_.writeTo(*data_);
        downloads_ = data_->folder(QStringLiteral("TempDownloads"));
        installation_ = FolderHandle::open(ownFolder_);
    } catch (const FolderFileError& error) {
        log_.line(error.message());
        return UpdaterExit::BadCall;
    }
    log_.line(QStringLiteral("Update van %1").arg(download_));

    // Another updater at work on the installation keeps this one out, and nothing is started: that
    // one starts the link. A lock file that cannot be used (a read-only folder, a link in its place)
    // only means that nothing can be installed: the link that handed over is started again.
    installationLock_ = HeldLock::take(*installation_, kInstallationLockName.toString(), timings_.lockWait,
                                       &installationUnusable_);
    if (!installationLock_ && installationUnusable_.isEmpty()) {
        log_.line(QStringLiteral("Een andere update van %1 is bezig; er is niets veranderd")
                      .arg(installation_->path()));
        return UpdaterExit::FolderStaysTaken;
    }
    if (installationLock_) {
        removeLeftovers();
    }
    readNote();
    return std::nullopt;
}

void UpdateRun::removeLeftovers() {
    try {
        const int left = removeLeftoverCopies(*installation_, kInstalledProgramName.toString()) +
                         removeLeftoverCopies(*installation_, kPreviousProgramName.toString()) +
                         removeLeftoverCopies(*installation_, kUpdaterName.toString()) +
                         removeLeftoverMarkerFiles(*installation_);
        if (left > 0) {
            log_.line(QStringLiteral("%1 achtergebleven tijdelijke kopie(\u00ebn) verwijderd").arg(left));
        }
    } catch (const Error& error) {
        log_.line(error.message());
    }
    moveAsideWhatIsNoFile(log_, *installation_, kPreviousProgramName.toString());
}

// The note only says how the link ran; the program is the one beside the updater.
void UpdateRun::readNote() {
    const QString noteName = kUpdateNoteName.toString();
    std::optional<QByteArray> noteText;
    if (downloads_->exists(noteName)) {
        try {
            noteText = downloads_->readAll(noteName, kMaxUpdateNoteBytes);
        } catch (const FolderFileError& error) {
            noteText = QByteArray();
            log_.line(error.message());
        }
    } else {
        log_.line(QStringLiteral("Geen notitie %1 gevonden").arg(downloads_->pathOf(noteName)));
    }
    QStringList ignored;
    const bool display = displayPresent();
    link_ = linkStartFor(installation_->path(), argument_->dataFolder, noteText, display, &ignored);
    if (!ignored.isEmpty()) {
        log_.line(QStringLiteral("Uit de notitie genegeerd: %1").arg(ignored.join(QStringLiteral("; "))));
    }
    if (!display) {
        log_.line(QStringLiteral("Geen beeldscherm gevonden: de koppeling start zonder venster"));
    }
}

UpdateRun::Step UpdateRun::takeFolder() {
    QString cannotLock;
    folderLock_ = HeldLock::take(*data_, kFolderLockFileName.toString(), timings_.lockWait, &cannotLock);
    if (!folderLock_) {
        if (!cannotLock.isEmpty()) {
            log_.line(QStringLiteral("%1; er is niets veranderd").arg(cannotLock));
            // no link holds the folder through that file: the link that handed over starts again
            // and says itself what keeps it from its folder
            if (flockHolders(folderLockFile(argument_->dataFolder)).empty()) {
                startLink(kPrevious);
            }
        } else {
            log_.line(QStringLiteral(
                          "De koppeling heeft de map %1 na %2 seconden nog niet vrijgegeven; er is niets "
                          "veranderd")
                          .arg(argument_->dataFolder)
                          .arg(std::chrono::duration_cast<std::chrono::seconds>(timings_.lockWait).count()));
        }
        return UpdaterExit::FolderStaysTaken;
    }
    log_.line(QStringLiteral("De koppeling heeft de map %1 vrijgegeven").arg(argument_->dataFolder));
    if (!installationLock_) {
        log_.line(QStringLiteral("%1; er kan niets ge\u00efnstalleerd worden").arg(installationUnusable_));
        return restartOld(UpdaterExit::NotReplaced);
    }
    return std::nullopt;
}

// What is checked is the updater's own copy beside the program file, and that copy is what is
// installed: the download cannot change in between.
UpdateRun::Step UpdateRun::stage() {
    const QString program = kInstalledProgramName.toString();
    permissions_ = permissionsOf(*installation_, program);
    try {
        const FileDescriptor in = downloads_->openForReading(argument_->fileName, kMaxProgramBytes);
        staged_.emplace(in.get(), download_, *installation_, program, permissions_, kMaxProgramBytes);
    } catch (const FolderFileError& error) {
        log_.line(QStringLiteral("Geweigerd: %1").arg(error.message()));
        forgetDownload();
        return restartOld(UpdaterExit::Refused);
    } catch (const ReplaceError& failed) {
        log_.line(failed.message());
        return restartOld(UpdaterExit::NotReplaced);
    }
    faultPoint("after-staging");
    const QString installedPath = installation_->pathOf(program);
    if (const std::optional<QString> refusal = refusalOf(staged_->path(), installedPath, download_)) {
        log_.line(QStringLiteral("Geweigerd: %1").arg(*refusal));
        staged_.reset();
        forgetDownload();
        return restartOld(UpdaterExit::Refused);
    }
    oldVersion_ = programVersionOf(installedPath);
    newVersion_ = programVersionOf(staged_->path());
    log_.line(QStringLiteral(
                  "Versie %1 is nieuwer dan %2 en ondertekend met de sleutel van het ge\u00efnstalleerde "
                  "programma")
                  .arg(newVersion_, oldVersion_));
    if (const std::optional<QString> doesNotStart =
            whyItDoesNotStart(staged_->path(), ownFolder_, timings_.probeLimit)) {
        log_.line(QStringLiteral("Geweigerd: versie %1 start niet op deze computer: %2")
                      .arg(newVersion_, *doesNotStart));
        staged_.reset();
        forgetDownload();
        return restartOld(UpdaterExit::Refused);
    }
    return std::nullopt;
}

// The previous program is kept beside the new one, for a rollback by this updater or by a later
// --recover, and in the data folder's Backups as before.
UpdateRun::Step UpdateRun::keep() {
    const QString program = kInstalledProgramName.toString();
    try {
        marker_.previousDigest = installCopy(*installation_, program, *installation_,
                                             kPreviousProgramName.toString(), permissions_, &unflushed_);
        sayUnflushed();
        log_.line(QStringLiteral("Versie %1 bewaard als %2")
                      .arg(oldVersion_, installation_->pathOf(kPreviousProgramName.toString())));
    } catch (const ReplaceError& failed) {
        log_.line(failed.message());
        staged_.reset();
        return restartOld(UpdaterExit::NotReplaced);
    }
    try {
        const FolderHandle backups = data_->folder(QStringLiteral("Backups"), true);
        removeLeftoverCopies(backups, program);
        installCopy(*installation_, program, backups, program, permissions_, &unflushed_);
        sayUnflushed();
        log_.line(QStringLiteral("Versie %1 bewaard als %2").arg(oldVersion_, backups.pathOf(program)));
    } catch (const Error& failed) {
        log_.line(QStringLiteral("%1; de kopie in de installatiemap blijft").arg(failed.message()));
    }
    faultPoint("after-keeping");
    return std::nullopt;
}

UpdateRun::Step UpdateRun::mark() {
    holdStopRequests();
    marker_.newDigest = staged_->digest();
    marker_.writtenMs = log_.clock().now().toMSecsSinceEpoch();
    marker_.watchMs = (timings_.startWait + timings_.holdTime).count();
    marker_.dataFolder = argument_->dataFolder;
    try {
        writeUpdateMarker(*installation_, marker_);
    } catch (const Error& failed) {
        log_.line(failed.message());
        return notReplaced();
    }
    faultPoint("before-swap");
    return std::nullopt;
}

// The marker or the swap failed: the previous program is still in place, and its marker goes.
UpdaterExit UpdateRun::notReplaced() {
    staged_.reset();
    try {
        if (programDigest(*installation_, kInstalledProgramName.toString()) == marker_.previousDigest) {
            removeUpdateMarker(*installation_);
        }
    } catch (const Error& error) {
        log_.line(error.message());
    }
    return restartOld(UpdaterExit::NotReplaced);
}

UpdateRun::Step UpdateRun::swap() {
    try {
        // from a successful rename on, the new program is in place: a folder that cannot be flushed
        // is said, and the marker (on disk) still lets a later --recover settle what a power cut leaves
        unflushed_ = staged_->commit();
        sayUnflushed();
    } catch (const Error& failed) {
        log_.line(failed.message());
        return notReplaced();
    }
    staged_.reset();
    log_.line(QStringLiteral("Versie %1 ge\u00efnstalleerd als %2")
                  .arg(newVersion_, installation_->pathOf(kInstalledProgramName.toString())));
    faultPoint("after-swap");
    forgetDownload();
    folderLock_.reset();
    return std::nullopt;
}

// The new version counts as running once it holds the folder, and still holds it a while later.
UpdateRun::Step UpdateRun::start() {
    started_ = startLink(QStringLiteral("Versie %1").arg(newVersion_));
    if (started_) {
        // noted, so that a --recover after this updater was ended can end a version that hangs
        // before it takes its folder
        marker_.started = {started_->pid(), processStartTicks(started_->pid()).value_or(0)};
        try {
            writeUpdateMarker(*installation_, marker_);
        } catch (const Error& error) {
            log_.line(error.message());
        }
    }
    faultPoint("during-watch");
    return std::nullopt;
}

UpdateRun::Step UpdateRun::watch() {
    if (!started_) {
        return std::nullopt;
    }
    switch (watchVersion(*started_, argument_->dataFolder, {timings_.startWait, timings_.holdTime},
                         [](std::chrono::milliseconds time) { QThread::msleep(time.count()); })) {
        case WatchResult::Holds:
            try {
                removeUpdateMarker(*installation_);
            } catch (const FolderFileError& error) {
                log_.line(error.message());  // the version runs; it confirms the update itself
            }
            log_.line(QStringLiteral("Versie %1 draait en houdt de map %2 vast")
                          .arg(newVersion_, argument_->dataFolder));
            return UpdaterExit::NewVersionRuns;
        case WatchResult::Ended:
            log_.line(QStringLiteral("Versie %1 is gestopt met exit code %2")
                          .arg(newVersion_)
                          .arg(started_->exitCode()));
            break;
        case WatchResult::DoesNotHold:
            log_.line(QStringLiteral("Versie %1 houdt de map %2 niet vast; ze is gestopt")
                          .arg(newVersion_, argument_->dataFolder));
            break;
    }
    return std::nullopt;
}

UpdaterExit UpdateRun::rollBack() {
    marker_.started = {};
    if (!rollBackUpdate(log_, *installation_, marker_)) {
        // starting the version that just failed again would not help: an administrator puts a
        // version back by hand
        log_.line(
            QStringLiteral("Versie %1 blijft staan maar draait niet; zet de vorige versie met de hand terug")
                .arg(newVersion_));
        return UpdaterExit::RolledBack;
    }
    log_.line(QStringLiteral("Versie %1 is teruggezet").arg(oldVersion_));
    startLink(kPrevious);
    return UpdaterExit::RolledBack;
}

}  // namespace vk
