/*
 * Puts together the same import, log, timer and monitor for both kinds of run, and runs the
 * startup steps that need the program folder, settings and clock.
 */
#include "process/LinkAssembly.h"

#include "process/ExchangeFolders.h"
#include "w2w/Leftovers.h"

#include <utility>

namespace vk {

// Members are built in declaration order: log first, then logErrors_ (which writes to log) only
// when the run brings no handler, then link with whichever handler applies; ports is moved into
// ports_ last, after the others have read it.
LinkAssembly::LinkAssembly(Ports ports, std::function<void()> onTick)
    : log(ports.view, ports.programFolder, ports.clock),
      logErrors_(ports.errors == nullptr ? std::make_optional<LogReplacingErrorHandler>(log) : std::nullopt),
      link({ports.settings, ports.packet, log, ports.errors != nullptr ? *ports.errors : *logErrors_,
            ports.pump, ports.clock},
           ports.programFolder),
      timer(ports.settings, log, std::move(onTick)),
      ports_(std::move(ports)) {}

void LinkAssembly::watch(const QString& version, std::function<bool()> automatic) {
    // The callbacks capture this, so the monitor reads the timer and logs through say; monitor_ is
    // declared last and so is destroyed first, before the timer. A second call replaces the
    // monitor.
    monitor_ = std::make_unique<LinkMonitor>(
        link, LinkMonitor::Environment{ports_.programFolder, version, ports_.clock, std::move(automatic),
                                       [this] { return timer.cycleInterval(); },
                                       [this](const QString& line) { say(line); }});
}

void LinkAssembly::prepareExchangeFolders() {
    vk::prepareExchangeFolders(ports_.programFolder, ports_.settings);
}

void LinkAssembly::removeLeftoversOfEarlierRuns(const QDateTime& runStart) {
    w2w::Leftovers::removeTemporaryFilesOfEarlierRuns(ports_.programFolder, ports_.settings, runStart);
}

// Goes through KeptLog, so the stamped line reaches both the view and the day's file.
void LinkAssembly::say(const QString& text) {
    log.appendLine(stampedLogLine(ports_.clock, text));
}

}  // namespace vk
