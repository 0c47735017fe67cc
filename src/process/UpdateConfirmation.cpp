/*
 * Waits kHoldMs after construction, then asks confirmUpdate about the installation and, once
 * nothing is unsettled, asks renewUpdaterBeside to replace the updater beside the program. A Busy
 * answer from either step restarts the same single-shot timer through tryAgainLater, and every
 * later try begins again with confirmation.
 */
#include "process/UpdateConfirmation.h"

#include "update/CarriedUpdater.h"
#include "update/UpdateMarker.h"

namespace vk {

namespace {
// An updater watches for well under a minute and a --recover waits ten seconds: an hour of tries
// outlasts both by far.
constexpr int kMostTries = 360;
}  // namespace

UpdateConfirmation::UpdateConfirmation(QString programFile, std::function<void(const QString&)> logLine)
    : programFile_(std::move(programFile)), logLine_(std::move(logLine)) {
    timer_.setSingleShot(true);
    timer_.setInterval(kHoldMs);
    connect(&timer_, &QTimer::timeout, this, [this] { tryNow(); });
    timer_.start();
}

void UpdateConfirmation::tryNow() {
    if (programFile_.isEmpty()) {
        return;  // its program file was replaced while it ran: a newer one confirms its own update
    }
    try {
        // NothingToConfirm and Confirmed go on to renewing the updater, while PreviousRuns ends
        // here without renewal.
        switch (confirmUpdate(programFile_)) {
            case ConfirmOutcome::NothingToConfirm:
                break;
            case ConfirmOutcome::PreviousRuns:
                return;
            case ConfirmOutcome::Confirmed:
                logLine_(QStringLiteral(
                    "De update naar deze versie is bevestigd: ze draait en houdt haar map vast"));
                break;
            case ConfirmOutcome::Busy:
                tryAgainLater();
                return;
        }
    } catch (const Error& error) {
        logLine_(
            QStringLiteral("De update naar deze versie kan niet bevestigd worden: %1").arg(error.message()));
        return;
    }
    renewUpdater();
}

void UpdateConfirmation::renewUpdater() {
    try {
        switch (renewUpdaterBeside(programFile_)) {
            case UpdaterRenewal::Renewed:
                logLine_(QStringLiteral("Het updateprogramma naast deze versie is vervangen door het hare"));
                return;
            case UpdaterRenewal::Busy:
                tryAgainLater();
                return;
            case UpdaterRenewal::Same:
            case UpdaterRenewal::NoneBeside:
            case UpdaterRenewal::NotCarried:
                return;
        }
    } catch (const Error& error) {
        logLine_(QStringLiteral("Het updateprogramma naast deze versie kan niet vervangen worden: %1")
                     .arg(error.message()));
    }
}

void UpdateConfirmation::tryAgainLater() {
    // One counter, never reset, serves both steps, so Busy answers from confirmation and from
    // renewal count against the same limit: the 360th Busy answer starts no further try.
    if (++tries_ < kMostTries) {
        timer_.start();
    }
}

}  // namespace vk
