#pragma once

#include "w2w/JournalFormat.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>

namespace vk::test {

// The bytes of a journal as a run leaves it that stopped after marking its documents done but
// before it removed their taken files (claimedPaths) and emptied the journal: one struck record
// for each, naming its taken file.
inline QByteArray settledJournal(const QStringList& claimedPaths) {
    QByteArray bytes;
    qint64 id = 0;
    for (const QString& path : claimedPaths) {
        w2w::JournalRecord r;
        r.id = ++id;
        r.entryName = QFileInfo(path).fileName().mid(1);
        r.kind = QStringLiteral("nieuw");
        r.key = QStringLiteral("k%1").arg(id);
        w2w::journal::RecordEntry entry = w2w::journal::recordEntry(r);
        entry.bytes[entry.recordAt] = w2w::journal::kStruckCode;
        bytes += '\n' + entry.bytes + '\n' +
                 w2w::journal::markLine('T', id, w2w::journal::claimFields(path)) + '\n';
    }
    return bytes;
}

}  // namespace vk::test
