#pragma once

#include "w2w/CycleState.h"
#include "w2w/DocumentOutcome.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <utility>
#include <vector>

namespace vk::w2w {

// The answer's stretch of a document's road: the answer written, noted in the record, put in place,
// and settled. Answers go in slices, each step made durable before the step that relies on it, so
// that no power cut can leave an answer that the journal does not know of, or a record settled
// whose answer is lost:
//   1. each answer is written to a temporary file beside its place (write);
//   2. the temporary files, and what the take moved in the inbound folder, are flushed;
//   3. each record notes its answer's temporary file, and the notes are flushed;
//   4. the temporary files are renamed into place, and the renames flushed;
//   5. the records are marked done and their taken files go.
// A slice is put in place and settled once it is full, before an amendment and at the end of a
// cycle's recovery and of the cycle; the window never waits for more than a few flushes and a few
// removals at a time.
class Answers {
public:
    // answers settled together
    static constexpr int kSettleEvery = 32;
    // taken files removed between two pumps of the window's messages
    static constexpr int kRemovalsBetweenPumps = 16;

    explicit Answers(CycleState& cycle) : cycle_(cycle) {}

    // Writes the acknowledgement of the given kind for the inbound file name (see CurrentDocument).
    // With a record, the answer waits in its temporary file for the slice to be put in place.
    void write(const QString& kind, const QString& entryName);
    // The answer that a stopped run noted as about to be put in place: handled, or waiting for space.
    DocumentOutcome finishNoted(const JournalRecord& record);
    // An answer that cannot be written yet is not replaced by another: the record stays, and a
    // later cycle writes it. One line for each record; the document waits (Hold::AnswerSpace).
    DocumentOutcome waitForSpace(const JournalRecord& record, const std::exception& error);

    // A slice is full: it is settled now.
    bool sliceDue() const { return written_.size() + placed_.size() >= kSettleEvery; }
    // Answers are written whose records are still open.
    bool anyUnsettled() const { return !written_.empty() || !placed_.empty(); }
    // Puts every answer written so far in place and settles it. Should a flush fail, the records
    // stay open, and a later cycle finishes them.
    void settle();
    // The inbound names of the answers that could not be put in place since the last call: their
    // records wait for a later cycle.
    QStringList takeWaiting() { return std::exchange(waiting_, {}); }
    // A stopped run settles nothing.
    void discard() {
        written_.clear();
        placed_.clear();
    }

private:
    struct Written {
        JournalRecord record;
        QString temporaryPath;
        QString finalPath;
        QString kind;
    };
    struct Placed {
        qint64 id;
        QString claimedPath;
    };
    void putInPlace();
    void placed(const JournalRecord& record);
    // The folders whose changes an answer relies on: the outbound one, and the inbound one (the
    // take, the backup copy, a move into "Geweigerd").
    bool flushExchangeFolders() const;
    void sayUnwritable(const JournalRecord& record, const QString& message);

    CycleState& cycle_;
    std::vector<Written> written_;  // temporary files written, not yet noted
    std::vector<Placed> placed_;    // answers renamed into place whose records are still open
    QSet<qint64> unwritableReported_;
    QStringList waiting_;
};

}  // namespace vk::w2w
