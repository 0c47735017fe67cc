#pragma once

#include <QString>

#include <utility>

namespace vk::w2w {

// What keeps a document waiting for a later cycle, as the link's state tells it.
enum class Hold {
    Unnamed,              // nothing a person need see (a lock held for a while, an outcome to look up)
    DatabaseUnreachable,  // the planning database cannot be asked
    DatabaseFull,         // the disk under the planning database is full
    InboundMissing,       // the inbound folder is not there (or not set)
    OutboundMissing,      // the outbound folder is not there
    JournalFull,          // no record can be written to the journal
    AnswerSpace,          // an answer cannot be written yet
    FileNotTaken,         // a writer still has the file, or it cannot be read, kept or taken yet
};

// What keeps a file from being taken for now; each is said once for each file.
enum class WaitCause { Reading, Backup, Journal, Delete };

// How one entry of a cycle ended: the value every stretch of a document's road returns when the
// road ends there. Failures stay exceptions (a file or the database that fails); the engine turns
// those into an outcome in one place, and counts and notes every outcome in one place.
struct DocumentOutcome {
    enum class Kind {
        Handled,         // handled to the end of its kind's handling (and answered, or to be)
        Refused,         // to be refused with an error line and a "WOB" (message: the error)
        Waiting,         // left for a later cycle, its record open (hold: for what); no further line
        Settled,         // its outcome is settled and said: nothing more to count or to write
        TakenElsewhere,  // the file went to another reader first (message: the line that says so)
        Postponed,       // not taken, for a cause that passes (cause, message: said once a file)
    };

    Kind kind = Kind::Handled;
    Hold hold = Hold::Unnamed;
    WaitCause cause = WaitCause::Reading;
    QString message;

    static DocumentOutcome handled() { return {}; }
    static DocumentOutcome refused(QString why) { return {Kind::Refused, Hold::Unnamed, {}, std::move(why)}; }
    static DocumentOutcome waiting(Hold hold) { return {Kind::Waiting, hold, {}, {}}; }
    static DocumentOutcome settled() { return {Kind::Settled, Hold::Unnamed, {}, {}}; }
    static DocumentOutcome takenElsewhere(QString line) {
        return {Kind::TakenElsewhere, Hold::Unnamed, {}, std::move(line)};
    }
    static DocumentOutcome postponed(WaitCause cause, QString message) {
        return {Kind::Postponed, Hold::FileNotTaken, cause, std::move(message)};
    }
};

}  // namespace vk::w2w
