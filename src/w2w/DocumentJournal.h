#pragma once

#include "planning/TemporaryKey.h"
#include "w2w/JournalFile.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace vk::w2w {

namespace journal {
struct ReadJournal;
}

// An answer about to be put in place: its temporary file, written whole and made durable with its
// folder entry before this note, is renamed to the answer's name once the note is durable. A run
// that finds the note knows where the answer stands, also after a power cut: the temporary file
// still there means the rename did not happen (or did not last); gone means it did (and the partner
// may have taken the answer already).
struct AnswerNote {
    QString temporaryPath;
    QString finalPath;
    QByteArray bootId;  // the machine's boot when the note was written
    QString kind;       // "BOB" or "WOB"
    // The temporary file was durable before the note was written. An earlier version of the link
    // noted files it had not flushed: after a restart of the machine such a file may be gone
    // without having been renamed.
    bool fileDurable = false;
};

// What the link knows of a document between the delete of its inbound file and its final outcome.
struct JournalRecord {
    qint64 id = 0;                     // its number in the journal
    QString entryName;                 // the inbound file's name
    QString packetText;                // the document as it was loaded
    QString kind;                      // "<kind>"
    int orderNumber = 0;               // "<id>" read as a whole number: pla_extern of its planning row
    QString key;                       // the temporary key its planning row carries once saved
    bool refused = false;              // its answer is "WOB", whatever happens after
    std::optional<AnswerNote> answer;  // its answer was being put in place
    // Where the inbound file was moved to take it, under a name of this link's own; it is removed
    // once the record is done. Empty for a record of an earlier version, which deleted the file.
    QString claimedPath;
};

// The documents in flight, in one file of the program folder that only grows until no document is
// in flight, when it is emptied. A record is on disk before the inbound file is taken and is
// marked done once the document's outcome is final; a record that a run finds open belongs to a
// document that a stopped run left unanswered.
//
// Every entry is a line of its own. A record is preceded by a line with its length and CRC-32, so
// that a record that a stop cut short is known and passed over as never written (its inbound file
// is still there: the file is taken only once the record is on disk); the marks carry a CRC-32
// as their last field. A journal without check lines (an earlier version of the link wrote it) is
// read as before.
//
// A full disk delays the link and never blocks it. A record is written only together with room
// for the marks its document still has to note (its refusal, its answer), kept in the file beyond
// its entries; and the done-mark overwrites a byte of the record where it stands. So whatever was
// taken is always settled, and once nothing is in flight the emptied file gives its room back.
class DocumentJournal {
public:
    static constexpr QStringView kFileName = u".vk-journaal";
    // Above this size, and when the open records take less than half of it, the journal is
    // written anew with only those; the cost of a document then does not grow with the journal.
    static constexpr qint64 kCompactAbove = 4 * 1024 * 1024;

    // path: the journal's file (made when the first record is written); room: how room for the
    // marks to come is kept (tests choose the padding a file system without allocation gets)
    DocumentJournal(QString path, TemporaryKeys& keys, JournalFile::Room room = JournalFile::Room::Allocated);
    DocumentJournal(const DocumentJournal&) = delete;
    DocumentJournal& operator=(const DocumentJournal&) = delete;

    // Writes the record of a document about to be taken, with its temporary key (a fresh one
    // drawn when none is given), and makes sure it is on disk with room for its marks to come (its
    // answer to be put at answerPath). Raises a FileError when it cannot: then nothing of it is in
    // the journal.
    JournalRecord add(const QString& entryName, const QString& packetText, const QString& kind,
                      int orderNumber, const QString& claimedPath = {}, const QString& answerPath = {},
                      const QString& key = {});
    // Notes on disk that the document is refused, before its refusal is written. Raises a
    // FileError when it cannot.
    void markRefused(JournalRecord& record);
    // Notes that the answer's temporary file is about to be renamed into place. Written, not
    // flushed: flush() makes the notes of a slice durable together, before their renames. Raises a
    // FileError.
    void noteAnswer(JournalRecord& record, const AnswerNote& note);
    // Makes everything written so far durable. False when that fails.
    bool flush();
    // The outcome is final. A mark that does not reach the disk leaves the record open, and a later
    // run comes to the same outcome again.
    void remove(const JournalRecord& record) {
        markDone(record.id);
        tidy();
    }
    // The same for many records at once: each marked done, then the file tidied once.
    void markDone(qint64 id);
    // Empties the file when no record is open; writes it anew with the open records when they take
    // less than half of it and it is large.
    void tidy();
    // The same at a run's start: a journal that holds only settled records is emptied.
    void cutBack() {
        loadIndex();
        tidy();
    }

    // Everything the file says, also what a damage to it leaves unknown.
    journal::ReadJournal inspect() const;
    // Writes the file anew with its open records only (its damaged lines and settled records go),
    // or empties it when none is open. False when that cannot be done.
    bool startAnew();

    // The open records, oldest first (read from the file).
    std::vector<JournalRecord> pending() const;
    // The temporary files of the answers that open records note as about to be put in place.
    QSet<QString> notedAnswerFiles() const;

    const QString& path() const { return path_; }

private:
    // An open record: where its line is, the bytes its lines take, and the room still kept for it.
    struct Open {
        qint64 recordAt = 0;
        qint64 bytes = 0;
        qint64 owed = 0;
    };
    void appendMark(char code, qint64 id, const QByteArray& fields, bool durable);
    void loadIndex();
    bool compact(bool always = false);

    QString path_;
    TemporaryKeys& keys_;
    JournalFile file_;
    bool indexLoaded_ = false;
    qint64 lastId_ = 0;
    // The open records by number: a done-mark is one look-up and one byte, whatever the size of
    // the journal.
    std::map<qint64, Open> open_;
    qint64 openBytes_ = 0;
    qint64 owed_ = 0;  // the room kept for all open records together
};

// The identity of the machine's current boot (empty where the platform has none).
QByteArray currentBootId();

}  // namespace vk::w2w
