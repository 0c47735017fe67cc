#include "w2w/Answers.h"

#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"
#include "w2w/Acknowledgement.h"
#include "w2w/DocumentOutcome.h"
#include "w2w/W2WFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <utility>

#include <unistd.h>

namespace vk::w2w {

void Answers::write(const QString& kind, const QString& entryName) {
    CycleState& c = cycle_;
    // A file that could not be loaded is refused without an order number: the packet text then
    // still belongs to an earlier document, whose number must not be refused in its place.
    const QString id = c.document.packetIsCurrent ? GetTagValue(u"<id>", c.document.packetText) : QString();
    // An empty setting names no folder (not the root of the file system).
    if (c.outbound.isEmpty()) {
        throw FileError(QStringLiteral("Er is geen map voor uitgaande bestanden ingesteld; het antwoord op "
                                       "\"%1\" kan niet geschreven worden")
                            .arg(entryName));
    }
    if (!c.document.record) {
        // nothing recorded: the answer goes in place at once, whole
        writeAcknowledgementFile(c.ackLines, c.outbound, entryName, kind, id);
        c.reachedPoint(CyclePoint::AfterAcknowledgement);
        return;
    }
    if (kind == kRefused && !c.document.record->refused) {
        // once refused, always refused: a later look must not handle the document again
        c.journal->markRefused(*c.document.record);
    }
    const QString temporary = writeAcknowledgementTemporary(c.ackLines, c.outbound, entryName, kind, id);
    c.reachedPoint(CyclePoint::AnswerWritten);
    written_.push_back({*c.document.record, temporary, acknowledgementPath(c.outbound, entryName), kind});
    c.document.letGoOfRecord();
}

void Answers::placed(const JournalRecord& record) {
    placed_.push_back({record.id, record.claimedPath});
}

// The record says that the answer's temporary file was about to be renamed into place, and the
// file was durable before the note: a temporary file left means the rename did not happen (or did
// not outlast a power cut), and it happens now; none left means the answer is in place (the partner
// may have taken it already), and nothing is written. An earlier version noted files it had not
// flushed: after a restart of the machine such an answer is written again.
DocumentOutcome Answers::finishNoted(const JournalRecord& record) {
    const AnswerNote& note = *record.answer;
    const bool sameBoot = !cycle_.seams.bootId.isEmpty() && note.bootId == cycle_.seams.bootId;
    if (!note.fileDurable && !sameBoot) {
        try {
            write(note.kind, record.entryName);
        } catch (const FileError& error) {
            return waitForSpace(record, error);
        }
        return DocumentOutcome::handled();
    }
    if (fileExists(note.temporaryPath)) {
        // the note of a stopped run may not have reached the disk: it does before the answer shows
        if (!cycle_.journal->flush() || !renameIntoPlace(note.temporaryPath, note.finalPath)) {
            return waitForSpace(record, FileError(QStringLiteral("Cannot create file \"%1\". %2")
                                                      .arg(note.finalPath, systemErrorText(errno))));
        }
    }
    cycle_.ackLines = acknowledgementLines(note.kind, GetTagValue(u"<id>", cycle_.document.packetText));
    placed(record);
    cycle_.document.letGoOfRecord();
    return DocumentOutcome::handled();
}

void Answers::sayUnwritable(const JournalRecord& record, const QString& message) {
    waiting_ << record.entryName;
    if (!unwritableReported_.contains(record.id)) {
        unwritableReported_.insert(record.id);
        cycle_.logError(
            QStringLiteral("Het antwoord op \"%1\" kan nog niet geschreven worden; het volgt zodra "
                           "dat kan: %2")
                .arg(cycle_.inboundPath(record.entryName), message));
    }
}

DocumentOutcome Answers::waitForSpace(const JournalRecord& record, const std::exception& error) {
    sayUnwritable(record, errorMessage(error));
    waiting_.removeLast();  // the engine notes it by the outcome
    cycle_.document.letGoOfRecord();
    return DocumentOutcome::waiting(Hold::AnswerSpace);
}

bool Answers::flushExchangeFolders() const {
    QStringList folders{cycle_.outbound, cycle_.inbound};
    if (!cycle_.backupFolder.isEmpty()) {
        folders << cycle_.backupFolder;  // the copies are durable before their records are done
    }
    return flushFileSystemsOf(folders);
}

// Steps 2 to 4 for the answers written so far. What fails on the way leaves the records open: a
// temporary file not yet noted is removed (a later cycle writes the answer anew), a noted one stays
// for a later cycle to rename.
void Answers::putInPlace() {
    if (written_.empty()) {
        return;
    }
    std::vector<Written> slice = std::exchange(written_, {});
    const auto removeTemporary = [](const Written& w) {
        ::unlink(encodeFileName(w.temporaryPath).constData());
    };
    if (!flushExchangeFolders()) {
        std::for_each(slice.begin(), slice.end(), removeTemporary);
        return;
    }
    std::vector<Written*> noted;
    for (Written& w : slice) {
        try {
            cycle_.journal->noteAnswer(
                w.record, AnswerNote{w.temporaryPath, w.finalPath, cycle_.seams.bootId, w.kind, true});
        } catch (const FileError& error) {
            removeTemporary(w);
            sayUnwritable(w.record, error.message());
            continue;
        }
        cycle_.reachedPoint(CyclePoint::AnswerNoted);
        noted.push_back(&w);
    }
    if (noted.empty() || !cycle_.journal->flush()) {
        return;  // not renamed: a later cycle finds the notes (or none) and finishes the answers
    }
    for (Written* w : noted) {
        if (!renameIntoPlace(w->temporaryPath, w->finalPath)) {
            sayUnwritable(
                w->record,
                QStringLiteral("Cannot create file \"%1\". %2").arg(w->finalPath, systemErrorText(errno)));
            continue;
        }
        cycle_.reachedPoint(CyclePoint::AfterAcknowledgement);
        placed(w->record);
    }
}

void Answers::settle() {
    putInPlace();
    if (placed_.empty()) {
        return;
    }
    const std::vector<Placed> slice = std::exchange(placed_, {});
    if (!flushExchangeFolders()) {
        return;  // their records stay open
    }
    for (const Placed& answer : slice) {
        cycle_.journal->markDone(answer.id);
    }
    for (std::size_t i = 0; i < slice.size(); ++i) {
        if (i > 0 && i % kRemovalsBetweenPumps == 0) {
            cycle_.ports.pump.processPendingMessages();
        }
        cycle_.releaseClaim(slice[i].claimedPath);
    }
    // The journal may be emptied now: the removals are durable before their records can go, or
    // taken files would be left that no record explains.
    flushFolder(cycle_.inbound);
    cycle_.journal->tidy();
}

}  // namespace vk::w2w
