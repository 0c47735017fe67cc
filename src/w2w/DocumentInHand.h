#pragma once

#include "w2w/DocumentJournal.h"

#include <QString>

#include <optional>

namespace vk::w2w {

// The document the cycle has in hand: its inbound file's name, its text, and its record while the
// journal keeps it open for this document.
//
// The record's two ends: it is let go of here when it stays open in the journal for later (an
// answer that waits in its slice, a document that waits for a cause, a save whose outcome a later
// cycle tells); it is dropped, marked done with its taken file gone, only when the document's
// outcome is final (CycleState::dropRecord for one document, Answers::settle for a slice).
class DocumentInHand {
public:
    QString entryName;
    // Stays after the cycle, as the packet view shows it; it belongs to the current entry only once
    // that entry's file has been loaded (packetIsCurrent).
    QString packetText;
    bool packetIsCurrent = false;
    std::optional<JournalRecord> record;

    // An entry of the listing: nothing of it loaded or recorded yet.
    void startEntry(const QString& name) {
        entryName = name;
        packetIsCurrent = false;
        record.reset();
    }
    // The open record of a document a stopped run left, with the text it recorded.
    void takeUp(const JournalRecord& open) {
        entryName = open.entryName;
        packetText = open.packetText;
        packetIsCurrent = true;
        record = open;
    }
    // The file is loaded: its text is the document's.
    void loaded(QString text) {
        packetText = std::move(text);
        packetIsCurrent = true;
    }
    // The record stays open in the journal; the cycle is done with it for now.
    void letGoOfRecord() { record.reset(); }
    // The cycle ends: no document is in hand (the text stays for the packet view).
    void clear() {
        entryName.clear();
        record.reset();
    }
};

}  // namespace vk::w2w
