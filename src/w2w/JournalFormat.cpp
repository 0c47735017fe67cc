#include "w2w/JournalFormat.h"

#include "platform/FileNames.h"

#include <QFileInfo>
#include <QList>

#include <zlib.h>
#include <algorithm>
#include <optional>
#include <set>

namespace vk::w2w::journal {

namespace {

constexpr char kDurableFileField[] = "F";

QByteArray serialise(const JournalRecord& r) {
    QByteArray fields;
    fields += encodeFileName(r.entryName).toBase64() + ' ';
    fields += r.kind.toUtf8().toBase64() + ' ';
    fields += QByteArray::number(r.orderNumber) + ' ';
    fields += r.key.toUtf8().toBase64() + ' ';
    fields += r.packetText.toUtf8().toBase64();
    return fields;
}

std::optional<JournalRecord> parse(qint64 id, const QByteArray& fields) {
    const QList<QByteArray> parts = fields.split(' ');
    if (parts.size() != 5) {
        return std::nullopt;
    }
    bool numberOk = false;
    JournalRecord r;
    r.id = id;
    r.entryName = decodeFileName(QByteArray::fromBase64(parts[0]));
    r.kind = QString::fromUtf8(QByteArray::fromBase64(parts[1]));
    r.orderNumber = parts[2].toInt(&numberOk);
    r.key = QString::fromUtf8(QByteArray::fromBase64(parts[3]));
    r.packetText = QString::fromUtf8(QByteArray::fromBase64(parts[4]));
    if (!numberOk || r.entryName.isEmpty()) {
        return std::nullopt;
    }
    return r;
}

struct Line {
    char code;
    qint64 id;
    QByteArray rest;  // after the id
    QByteArray whole;
};

// No run numbers so many documents; a larger number is a damaged line, and the next number after
// the largest one read can never overflow.
constexpr qint64 kLargestId = 1'000'000'000'000'000;

// A line of blanks or zero bytes (room kept) is no line: its second byte is no blank before a
// number.
std::optional<Line> split(const QByteArray& line) {
    if (line.size() < 3 || line[1] != ' ') {
        return std::nullopt;
    }
    const qsizetype space = line.indexOf(' ', 2);
    bool ok = false;
    const qint64 id = line.mid(2, space < 0 ? -1 : space - 2).toLongLong(&ok);
    if (!ok || id < 1 || id > kLargestId) {
        return std::nullopt;
    }
    return Line{line[0], id, space < 0 ? QByteArray() : line.mid(space + 1), line};
}

// A mark's fields without its CRC; nothing when the CRC is missing or wrong.
std::optional<QByteArray> checkedMark(const Line& line) {
    const qsizetype last = line.whole.lastIndexOf(' ');
    if (last < 2 || line.whole.mid(last + 1) != crcOf(QByteArrayView(line.whole).first(last))) {
        return std::nullopt;
    }
    const qsizetype fieldsStart = line.whole.size() - line.rest.size();
    return last > fieldsStart ? line.whole.mid(fieldsStart, last - fieldsStart) : QByteArray();
}

// An earlier version wrote four fields; a fifth, "F", says that the file was durable first.
std::optional<AnswerNote> parseNote(const QByteArray& fields) {
    const QList<QByteArray> parts = fields.split(' ');
    if (parts.size() != 4 && !(parts.size() == 5 && parts[4] == kDurableFileField)) {
        return std::nullopt;
    }
    return AnswerNote{decodeFileName(QByteArray::fromBase64(parts[0])),
                      decodeFileName(QByteArray::fromBase64(parts[1])), QByteArray::fromBase64(parts[2]),
                      QString::fromUtf8(QByteArray::fromBase64(parts[3])), parts.size() == 5};
}

qint64 endOf(const QByteArray& bytes) {
    qsizetype end = bytes.size();
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) {
        --end;
    }
    return end;
}

}  // namespace

QByteArray crcOf(QByteArrayView bytes) {
    const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                              static_cast<uInt>(bytes.size()));
    return QByteArray::number(static_cast<qulonglong>(crc), 16).rightJustified(8, '0');
}

RecordEntry recordEntry(const JournalRecord& r) {
    const QByteArray line = kRecordCode + (' ' + QByteArray::number(r.id)) + ' ' + serialise(r);
    const QByteArray check =
        "C " + QByteArray::number(r.id) + ' ' + QByteArray::number(line.size()) + ' ' + crcOf(line) + '\n';
    return {check + line, check.size()};
}

QByteArray markLine(char code, qint64 id, const QByteArray& fields) {
    QByteArray line = QByteArray(1, code) + ' ' + QByteArray::number(id);
    if (!fields.isEmpty()) {
        line += ' ' + fields;
    }
    return line + ' ' + crcOf(line);
}

QByteArray claimFields(const QString& claimedPath) {
    return encodeFileName(claimedPath).toBase64();
}

QByteArray noteFields(const AnswerNote& note) {
    QByteArray fields = encodeFileName(note.temporaryPath).toBase64() + ' ' +
                        encodeFileName(note.finalPath).toBase64() + ' ' + note.bootId.toBase64() + ' ' +
                        note.kind.toUtf8().toBase64();
    if (note.fileDurable) {
        fields += ' ';
        fields += kDurableFileField;
    }
    return fields;
}

