#include "w2w/JournalFormat.h"

#include "platform/FileNames.h"

#include <QFileInfo>
#include <QList>

#include <zlib.h>
#include <algorithm>
#include <optional>

namespace vk::w2w::journal {

namespace {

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

// A line of blanks or zero bytes (room kept) is no line: its second byte is no blank before a
// number.
std::optional<Line> split(const QByteArray& line) {
    if (line.size() < 3 || line[1] != ' ') {
        return std::nullopt;
    }
    const qsizetype space = line.indexOf(' ', 2);
    bool ok = false;
    const qint64 id = line.mid(2, space < 0 ? -1 : space - 2).toLongLong(&ok);
    if (!ok) {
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

std::optional<AnswerNote> parseNote(const QByteArray& fields) {
    const QList<QByteArray> parts = fields.split(' ');
    if (parts.size() != 4) {
        return std::nullopt;
    }
    return AnswerNote{decodeFileName(QByteArray::fromBase64(parts[0])),
                      decodeFileName(QByteArray::fromBase64(parts[1])), QByteArray::fromBase64(parts[2]),
                      QString::fromUtf8(QByteArray::fromBase64(parts[3]))};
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
    return encodeFileName(note.temporaryPath).toBase64() + ' ' + encodeFileName(note.finalPath).toBase64() +
           ' ' + note.bootId.toBase64() + ' ' + note.kind.toUtf8().toBase64();
}

qint64 marksStillToCome(qint64 id, const QString& answerPath) {
    const QString path = answerPath.isEmpty() ? QString(512, u'p') : answerPath;
    // the temporary file is written beside the answer under a name of this length
    const QString temporary = QFileInfo(path).path() + QStringLiteral("/.vk-tmp-XXXXXX");
    const AnswerNote note{temporary, path, QByteArray(64, 'b'), QStringLiteral("BOB")};
    // each entry is written between two line ends
    return markLine('R', id, {}).size() + 2 + markLine('A', id, noteFields(note)).size() + 2;
}

ReadJournal readJournal(const QByteArray& bytes) {
    // From the first check line on, the marks carry CRCs: a mark there without a right CRC was cut
    // short. Marks before it were written by the earlier version of the link.
    bool checked = false;
    ReadJournal j;
    j.end = endOf(bytes);
    std::map<qint64, std::pair<qint64, QByteArray>> checks;  // id -> length, crc
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype lineEnd = bytes.indexOf('\n', at);
        if (lineEnd < 0) {
            lineEnd = bytes.size();
        }
        const qsizetype lineStart = at;
        const std::optional<Line> line = split(bytes.mid(lineStart, lineEnd - lineStart));
        at = lineEnd + 1;
        if (!line) {
            continue;
        }
        j.lastId = std::max(j.lastId, line->id);
        if (line->code == 'C') {
            checked = true;
            const QList<QByteArray> parts = line->rest.split(' ');
            if (parts.size() == 2) {
                checks[line->id] = {parts[0].toLongLong(), parts[1]};
            }
            continue;
        }
        if (line->code == kStruckCode) {
            checks.erase(line->id);
            continue;
        }
        if (line->code == kRecordCode) {
            if (auto check = checks.find(line->id); check != checks.end()) {
                const bool whole =
                    check->second.first == line->whole.size() && check->second.second == crcOf(line->whole);
                checks.erase(check);
                if (!whole) {
                    continue;  // cut short or changed: never written
                }
            }
            if (std::optional<JournalRecord> r = parse(line->id, line->rest)) {
                j.open[line->id] = {std::move(*r), lineStart, line->whole.size() + 32};
            }
            continue;
        }
        std::optional<QByteArray> fields =
            checked ? checkedMark(*line) : std::optional<QByteArray>(line->rest);
        const auto open = j.open.find(line->id);
        if (!fields || open == j.open.end()) {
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
                }
                break;
            case '-':
                j.open.erase(open);
                break;
            default:
                break;
        }
    }
    return j;
}

}  // namespace vk::w2w::journal
