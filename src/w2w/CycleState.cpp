#include "w2w/CycleState.h"

#include "platform/FileReplace.h"

#include "platform/FileNames.h"
#include "platform/Paths.h"

#include <QFileInfo>

#include <unistd.h>

namespace vk::w2w {

CycleState::CycleState(ImportPorts ports_, DocumentJournal* journal_, const CycleSeams& seams_)
    : ports(ports_),
      journal(journal_),
      seams(seams_),
      claimedNames(journal_ != nullptr ? journal_->path() : QString()) {}

QString CycleState::inboundPath(const QString& name) const {
    return joinPath(inbound, name);
}

QString CycleState::timestamp() const {
    return logTimestamp(ports.clock.now());
}

void CycleState::logError(const QString& message) {
    logLine(stampedLogLine(ports.clock, QStringLiteral("W2W XML: ") + message));
}

void CycleState::logLine(const QString& line) {
    ports.log.appendLine(readableFileName(line));
}

void CycleState::reachedPoint(CyclePoint point) {
    if (seams.faultPoint) {
        seams.faultPoint(point);
    }
}

bool CycleState::pumpAndAskStop() {
    ports.pump.processPendingMessages();
    return ports.pump.stopRequested();
}

// The done-mark is durable before the taken file goes: a power cut must not leave the record open
// without its file, which would read as a file another program took.
void CycleState::dropRecord() {
    if (const std::optional<JournalRecord>& record = document.record) {
        // a backup copy written for it is durable before its record goes (no answer flushed it)
        if (!backupFolder.isEmpty()) {
            flushFileSystemsOf({backupFolder});
        }
        journal->markDone(record->id);
        journal->flush();
        releaseClaim(record->claimedPath);
        // the journal may be emptied now: the removal is durable before the record can go, or a
        // taken file would be left that no record explains
        if (!record->claimedPath.isEmpty()) {
            flushFolder(inbound);
        }
        journal->tidy();
        document.letGoOfRecord();
    }
}

void CycleState::releaseClaim(const QString& claimedPath) {
    if (!claimedPath.isEmpty()) {
        ::unlink(encodeFileName(claimedPath).constData());
        claims.remove(QFileInfo(claimedPath).fileName());
    }
}

}  // namespace vk::w2w
