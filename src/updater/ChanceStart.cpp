// VeloraUpdater --start: the start at which a new version gets its chance once its updater is gone.
#include "platform/ProcessIdentity.h"
#include "updater/DetachedStart.h"
#include "updater/ProgramCheck.h"
#include "updater/Recovery.h"
#include "updater/StopRequests.h"
#include "updater/VersionWatch.h"

#include <QDir>
#include <QFile>

#include <unistd.h>
#include <csignal>
#include <ctime>

namespace vk {

namespace {

// Replaces this process by the installed program with arguments; returns only when that fails,
// with the exit code a shell gives a program that cannot run.
int becomeTheLink(UpdaterLog& log, const QString& program, const QStringList& arguments) {
    // The signal mask survives execv, and startWithChance blocks the stop signals for
    // sigtimedwait, so they are unblocked here; otherwise the link would start with its stop
    // requests held back.
    const sigset_t stops = stopRequestSignals();
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    // bytes owns the encoded strings and argv points into them, so bytes must stay alive until
    // execv.
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& argument : arguments) {
        bytes.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    // A reference is needed here so that data() points into the element in bytes and not into a
    // temporary copy.
    for (QByteArray& b : bytes) {
        argv.push_back(b.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    log.line(QStringLiteral("%1 kan niet gestart worden: %2").arg(program, systemErrorText(errno)));
    return 127;
}

}  // namespace

int startWithChance(UpdaterLog& log, const QString& installationFolder, const QStringList& arguments,
                    RecoveryTimings timings) {
    // All three states are declared outside the try so that the code after it can still use them.
    const QString program = QDir(installationFolder).filePath(kInstalledProgramName.toString());
    std::optional<FolderHandle> installation;
    std::unique_ptr<HeldLock> lock;
    std::optional<UpdateMarker> marker;
    try {
        installation = FolderHandle::open(installationFolder);
        // Without a marker nothing is unsettled, and this process becomes the link at once,
        // without taking the lock.
        if (!updateMarkerExists(*installation)) {
            return becomeTheLink(log, program, arguments);
        }
        log.writeTo(*installation);
        QString why;
        // Waits up to timings.lockWait; when the lock is not won, the link still starts, only
        // unwatched.
        lock = takeInstallationLock(*installation, timings.lockWait, &why);
        if (!lock) {
            log.line(QStringLiteral("%1; de koppeling start zonder toezicht").arg(why));
            return becomeTheLink(log, program, arguments);
        }
        marker = readUpdateMarker(*installation);
    } catch (const Error& error) {
        log.line(error.message());
        return becomeTheLink(log, program, arguments);
    }
    // The pid together with the start ticks is compared with the trialBy that settle noted, so a
    // reused pid does not pass; unreadable ticks count as 0.
    const std::optional<quint64> ownStart = processStartTicks(::getpid());
    const NotedProcess self{::getpid(), ownStart.value_or(0)};
    if (!marker || marker->trialBy != self) {
        // execv runs no destructors, so the lock is released by hand before this process becomes
        // the link.
        lock.reset();
        return becomeTheLink(log, program, arguments);  // the chance is not this start's
    }
    // Returns the chance settle counted: for example chances goes from 1 back to 0 and trialBy is
    // cleared, so the next recover gives the chance again. A failed write is only logged.
    const auto giveBack = [&] {
        --marker->chances;
        marker->trialBy = {};
        try {
            writeUpdateMarker(*installation, *marker);
        } catch (const Error& error) {
            log.line(error.message());
        }
    };
    if (!runsTheLink(arguments)) {
        giveBack();  // a --version or --once shows nothing of how the version runs
        lock.reset();
        return becomeTheLink(log, program, arguments);
    }

    const QString version = programVersionOf(program);
    const QString dataFolder = dataFolderOfArguments(arguments, installationFolder);
    // The signals are blocked before the link is started, so that a stop request is queued for
    // sigtimedwait instead of ending this process.
    const sigset_t stops = stopRequestSignals();
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    QString why;
    std::optional<DetachedProgram> started = DetachedProgram::start(program, arguments, QString(), &why);
    bool stopRequested = false;
    // waits, passing every stop request on to the link
    const auto pause = [&](std::chrono::milliseconds time) {
        // Splits the milliseconds into seconds and nanoseconds: 1500 ms gives 1 s and 500000000
        // ns.
        const timespec wait{static_cast<time_t>(time.count() / 1000),
                            static_cast<long>((time.count() % 1000) * 1000000)};
        siginfo_t info{};
        // sigtimedwait returns the signal number, or -1 when the time runs out.
        const int signal = ::sigtimedwait(&stops, &info, &wait);
        // A request that comes while no link runs is taken from the queue and dropped.
        if (signal > 0 && started) {
            stopRequested = true;
            ::kill(started->pid(), signal);
        }
    };
    // Ended is the default so that a link that could not be started goes the rollback way.
    WatchResult result = WatchResult::Ended;
    if (!started) {
        log.line(QStringLiteral("Versie %1 kan niet gestart worden: %2").arg(version, why));
    } else {
        log.line(QStringLiteral("Versie %1 gestart (proces %2); ze krijgt haar kans")
                     .arg(version)
                     .arg(started->pid()));
        // watchVersion does all its waiting through pause, so stop requests are passed on during
        // the watch as well.
        result = watchVersion(*started, dataFolder, timings.watch, pause);
    }
    if (result == WatchResult::Holds) {
        try {
            removeUpdateMarker(*installation);
            log.line(QStringLiteral("Versie %1 draait en houdt de map %2 vast; de update is bevestigd")
                         .arg(version, dataFolder));
        } catch (const Error& error) {
            log.line(error.message());  // the version runs; it confirms the update itself
        }
        // Once the update is confirmed the lock is released, and this process only waits for the
        // link, forwarding signals once a second.
        lock.reset();
        while (!started->ended()) {
            pause(std::chrono::milliseconds(1000));
        }
        return started->exitCode();
    }
    // 127 when no link was started, as becomeTheLink gives.
    const int exitCode = started ? started->exitCode() : 127;
    if (result == WatchResult::Ended) {
        log.line(QStringLiteral("Versie %1 is gestopt met exit code %2").arg(version).arg(exitCode));
    } else {
        log.line(
            QStringLiteral("Versie %1 houdt de map %2 niet vast; ze is gestopt").arg(version, dataFolder));
    }
    // Only a deliberate stop that ended the link gives the chance back; a link that did not hold
    // its folder is rolled back even after a stop request.
    if (stopRequested && result == WatchResult::Ended) {
        // stopped on purpose: that says nothing of the version, which gets its chance again
        giveBack();
        return exitCode;
    }
    if (!rollBackUpdate(log, *installation, *marker)) {
        // A rollback that failed never reports success: an exit code of 0 becomes 1.
        return exitCode == 0 ? 1 : exitCode;
    }
    // The version is read again, so the log names the version that was put back.
    log.line(QStringLiteral("Versie %1 is teruggezet en start nu").arg(programVersionOf(program)));
    lock.reset();
    return becomeTheLink(log, program, arguments);
}

}  // namespace vk