qint64 marksStillToCome(qint64 id, const QString& answerPath) {
    const QString path = answerPath.isEmpty() ? QString(512, u'p') : answerPath;
    // the temporary file is written beside the answer under a name of this length
    const QString temporary = QFileInfo(path).path() + QStringLiteral("/.vk-tmp-XXXXXX");
    const AnswerNote note{temporary, path, QByteArray(64, 'b'), QStringLiteral("BOB"), true};
    // each entry is written between two line ends
    return markLine('R', id, {}).size() + 2 + markLine('A', id, noteFields(note)).size() + 2;
}

ReadJournal readJournal(const QByteArray& bytes) {
    // From the first check line on, the marks carry CRCs: a mark there without a right CRC was cut
    // short. Marks before it were written by the earlier version of the link.
    bool checked = false;
    ReadJournal j;
    const qint64 end = endOf(bytes);
    j.end = end;
    std::map<qint64, std::pair<qint64, QByteArray>> checks;  // id -> length, crc
    std::set<qint64> struck;
    std::set<qint64> seen;           // ids of records read, open or struck
    std::vector<qint64> unreadable;  // lines that are not what the link wrote, where they start
    for (qsizetype at = 0; at < end;) {
        qsizetype lineEnd = bytes.indexOf('\n', at);
        if (lineEnd < 0 || lineEnd > end) {
            lineEnd = end;
        }
        const qsizetype lineStart = at;
        const QByteArray whole = bytes.mid(lineStart, lineEnd - lineStart);
        at = lineEnd + 1;
        if (whole.isEmpty() || endOf(whole) == 0) {
            continue;  // between two entries, or room kept that a later entry was written after
        }
        const std::optional<Line> line = split(whole);
        const auto refuse = [&] { unreadable.push_back(lineStart); };
        if (!line) {
            refuse();
            continue;
        }
        j.lastId = std::max(j.lastId, line->id);  // a new record never takes a number that stands here
        if (line->code == 'C') {
            checked = true;
            const QList<QByteArray> parts = line->rest.split(' ');
            if (parts.size() == 2) {
                checks[line->id] = {parts[0].toLongLong(), parts[1]};
            } else {
                refuse();
            }
            continue;
        }
        if (line->code == kRecordCode || line->code == kStruckCode) {
            bool intact = true;
            if (auto check = checks.find(line->id); check != checks.end()) {
                // a struck record was checked as it was written, with its "+"
                QByteArray written = line->whole;
                written[0] = kRecordCode;
                intact = check->second.first == written.size() && check->second.second == crcOf(written);
                checks.erase(check);
            } else if (checked) {
                intact = false;  // its check line is gone
            }
            std::optional<JournalRecord> r = intact ? parse(line->id, line->rest) : std::nullopt;
            if (!r || seen.count(line->id) != 0) {
                refuse();  // cut short or changed: never written (when it is the last line)
                continue;
            }
            seen.insert(line->id);
            if (line->code == kStruckCode) {
                struck.insert(line->id);
            } else {
                j.open[line->id] = {std::move(*r), lineStart, line->whole.size() + 32};
            }
            continue;
        }
        std::optional<QByteArray> fields =
            checked ? checkedMark(*line) : std::optional<QByteArray>(line->rest);
        if (!fields) {
            refuse();
            continue;
        }
        const auto open = j.open.find(line->id);
        if (open == j.open.end()) {
            if (struck.count(line->id) != 0) {
                if (line->code == 'T') {
                    j.settledClaims.insert(decodeFileName(QByteArray::fromBase64(*fields)));
                }
            } else if (checked) {
                refuse();  // a mark of no record that can be read
            }
            continue;
        }
        JournalRecord& record = open->second.record;
        open->second.bytes += line->whole.size() + 2;
        switch (line->code) {
            case 'R':
                record.refused = true;
                break;
            case 'T':
                record.claimedPath = decodeFileName(QByteArray::fromBase64(*fields));
                break;
            case 'A':
                if (std::optional<AnswerNote> note = parseNote(*fields)) {
                    record.answer = std::move(note);
                } else {
                    refuse();
                }
                break;
            case '-':
                struck.insert(line->id);
                if (!record.claimedPath.isEmpty()) {
                    j.settledClaims.insert(record.claimedPath);
                }
                j.open.erase(open);
                break;
            default:
                if (checked) {
                    refuse();
                }
                break;
        }
    }
    // A write that a stop cut short can only be the last line: it was never durable, and the next
    // entry is written over it. Any other line that cannot be read was damaged after it was written.
    if (!unreadable.empty()) {
        const qsizetype lastLineStart = bytes.lastIndexOf('\n', end - 1) + 1;
        if (unreadable.back() == lastLineStart) {
            j.end = lastLineStart;
            unreadable.pop_back();
        }
    }
    j.damagedAt = std::move(unreadable);
    return j;
}

}  // namespace vk::w2w::journal
