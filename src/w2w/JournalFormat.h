#pragma once

#include "w2w/DocumentJournal.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QSet>

#include <map>
#include <vector>

namespace vk::w2w::journal {

// The journal's entries, each a line of its own (a line that a stopped write left half written
// stays a line by itself):
//   C <id> <length> <crc>              the check of the record line that follows
//   + <id> <base64 fields of the record>   a document taken
//   T <id> <base64 path> <crc>         where the inbound file is moved to take it
//   R <id> <crc>                       refused
//   A <id> <base64 temporary> <base64 final> <boot> <kind> [F] <crc>   its answer is being put in
//                                      place (F: its temporary file was durable before the note)
//   - <id> <crc>                       done (written by earlier versions)
// A mark's CRC covers the line before its last space. A record whose document is done has the "+"
// of its line overwritten in place by "x": that needs no new space on the disk, so that a document
// in flight is always settled, also on a full disk. Lines of blanks (or zero bytes) are room kept
// for the marks of the documents in flight and are passed over. An earlier version of the link
// wrote no C lines and no CRCs, and passes over the lines it does not know.

constexpr char kRecordCode = '+';
constexpr char kStruckCode = 'x';

QByteArray crcOf(QByteArrayView bytes);

// The check line and the record line, as one entry; recordAt: where the record line starts in it.
struct RecordEntry {
    QByteArray bytes;
    qsizetype recordAt = 0;
};
RecordEntry recordEntry(const JournalRecord& r);

QByteArray markLine(char code, qint64 id, const QByteArray& fields);
QByteArray claimFields(const QString& claimedPath);
QByteArray noteFields(const AnswerNote& note);

// The bytes a refusal mark and an answer note of the record will take, as the journal writes
// them: the answer put at answerPath (its temporary file beside it), noted with a boot id of up to
// 64 bytes. Without a path, one of 512 bytes is assumed.
qint64 marksStillToCome(qint64 id, const QString& answerPath);

// What a journal's bytes say.
struct OpenRecord {
    JournalRecord record;
    qint64 recordAt = 0;  // where its record line starts in the file
    qint64 bytes = 0;     // of its lines
};
struct ReadJournal {
    std::map<qint64, OpenRecord> open;
    qint64 lastId = 0;
    // where the next entry goes: after the last byte that is no room kept (blank or zero); a last
    // line that a stopped write cut short is written over
    qint64 end = 0;
    // The taken files of records already done (struck): a run that stopped before removing them
    // left them behind, and they go.
    QSet<QString> settledClaims;
    // Where a line that cannot be what the link wrote stands before other entries: not a write
    // cut short (that can only be the last line) but a journal damaged since. Whatever its lost
    // lines said is unknown: a document they may concern is not handled blindly.
    std::vector<qint64> damagedAt;
    bool damaged() const { return !damagedAt.empty(); }
};
ReadJournal readJournal(const QByteArray& bytes);

}  // namespace vk::w2w::journal
