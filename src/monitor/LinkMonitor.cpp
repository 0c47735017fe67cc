/*
 * Turns the link's findings into a state that is shown, published on the live socket and written
 * to the status file. The constructor only sets up the timer. start() creates the live server,
 * looks once and starts the timer, and cycleEnded() passes a finished cycle to the keeper before
 * it looks. Each look may start a database probe, evaluates the keeper into state_ and its line,
 * publishes, writes when due, and hands the state and any notice to the callbacks. A probe's
 * answer returns through probeAnswered, which acts only when the link has not tried to connect
 * again since the probe started.
 */
#include "monitor/LinkMonitor.h"

#include "platform/Errors.h"
#include "w2w/LinkStateText.h"

#include <QCoreApplication>

namespace vk {

// keeper_ starts from the clock's time at construction, and probe_ uses the planning database's
// default wait limit.
LinkMonitor::LinkMonitor(w2w::OrderImport& link, Environment environment)
    : link_(link),
      env_(std::move(environment)),
      keeper_(env_.clock.now()),
      probe_(PlanningDatabase::kDefaultWaitLimit) {
    timer_.setInterval(kLookEvery);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { look(); });
}

void LinkMonitor::start() {
    // A server that cannot listen is still kept; its publish() then does nothing, and the reason
    // is said once here.
    live_ = std::make_unique<LiveStatusServer>(env_.dataFolder);
    if (!live_->listening() && env_.say) {
        env_.say(
            QStringLiteral("De koppeling kan --status niet zelf beantwoorden (%1); --status leest dan het "
                           "statusbestand")
                .arg(live_->problem()));
    }
    // One look at once, so the first state does not wait kLookEvery (5 s) for the timer.
    look();
    timer_.start();
}

void LinkMonitor::cycleEnded() {
    const QDateTime now = env_.clock.now();
    keeper_.cycleEnded(link_.findings(), link_.engine.counts(), now);
    // Clearing the signature forces the look that follows to write, even when the condition did
    // not change.
    writtenSignature_.clear();  // written after every cycle
    look();
}

void LinkMonitor::look() {
    const QDateTime now = env_.clock.now();
    probeIfDue(now);
    state_ = keeper_.evaluate(now, env_.automatisch(), env_.interval(), link_.engine.cycleRunning());
    line_ = w2w::stateLine(state_, now);
    const StatusFile status = StatusFile::of(state_, now);
    if (live_) {
        live_->publish(stamped(status).toJson());
    }
    // The file is written when the signature changed, when it was never written, or when the last
    // write is 60 s old. Example: unchanged state written at 12:00:00 is skipped at 12:00:55 and
    // written at 12:01:00. writtenAt_ moves only on success, so a failing write is tried again at
    // every look.
    if (signature() != writtenSignature_ || !writtenAt_ ||
        writtenAt_->secsTo(now) >= kRewriteAtLeastEvery.count()) {
        write(status, now);
    }
    if (shown) {
        shown(state_, line_);
    }
    // notices_.look runs on every look even without a notice callback, so its record of what was
    // announced stays current.
    if (const std::optional<AttentionNotice> told = notices_.look(state_, now); told && notice) {
        notice(*told);
    }
}

// What a reader of the file should learn of at once: the condition and its causes, not the age
// of things.
QString LinkMonitor::signature() const {
    // Times and ages are left out, so a state that only grows older keeps its signature and is
    // rewritten only by the 60 s rule.
    QString s = w2w::conditionWord(state_.condition) + u'|' + QString::number(int(state_.standstill));
    for (const w2w::ActiveHold& hold : state_.holds) {
        s += u'|' + QString::number(int(hold.found.hold)) + u':' + QString::number(hold.found.documents) +
             u':' + QString::number(hold.found.refused);
    }
    return s + u'|' + QString::number(state_.refusedFiles);
}

