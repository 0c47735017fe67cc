#include "process/HeadlessRun.h"

#include "platform/KeptLog.h"

#include "monitor/LinkMonitor.h"
#include "platform/Clock.h"
#include "platform/ServiceNotify.h"
#include "process/ConsolePorts.h"
#include "process/LinkAssembly.h"
#include "process/LinkFault.h"
#include "process/PollingTimer.h"
#include "process/ProgramFolderLock.h"
#include "process/ProgramVersion.h"
#include "process/QtMessageRouting.h"
#include "process/StopSignals.h"
#include "process/UpdateConfirmation.h"
#include "settings/Settings.h"
#include "settings/SettingsStorage.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace vk {

namespace {

// What the service manager hears of the run's progress: a keep-alive, and the liveness line (the
// last cycle, the counts) whenever it changed. Everything is sent from the thread that runs the
// cycles, from the cycle itself or from the event loop between cycles: a cycle stuck in a call
// that does not return sends nothing, and the watchdog takes it for what it is.
class ServiceReport {
public:
    explicit ServiceReport(ServiceNotify& notify) : notify_(notify) {}
    void attach(const LinkMonitor& monitor) { monitor_ = &monitor; }

    // the link's state in one line
    QString status() const { return monitor_ != nullptr ? monitor_->line() : QString(); }
    void alive() {
        notify_.keepAlive();
        notify_.status(status());
    }

private:
    ServiceNotify& notify_;
    const LinkMonitor* monitor_ = nullptr;
};

// The engine lets the event loop run once for every document it takes; the window-less run also
// says then that it makes progress. A long cycle over many documents thus never looks hung, and
// the longest silence within a cycle is the handling of one document.
class ProgressReportingPump final : public MessagePump {
public:
    explicit ProgressReportingPump(ServiceReport& report) : report_(report) {}
    void processPendingMessages() override {
        report_.alive();
        events_.processPendingMessages();
    }
    bool stopRequested() const override { return events_.stopRequested(); }

private:
    ServiceReport& report_;
    EventLoopPump events_;
};

}  // namespace

int keepAliveIntervalMs(int pollingMs, std::optional<std::chrono::microseconds> watchdog) {
    int ms = pollingMs > 0 ? pollingMs : PollingTimer::kIntervalForZeroMs;
    if (watchdog) {
        const long long half = std::max<long long>(1, watchdog->count() / 2000);
        ms = static_cast<int>(
            std::min<long long>(ms, std::min<long long>(half, std::numeric_limits<int>::max())));
    }
    return ms;
}

int runHeadless(const CommandLine& cl) {
    const QDateTime runStart = QDateTime::currentDateTime();
    const QString folder = programFolder(cl);
    std::optional<ProgramFolderLock> folderLock;
    if (const std::optional<int> exitCode = claimProgramFolder(folder, folderLock)) {
        return *exitCode;
    }

    SystemClock clock;
    SettingsStorage storage(folder + SettingsStorage::kFileName.toString(), clock);
    const std::optional<QString> loadProblem = storage.LoadSettingsFile();
    MemorySettings settings;
    storage.RestoreSettings(settings);

    ConsoleLog console;
    KeptPacket packet;
    ServiceNotify service;
    ServiceReport report(service);
    ProgressReportingPump pump(report);
    w2w::ImportEngine* engine = nullptr;
    LinkMonitor* monitor = nullptr;
    LinkAssembly assembly({folder, settings, console, packet, nullptr, pump, clock}, [&] {
        // a tick handled while a cycle pumps messages does nothing: cycles never nest
        if (engine->cycleRunning()) {
            return;
        }
        engine->CheckXMLfiles();
        monitor->cycleEnded();
        report.alive();
    });
    KeptLog& log = assembly.log;
    const QtMessageRouting::LogAttachment qtMessagesInTheLog(log);
    for (const std::optional<QString>& problem : {folderLock->unavailable(), loadProblem}) {
        if (problem) {
            assembly.say(*problem);
        }
    }
    engine = &assembly.link.engine;
    engine->faultPoint = faultPointFromEnvironment();

    const QString recordedVersion = InternalFileVersion(QCoreApplication::applicationFilePath());
    assembly.watch(recordedVersion.isEmpty() ? QStringLiteral(VK_VERSION) : recordedVersion,
                   [&] { return cl.once || settings.checked(Setting::Automatisch); });
    monitor = &assembly.monitor();
    report.attach(*monitor);

    assembly.prepareExchangeFolders();
    assembly.removeLeftoversOfEarlierRuns(runStart);
    // The folder is this run's and its exchange folders are there: a partner may drop documents.
    monitor->start();
    service.ready(report.status());
    // from here on the service manager hears every change of the state
    monitor->shown = [&](const w2w::LinkState&, const QString& line) { service.status(line); };

    // Every run that ends in order leaves its settings in the file.
    const auto endRun = [&] {
        service.stopping();
        monitor->stopped();
        if (const std::optional<QString> problem = storage.endRun(settings)) {
            std::fprintf(stderr, "Instellingen niet bewaard: %s\n", qPrintable(*problem));
        }
    };

    // A stop requested before the loop (or the one cycle) starts is honoured at this point; one
    // that arrives later is read by the loop.
    StopSignals stopSignals;
    if (cl.once) {
        if (!StopSignals::requested()) {
            engine->CheckXMLfiles();
            monitor->cycleEnded();
            report.alive();
        }
        endRun();
        return 0;
    }

    PollingTimer& timer = assembly.timer;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &QCoreApplication::quit);
    timer.arm();
    const UpdateConfirmation confirmation(QCoreApplication::applicationFilePath(),
                                          [&](const QString& text) { assembly.say(text); });
    // The keep-alive ticks in the event loop of the cycles: while a cycle blocks, it does not.
    QTimer keepAlive;
    if (service.active()) {
        keepAlive.setInterval(keepAliveIntervalMs(timer.intervalMs(), service.watchdogPeriod()));
        QObject::connect(&keepAlive, &QTimer::timeout, [&] { report.alive(); });
        keepAlive.start();
    }
    if (!StopSignals::requested()) {
        QCoreApplication::exec();
    }
    endRun();
    return 0;
}

}  // namespace vk
