/*
 * Turns SIGINT, SIGTERM and SIGHUP into bytes on a non-blocking pipe, which StopSignals'
 * QSocketNotifier reads in the event loop to emit stopRequested. A flag answers requested() at any
 * moment. The first signal also arms an alarm, and if noteProgress does not rearm it in time, the
 * alarm handler ends the process.
 */
#include "process/StopSignals.h"

#include "platform/Errors.h"
#include "platform/NotifySocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace vk {

const char kStopTimeoutMessage[] =
    "Stopverzoek niet binnen 10 seconden uitgevoerd: de koppeling wacht op de database of op een "
    "bestand; het programma stopt nu (code 5) zonder de instellingen te bewaren. Het document in "
    "behandeling wordt bij de volgende start hersteld.\n";
// The message spells out the grace period and the exit code, so this assertion stops the build if
// either constant changes without the text.
static_assert(kStopGraceSeconds == 10 && kStopTimeoutExitCode == 5, "the line names the period and the code");

namespace {

int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t stopSignalArrived = 0;
// A socket to the service manager, connected in advance, when the link runs as a service: the
// stop that cannot wait any longer still tells it that the link is stopping.
int serviceSocket = -1;

// Only async-signal-safe calls below: write, send, alarm, _exit.
void onGraceOver(int) {
    [[maybe_unused]] const auto written =
        ::write(STDERR_FILENO, kStopTimeoutMessage, sizeof kStopTimeoutMessage - 1);
    if (serviceSocket >= 0) {
        static const char stopping[] = "STOPPING=1";
        [[maybe_unused]] const auto sent = ::send(serviceSocket, stopping, sizeof stopping - 1, MSG_NOSIGNAL);
    }
    ::_exit(kStopTimeoutExitCode);
}

void onStopSignal(int) {
    const int savedErrno = errno;
    // Only the first signal arms the alarm, so a repeated signal does not push the deadline back;
    // only noteProgress renews it.
    if (stopSignalArrived == 0) {
        stopSignalArrived = 1;
        ::alarm(kStopGraceSeconds);
    }
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void setHandler(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    if (::sigaction(signal, &action, nullptr) != 0) {
        throw Error(QStringLiteral("Signaalafhandeling niet in te stellen: %1").arg(systemErrorText(errno)));
    }
}

}  // namespace

void installStopSignalHandlers() {
    if (signalPipe[0] >= 0) {
        return;
    }
    // Not inherited by programs the link starts; a full pipe never blocks a handler.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error(QStringLiteral("Signaalafhandeling niet in te stellen: %1").arg(systemErrorText(errno)));
    }
    serviceSocket = connectedNotifySocket();
    // The alarm handler is set before the stop handlers, so the alarm that a stop handler arms
    // never meets SIGALRM's default action, which ends the process without the line or the service
    // notice.
    setHandler(SIGALRM, onGraceOver, 0);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // SA_RESTART makes system calls that the signal interrupts resume instead of failing with
        // EINTR.
        setHandler(signal, onStopSignal, SA_RESTART);
    }
}

bool StopSignals::requested() {
    return stopSignalArrived != 0;
}

void StopSignals::noteProgress() {
    if (stopSignalArrived != 0) {
        ::alarm(kStopGraceSeconds);
    }
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    installStopSignalHandlers();
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[64];
        // Drains every byte, so several signals give one stopRequested per wake-up; because the
        // pipe is non-blocking, read returns once it is empty instead of waiting.
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        Q_EMIT stopRequested();
    });
}

}  // namespace vk
