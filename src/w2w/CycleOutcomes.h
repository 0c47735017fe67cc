#pragma once

#include "platform/Errors.h"

#include <QString>

namespace vk::w2w {

// How the handling of one entry of a cycle can end short of its handling to the end. The engine
// catches them around every entry; nothing outside the cycle sees them.

// The inbound file went to another reader between its listing and its take.
class TakenElsewhere : public Error {
    using Error::Error;
};

// What a document that is left for a later cycle waits for, as the link's state tells it.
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

// A document left for a later cycle, without a further line.
struct Unfinished {
    Hold hold = Hold::Unnamed;
};

// An entry whose outcome is settled and said: nothing more to count or to write.
struct Settled {};

// What keeps a file from being taken for now; each is said once for each file.
enum class WaitCause { Reading, Backup, Journal, Delete };

// A file that cannot be taken yet, for a cause that passes: it stays, unanswered, and is taken
// once the cause is gone.
struct Postponed {
    WaitCause cause;
    QString message;
};

}  // namespace vk::w2w
