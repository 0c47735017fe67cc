/*
 * Keeps the link's state current and published: each look asks the keeper for the state, turns it
 * into one line, writes the status file when needed and passes the state to the shown and notice
 * callbacks when they are set. start looks at once and then on a timer. cycleEnded hands each
 * finished cycle's findings and counts to the keeper before looking. stopped halts the timer and
 * writes a last "gestopt" status. A status file that cannot be written is reported once, and once
 * more when writing works again.
 */
#include "shell/LinkMonitor.h"

#include "platform/Errors.h"
#include "w2w/LinkStateText.h"

#include <QCoreApplication>

namespace vk {

// keeper_ reads the clock through env_ after the move, so env_ must be initialized first.
LinkMonitor::LinkMonitor(w2w::OrderImport& link, Environment environment)
    : link_(link), env_(std::move(environment)), keeper_(env_.clock.now()) {
    timer_.setInterval(kLookEvery);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { look(); });
}

void LinkMonitor::start() {
    // Looks once before the timer starts, so the first state shows at once rather than after one
    // kLookEvery.
    look();
    timer_.start();
}

void LinkMonitor::cycleEnded() {
    const QDateTime now = env_.clock.now();
    keeper_.cycleEnded(link_.findings(), link_.engine.counts(), now);
    // signature() always contains '|', so an empty string never matches it and the next look
    // writes.
    writtenSignature_.clear();  // written after every cycle
    look();
}

void LinkMonitor::look() {
    const QDateTime now = env_.clock.now();
    state_ = keeper_.evaluate(now, env_.automatisch(), env_.interval(), link_.engine.cycleRunning());
    line_ = w2w::stateLine(state_, now);
    // Writes on a new condition or causes, on the first look, or when the last write is at least
    // kRewriteAtLeastEvery old; ages alone never trigger a write.
    if (signature() != writtenSignature_ || !writtenAt_ ||
        writtenAt_->secsTo(now) >= kRewriteAtLeastEvery.count()) {
        write(now);
    }
    if (shown) {
        shown(state_, line_);
    }
    if (const std::optional<AttentionNotice> told = notices_.look(state_, now); told && notice) {
        notice(*told);
    }
}

// What a reader of the file should learn of at once: the condition and its causes, not the age
// of things.
QString LinkMonitor::signature() const {
    // For example "<condition word>|0|2:3:1|5": standstill as a number, one
    // "hold:documents:refused" per hold, then the refused files.
    QString s = w2w::conditionWord(state_.condition) + u'|' + QString::number(int(state_.standstill));
    for (const w2w::ActiveHold& hold : state_.holds) {
        s += u'|' + QString::number(int(hold.found.hold)) + u':' + QString::number(hold.found.documents) +
             u':' + QString::number(hold.found.refused);
    }
    return s + u'|' + QString::number(state_.refusedFiles);
}

void LinkMonitor::stopped() {
    // Stops the timer first, so no later look overwrites the stopped status.
    timer_.stop();
    const QDateTime now = env_.clock.now();
    StatusFile status = StatusFile::of(state_, now);
    status.condition = QStringLiteral("gestopt");
    status.since = now;
    status.causes.clear();
    status.lines = QStringList{QStringLiteral("Gestopt sinds %1").arg(w2w::momentText(now, now)),
                               QStringLiteral("Daarvoor: ") + line_};
    write(status, now);
}

void LinkMonitor::write(const QDateTime& now) {
    write(StatusFile::of(state_, now), now);
}

void LinkMonitor::write(const StatusFile& state, const QDateTime& now) {
    StatusFile status = state;
    status.version = env_.version;
    status.processId = QCoreApplication::applicationPid();
    status.folder = env_.dataFolder;
    // The interval is in milliseconds, cut to whole seconds: 90500 ms gives 90.
    status.intervalSeconds = static_cast<int>(env_.interval().count() / 1000);
    try {
        writeStatusFile(env_.dataFolder, status);
        // Recorded only on success, so after a failure the signatures differ and the next look
        // tries again.
        writtenSignature_ = signature();
        writtenAt_ = now;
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
