#pragma once

#include "monitor/AttentionNotices.h"
#include "monitor/LiveStatus.h"
#include "monitor/StatusFile.h"
#include "planning/DatabaseProbe.h"
#include "platform/Clock.h"
#include "w2w/LinkState.h"
#include "w2w/OrderImport.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vk {

// Watches the link's state for the person who runs it, with or without the window: computed after
// every cycle and looked at again every few seconds between cycles (the cycles switched off, or
// missing), written to the data folder's status file, and handed to whatever shows it (the window's
// bottom line and tray icon, the service's status) together with the notices that a person should
// see. Everything runs on the thread of the cycles.
class LinkMonitor final : public QObject {
public:
    struct Environment {
        QString dataFolder;  // with a trailing separator
        QString version;
        const Clock& clock;
        std::function<bool()> automatisch;                    // the cycles are switched on
        std::function<std::chrono::milliseconds()> interval;  // as the polling timer runs
        std::function<void(const QString&)> say;              // a line of the link's log
    };

    LinkMonitor(w2w::OrderImport& link, Environment environment);

    // How often the state is looked at between cycles, and the longest the status file goes
    // without being written while the link runs.
    static constexpr std::chrono::milliseconds kLookEvery{5000};
    static constexpr std::chrono::seconds kRewriteAtLeastEvery{60};

    // The first look (the start), and the looks between cycles from here on; from here on the
    // link answers --status itself (see LiveStatus).
    void start();
    // A cycle ended: its findings are taken, and the state shown and written.
    void cycleEnded();
    // Looks at the state now; shows it, and writes the file when it changed or is due.
    void look();
    // The run ends in order: the file says "gestopt" from now on, with the last state beside it;
    // no look follows.
    void stopped();

    // While the planning database cannot be reached, it is probed between cycles (off this
    // thread, at most once an interval after the link's own last try), so that the cause ends
    // when the database is back, with or without documents. Never after a refused login: the
    // same settings cannot succeed, and repeated tries can lock the account.
    bool probing() const { return probe_.running(); }
    int probesStarted() const { return probesStarted_; }

    const w2w::LinkState& state() const { return state_; }
    // The state in one line, as the window and the service show it.
    const QString& line() const { return line_; }

    // Called after every look with the state and its line.
    std::function<void(const w2w::LinkState&, const QString& line)> shown;
    // Called when a person should be told (see AttentionNotices).
    std::function<void(const AttentionNotice&)> notice;

private:
    void write(const StatusFile& status, const QDateTime& now);
    // The file's content with the run's own facts (version, process, folder, interval).
    StatusFile stamped(StatusFile status) const;
    QString signature() const;
    void probeIfDue(const QDateTime& now);
    void probeAnswered(const DatabaseProbe::Result& result, int attempts);

    w2w::OrderImport& link_;
    Environment env_;
    w2w::LinkStateKeeper keeper_;
    AttentionNotices notices_;
    w2w::LinkState state_;
    QString line_;
    QString writtenSignature_;
    std::optional<QDateTime> writtenAt_;
    bool writeFailureSaid_ = false;
    QTimer timer_;
    std::unique_ptr<LiveStatusServer> live_;
    DatabaseProbe probe_;
    int probesStarted_ = 0;
    int attemptsSeen_ = -1;    // the link's own connect tries when last looked at
    QDateTime lastTry_;        // the link's own last try, or the last probe
    int loginRefusedAt_ = -1;  // a probe's login was refused after this many own tries
};

}  // namespace vk