void LinkMonitor::probeIfDue(const QDateTime& now) {
    PlanningDatabase& ado = link_.ado;
    // A change in the link's own connect count means the link tried by itself, and the interval is
    // counted again from that moment.
    if (ado.connectAttempts() != attemptsSeen_) {
        attemptsSeen_ = ado.connectAttempts();
        lastTry_ = now;
    }
    // A probe starts only when all of these hold: the last connect failed, the database is not
    // open, no login was refused since the current count, no cycle runs, cycles are on, no probe
    // runs, and an interval has passed. Example: with a 30000 ms interval and a last try at
    // 10:00:00, a look at 10:00:20 returns, and one at 10:00:30 may probe.
    if (!ado.connectFailure() || ado.isOpen() || ado.loginRefused() || loginRefusedAt_ == attemptsSeen_ ||
        link_.engine.cycleRunning() || !env_.automatisch() || probe_.running() ||
        lastTry_.msecsTo(now) < env_.interval().count()) {
        return;
    }
    ConnectionTarget target;
    try {
        target = ado.ADOBeforeConnect();
    } catch (const std::exception&) {
        return;  // the settings name nothing that can be reached; the link's own try says why
    }
    // Setting lastTry_ here makes the next probe wait another full interval.
    lastTry_ = now;
    ++probesStarted_;
    // The count is captured so that probeAnswered can see whether the link tried again while the
    // probe ran.
    const int attempts = attemptsSeen_;
    probe_.start(target,
                 [this, attempts](const DatabaseProbe::Result& result) { probeAnswered(result, attempts); });
}

void LinkMonitor::probeAnswered(const DatabaseProbe::Result& result, int attempts) {
    PlanningDatabase& ado = link_.ado;
    if (ado.connectAttempts() != attempts || !ado.connectFailure()) {
        return;  // the link tried by itself since: its own outcome holds
    }
    switch (result.outcome) {
        case DatabaseProbe::Outcome::Reached:
            // The failure is forgotten and the cause ended, then a look follows at once, so the
            // shown state and the file lose the cause without waiting for the timer.
            ado.forgetConnectFailure();
            keeper_.causeEnded(w2w::Hold::DatabaseUnreachable);
            if (env_.say) {
                env_.say(QStringLiteral("De planningdatabase is weer bereikbaar"));
            }
            look();
            break;
        case DatabaseProbe::Outcome::LoginRefused:
            // Recording the count stops probeIfDue from probing again until the link's own connect
            // count moves on.
            loginRefusedAt_ = attempts;
            if (env_.say) {
                env_.say(QStringLiteral(
                             "De planningdatabase weigert de aanmelding: %1; de koppeling probeert het pas "
                             "weer bij het volgende document")
                             .arg(result.failure));
            }
            break;
        case DatabaseProbe::Outcome::Unreachable:
            // Nothing changes; the next probe waits a further interval from its start.
            break;
    }
}

// The timer stops first, so no later look overwrites the stopped file. The file keeps the last
// state's counts, but condition, since, causes and lines are replaced, and it is written whatever
// its signature.
void LinkMonitor::stopped() {
    timer_.stop();
    const QDateTime now = env_.clock.now();
    StatusFile status = StatusFile::of(state_, now);
    status.condition = QStringLiteral("gestopt");
    status.since = now;
    status.causes.clear();
    status.lines = QStringList{QStringLiteral("Gestopt sinds %1").arg(w2w::momentText(now, now)),
                               QStringLiteral("Daarvoor: ") + line_};
    if (live_) {
        live_->publish(stamped(status).toJson());
    }
    write(status, now);
}

StatusFile LinkMonitor::stamped(StatusFile status) const {
    status.version = env_.version;
    status.processId = QCoreApplication::applicationPid();
    status.folder = env_.dataFolder;
    // Milliseconds are truncated to whole seconds: 4500 ms gives 4.
    status.intervalSeconds = static_cast<int>(env_.interval().count() / 1000);
    return status;
}

void LinkMonitor::write(const StatusFile& status, const QDateTime& now) {
    try {
        writeStatusFile(env_.dataFolder, stamped(status));
        writtenSignature_ = signature();
        writtenAt_ = now;
        // std::exchange returns the old flag while setting the new one, so recovery is said only
        // after a failure was said.
        if (std::exchange(writeFailureSaid_, false) && env_.say) {
            env_.say(QStringLiteral("Het statusbestand kan weer geschreven worden"));
        }
    } catch (const std::exception& error) {
        // tried again at the next look; said once until it works again
        if (!std::exchange(writeFailureSaid_, true) && env_.say) {
            env_.say(
                QStringLiteral("Het statusbestand kan niet geschreven worden: %1").arg(errorMessage(error)));
        }
    }
}

}  // namespace vk
