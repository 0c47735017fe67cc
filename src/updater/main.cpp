// VeloraUpdater: installs a new version of the link that the link downloaded, and starts it; with
// --recover, run before every start of the link, it settles an update that was ended half way, and
// with --start it starts the link while a new version has its chance.
#include "platform/ProcessIdentity.h"
#include "updater/Recovery.h"
#include "updater/Updater.h"

#include <QCoreApplication>

#include <cstdio>
#include <optional>

#include <unistd.h>

namespace {

// The waits can be shortened for the updater's tests; a release uses the defaults.
std::chrono::milliseconds fromEnvironment(const char* name, std::chrono::milliseconds otherwise) {
    bool ok = false;
    const qint64 ms = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && ms >= 0 ? std::chrono::milliseconds(ms) : otherwise;
}

// --recover's exit code when the new version gets its chance at this start: the start command
// then starts the link through VeloraUpdater --start.
constexpr int kChanceGiven = 10;

// The process that will start the link after this --recover: the start command that called it,
// which becomes VeloraUpdater --start. A service manager that runs --recover before it starts the
// link itself is no such process: its chance is then counted without a start that watches it.
std::optional<vk::NotedProcess> startingProcess() {
    const pid_t parent = ::getppid();
    if (parent <= 1 || vk::processName(parent) == QLatin1StringView("systemd")) {
        return std::nullopt;
    }
    const std::optional<quint64> ticks = vk::processStartTicks(parent);
    if (!ticks) {
        return std::nullopt;
    }
    return vk::NotedProcess{parent, *ticks};
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    vk::SystemClock clock;
    vk::UpdaterLog log(clock);
    const bool startMode = arguments.size() >= 2 && arguments.at(1) == QLatin1StringView("--start");
    if (arguments.size() != 2 && !startMode) {
        log.line(
            QStringLiteral("Gebruik: VeloraUpdater '<pad van de download>', VeloraUpdater --recover of "
                           "VeloraUpdater --start [argumenten van de koppeling]"));
        return static_cast<int>(vk::UpdaterExit::BadCall);
    }
    vk::UpdaterTimings timings;
    timings.lockWait = fromEnvironment("VELORA_UPDATER_LOCK_WAIT_MS", timings.lockWait);
    timings.startWait = fromEnvironment("VELORA_UPDATER_START_WAIT_MS", timings.startWait);
    timings.holdTime = fromEnvironment("VELORA_UPDATER_HOLD_MS", timings.holdTime);
    vk::RecoveryTimings recovery;
    recovery.lockWait = fromEnvironment("VELORA_UPDATER_RECOVER_WAIT_MS", recovery.lockWait);
    recovery.watch = {timings.startWait, timings.holdTime};
    const QString installationFolder = QCoreApplication::applicationDirPath();
    if (startMode) {
        return vk::startWithChance(log, installationFolder, arguments.mid(2), recovery);
    }
    if (arguments.at(1) == QLatin1StringView("--recover")) {
        try {
            if (vk::recoverInstallation(log, installationFolder, recovery, startingProcess()) ==
                vk::Recovery::ChanceGiven) {
                return kChanceGiven;
            }
        } catch (const vk::Error& error) {
            // a start must never be kept from the link: what could not be done is said
            log.line(error.message());
        }
        return 0;
    }
    vk::Updater updater(log, timings, installationFolder);
    return static_cast<int>(updater.run(arguments.at(1)));
}
