#include "w2w/DocumentJournal.h"

#include "platform/Errors.h"
#include "platform/FileReplace.h"
#include "w2w/JournalFormat.h"

#include <QFile>

#include <algorithm>

namespace vk::w2w {

using namespace journal;

namespace {

// An entry as it is written: a line (or lines) of its own.
QByteArray asEntry(const QByteArray& lines) {
    return '\n' + lines + '\n';
}

}  // namespace

QByteArray currentBootId() {
    static const QByteArray id = [] {
        QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }();
    return id;
}

DocumentJournal::DocumentJournal(QString path, TemporaryKeys& keys, JournalFile::Room room)
    : path_(std::move(path)), keys_(keys), file_(path_, room) {}

void DocumentJournal::loadIndex() {
    if (indexLoaded_) {
        return;
    }
    const ReadJournal j = readJournal(readJournalFile(path_));
    lastId_ = j.lastId;  // numbers go on from those already in the file
    open_.clear();
    openBytes_ = 0;
    owed_ = 0;
    for (const auto& [id, o] : j.open) {
        // the room a stopped run kept for these marks is still the file's: asking for it again
        // costs no space
        const qint64 owed = marksStillToCome(id, o.record.answer ? o.record.answer->finalPath : QString());
        open_[id] = {o.recordAt, o.bytes, owed};
        openBytes_ += o.bytes;
        owed_ += owed;
    }
    file_.readAs(j.end);
    indexLoaded_ = true;
}

JournalRecord DocumentJournal::add(const QString& entryName, const QString& packetText, const QString& kind,
                                   int orderNumber, const QString& claimedPath, const QString& answerPath,
                                   const QString& key) {
    loadIndex();
    JournalRecord r{++lastId_, entryName,    packetText,
                    kind,      orderNumber,  key.isEmpty() ? keys_.next() : key,
                    false,     std::nullopt, claimedPath};
    // the record and where its file goes reach the disk together
    const RecordEntry record = recordEntry(r);
    QByteArray lines = record.bytes;
    if (!claimedPath.isEmpty()) {
        lines += '\n' + markLine('T', r.id, claimFields(claimedPath));
    }
    const QByteArray entry = asEntry(lines);
    const qint64 owed = marksStillToCome(r.id, answerPath);
    // No new record without room for its marks and for those of every document in flight.
    try {
        file_.keepRoom(owed_ + entry.size() + owed);
    } catch (const FileError&) {
        if (!compact()) {
            throw;
        }
        file_.keepRoom(owed_ + entry.size() + owed);
    }
    const qint64 at = file_.end();
    file_.write(entry, true);
    open_[r.id] = {at + 1 + record.recordAt, entry.size(), owed};
    openBytes_ += entry.size();
    owed_ += owed;
    return r;
}

void DocumentJournal::markRefused(JournalRecord& record) {
    appendMark('R', record.id, {}, true);
    record.refused = true;
}

void DocumentJournal::noteAnswer(JournalRecord& record, const AnswerNote& note) {
    appendMark('A', record.id, noteFields(note), false);
    record.answer = note;
}

bool DocumentJournal::flush() {
    return file_.flush();
}

// A mark of a document in flight is written into the room kept for it. One that needs more (an
// answer put elsewhere than foreseen, a second note after a restart of the machine) asks the disk
// for more; when the disk has none, the room of the others is used first: they are all in flight.
void DocumentJournal::appendMark(char code, qint64 id, const QByteArray& fields, bool durable) {
    loadIndex();
    const QByteArray entry = asEntry(markLine(code, id, fields));
    const auto it = open_.find(id);
    const qint64 fromOwn = it != open_.end() ? std::min<qint64>(it->second.owed, entry.size()) : 0;
    try {
        file_.keepRoom(owed_ - fromOwn + entry.size());
    } catch (const FileError&) {
        file_.keepRoom(entry.size());
    }
    file_.write(entry, durable);
    if (it != open_.end()) {
        it->second.owed -= fromOwn;
        it->second.bytes += entry.size();
        owed_ -= fromOwn;
        openBytes_ += entry.size();
    }
}

// Done: the record's "+" becomes "x" where it stands. A byte that cannot be written leaves the
// record open; a later run answers it the same way.
void DocumentJournal::markDone(qint64 id) {
    loadIndex();
    const auto it = open_.find(id);
    if (it == open_.end() || !file_.overwrite(it->second.recordAt, kRecordCode, kStruckCode)) {
        return;
    }
    openBytes_ -= it->second.bytes;
    owed_ -= it->second.owed;
    open_.erase(it);
}

// With nothing in flight the file starts again from empty, so that it stays small and its room goes
// back to the disk. Records that stay open for long (answers that cannot be written) would let it
// grow: past a size, and when they take less than half of it, it is written anew with the open
// records only, each copied once.
void DocumentJournal::tidy() {
    if (!indexLoaded_) {
        return;
    }
    if (open_.empty()) {
        file_.empty();
    } else if (file_.end() > kCompactAbove && file_.end() > 2 * openBytes_) {
        compact();
    }
}

// Writes the file anew with the open records and the room kept for them (as blanks); false when
// that cannot be done (the file stays as it is, whole). With nothing open, the file is emptied.
bool DocumentJournal::compact(bool always) {
    if (open_.empty()) {
        file_.empty();
        return file_.end() == 0;
    }
    if (!always && file_.end() <= 2 * openBytes_) {
        return false;  // little to gain
    }
    QByteArray bytes;
    std::map<qint64, Open> open;
    qint64 owed = 0;
    for (const JournalRecord& r : pending()) {
        const qint64 at = bytes.size();
        const RecordEntry record = recordEntry(r);
        bytes += asEntry(record.bytes);
        if (!r.claimedPath.isEmpty()) {
            bytes += asEntry(markLine('T', r.id, claimFields(r.claimedPath)));
        }
        if (r.refused) {
            bytes += asEntry(markLine('R', r.id, {}));
        }
        if (r.answer) {
            bytes += asEntry(markLine('A', r.id, noteFields(*r.answer)));
        }
        const auto known = open_.find(r.id);
        const qint64 stillOwed =
            known != open_.end() ? known->second.owed : marksStillToCome(r.id, QString());
        open[r.id] = {at + 1 + record.recordAt, bytes.size() - at, stillOwed};
        owed += stillOwed;
    }
    const qint64 end = bytes.size();
    bytes += QByteArray(static_cast<qsizetype>(owed), ' ');
    try {
        writeFileReplacing(path_, bytes, Durability::Flushed, FileAccess::OwnerOnly);
    } catch (const FileError&) {
        return false;
    }
    file_.replaced(end, bytes.size());
    open_ = std::move(open);
    openBytes_ = end;
    owed_ = owed;
    return true;
}

ReadJournal DocumentJournal::inspect() const {
    return readJournal(readJournalFile(path_));
}

bool DocumentJournal::startAnew() {
    loadIndex();
    return compact(true);
}

std::vector<JournalRecord> DocumentJournal::pending() const {
    ReadJournal j = readJournal(readJournalFile(path_));
    std::vector<JournalRecord> records;
    records.reserve(j.open.size());
    for (auto& [id, o] : j.open) {
        records.push_back(std::move(o.record));
    }
    return records;
}

QSet<QString> DocumentJournal::notedAnswerFiles() const {
    QSet<QString> files;
    for (const JournalRecord& r : pending()) {
        if (r.answer) {
            files.insert(r.answer->temporaryPath);
        }
    }
    return files;
}

}  // namespace vk::w2w
