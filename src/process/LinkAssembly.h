#pragma once

#include "monitor/LinkMonitor.h"
#include "platform/Clock.h"
#include "platform/KeptLog.h"
#include "platform/WindowPorts.h"
#include "process/ConsolePorts.h"
#include "process/PollingTimer.h"
#include "settings/Settings.h"
#include "w2w/OrderImport.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vk {

// The link put together: the same parts in the same order for the window and for the window-less
// run. What differs between the two is what a run brings: its settings, where the log and the
// packet are shown, its error handler and pump, and what a tick of the timer does. Both runs go
// through the same start, each step once the run is ready for it:
//   1. the assembly is made (the log, the import with its database and journal, the timer);
//   2. watch(): the monitor, once the run knows its version;
//   3. prepareExchangeFolders(), then removeLeftoversOfEarlierRuns(): the folders are there, and
//      what killed runs left in them is gone;
//   4. monitor().start(): from here on the state is looked at, written and answered;
//   5. timer.arm() (or one cycle): documents are taken.
class LinkAssembly {
public:
    struct Ports {
        QString programFolder;  // with a trailing separator
        Settings& settings;
        LogView& view;  // where the log's lines are shown; the assembly keeps them in the day's file too
        PacketView& packet;
        GeneralErrorHandler* errors;  // none: an error's text is written to the log (the window-less run)
        MessagePump& pump;
        const Clock& clock;
    };

    LinkAssembly(Ports ports, std::function<void()> onTick);
    LinkAssembly(const LinkAssembly&) = delete;
    LinkAssembly& operator=(const LinkAssembly&) = delete;

    KeptLog log;  // the view's lines, also in the day's file

private:
    std::optional<LogReplacingErrorHandler> logErrors_;  // when the run brings no error handler

public:
    w2w::OrderImport link;
    PollingTimer timer;

    // The monitor, watching whether the cycles run (automatic) with the timer's interval.
    void watch(const QString& version, std::function<bool()> automatic);
    LinkMonitor& monitor() { return *monitor_; }

    void prepareExchangeFolders();
    // what writes of earlier, killed runs left (older than runStart)
    void removeLeftoversOfEarlierRuns(const QDateTime& runStart);

    // A line of the link's own, stamped with the time.
    void say(const QString& text);

private:
    Ports ports_;
    std::unique_ptr<LinkMonitor> monitor_;
};

}  // namespace vk
