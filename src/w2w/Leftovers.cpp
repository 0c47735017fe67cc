#include "w2w/Leftovers.h"

#include "platform/Errors.h"
#include "platform/FileMove.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/FolderHandle.h"
#include "platform/Paths.h"
#include "w2w/DocumentTake.h"
#include "w2w/JournalFormat.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <limits>

namespace vk::w2w {

namespace {

constexpr QStringView kTemporaryPattern = u".vk-tmp-*";
constexpr QStringView kDamagedCopySuffix = u".beschadigd-";

// A hidden entry of the folder, listed by name.
QStringList hiddenEntries(const QString& folder, const QStringList& patterns = {}) {
    return QDir(folder).entryList(patterns, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

struct Leftovers::Found {
    journal::ReadJournal journal;
    QStringList settledClaims;      // paths: done, only their removal is missing
    QStringList unexplainedClaims;  // paths: no record names them
    QStringList unnotedAnswers;     // paths of temporary answers no open record notes
    std::vector<JournalRecord> mayHaveLostTheirNote;
    bool damaged() const { return journal.damaged() || !unexplainedClaims.isEmpty(); }
};

Leftovers::Found Leftovers::look() const {
    CycleState& c = cycle_;
    Found found{c.journal->inspect(), {}, {}, {}, {}};
    QSet<QString> open;   // claim names of open records
    QSet<QString> noted;  // temporary answers of open records
    for (const auto& [id, o] : found.journal.open) {
        if (!o.record.claimedPath.isEmpty()) {
            open.insert(QFileInfo(o.record.claimedPath).fileName());
        }
        if (o.record.answer) {
            noted.insert(QFileInfo(o.record.answer->temporaryPath).fileName());
        }
    }
    QSet<QString> settled;
    for (const QString& path : found.journal.settledClaims) {
        settled.insert(QFileInfo(path).fileName());
    }
    for (const QString& name : hiddenEntries(c.inbound)) {
        if (!c.claimedNames.isClaim(name) || open.contains(name)) {
            continue;
        }
        (settled.contains(name) ? found.settledClaims : found.unexplainedClaims) << joinPath(c.inbound, name);
    }
    // Temporary answers of this run do not exist yet; the others' are older than this moment.
    const QDateTime now = QDateTime::currentDateTime();
    if (!c.outbound.isEmpty()) {
        for (const QString& name : hiddenEntries(c.outbound, {kTemporaryPattern.toString()})) {
            const QString path = joinPath(c.outbound, name);
            const QFileInfo info(path);
            if (!noted.contains(name) && !info.isSymLink() && info.lastModified() < now) {
                found.unnotedAnswers << path;
            }
        }
    }
    if (found.damaged()) {
        // A lost line of a record's can only stand after the record itself; where records are
        // missing altogether, any line may be.
        const qint64 lastDamage =
            found.journal.damaged() ? found.journal.damagedAt.back() : std::numeric_limits<qint64>::max();
        for (const auto& [id, o] : found.journal.open) {
            if (!o.record.answer && o.recordAt < lastDamage) {
                found.mayHaveLostTheirNote.push_back(o.record);
            }
        }
    }
    return found;
}

bool Leftovers::sweep() {
    CycleState& c = cycle_;
    if (c.journal == nullptr) {
        removeUnnotedAnswers(c.outbound);  // written whole under another name: none is owed
        return true;
    }
    if (c.inbound.isEmpty()) {
        return true;
    }
    Found found;
    try {
        found = look();
    } catch (const FileError&) {
        return true;  // a journal that cannot be read explains nothing: everything stays as it is
    }
    int removed = 0;
    for (const QString& path : found.settledClaims) {
        ::unlink(encodeFileName(path).constData());
        // thousands of them after a long outage; a stop leaves the rest, and the journal that
        // explains them, to the next run
        if (++removed % kRemovalsBetweenPumps == 0 && c.pumpAndAskStop()) {
            flushFileSystemsOf({c.inbound});
            return false;
        }
    }
    if (found.damaged()) {
        keepAside(found);
        return true;
    }
    for (const QString& path : found.unnotedAnswers) {
        ::unlink(encodeFileName(path).constData());  // never renamed: its answer is written anew
    }
    // The journal may be emptied next: what it explained is gone for good first.
    if (!found.settledClaims.isEmpty()) {
        flushFileSystemsOf({c.inbound, c.outbound});
    }
    return true;
}

void Leftovers::removeUnnotedAnswers(const QString& outbound) {
    if (!outbound.isEmpty()) {
        removeLeftoverTemporaryFiles(outbound, QDateTime::currentDateTime());
    }
}

void Leftovers::keepAside(const Found& found) {
    CycleState& c = cycle_;
    const QString refused = joinPath(c.inbound, kRefusedFolder.toString());
    QStringList kept;
    QStringList notMoved;
    const auto moveAside = [&](const QString& path, const QString& asName) {
        try {
            if (const std::optional<QString> to = moveIntoFolder(path, refused, asName)) {
                kept << QFileInfo(*to).fileName();
                c.movedToRefused.insert(QFileInfo(*to).fileName());
            }
        } catch (const FileError& error) {
            notMoved << error.message();
        }
    };
    for (const QString& path : found.unexplainedClaims) {
        moveAside(path, c.claimedNames.takenName(QFileInfo(path).fileName()));
    }
    for (const JournalRecord& record : found.mayHaveLostTheirNote) {
        if (!record.claimedPath.isEmpty() && fileExists(record.claimedPath)) {
            moveAside(record.claimedPath, record.entryName);
        } else {
            kept << record.entryName;  // its file is gone already: its name is all there is
        }
        c.journal->markDone(record.id);
    }
    for (const QString& path : found.unnotedAnswers) {
        moveAside(path, QFileInfo(path).fileName().mid(1) + QStringLiteral(".c2s"));
    }
    const QString copy = keepCopyOfJournal();
    // what was moved aside stays aside before the journal forgets the records
    flushFileSystemsOf({c.inbound, c.outbound});
    c.journal->flush();
    c.journal->startAnew();

    QStringList where;
    for (const qint64 at : found.journal.damagedAt) {
        where << QString::number(at);
    }
    QString line = QStringLiteral("Het journaal \"%1\" is beschadigd").arg(c.journal->path());
    line += where.isEmpty() ? QStringLiteral(" (er ontbreken regels)")
                            : QStringLiteral(" (bij byte %1)").arg(where.join(QStringLiteral(", ")));
    if (!copy.isEmpty()) {
        line += QStringLiteral("; een kopie staat in \"%1\"").arg(copy);
    }
    if (kept.isEmpty() && notMoved.isEmpty()) {
        line += QStringLiteral("; geen document is erdoor geraakt");
    } else {
        if (!kept.isEmpty()) {
            line += QStringLiteral(
                        "; deze documenten zijn misschien al verwerkt of beantwoord en worden niet "
                        "opnieuw behandeld; een medewerker moet ze nakijken in \"%1\": %2")
                        .arg(refused, kept.join(QStringLiteral(", ")));
        }
        if (!notMoved.isEmpty()) {
            line += QStringLiteral("; ") + notMoved.join(QStringLiteral("; "));
        }
    }
    c.logError(line);
}

QString Leftovers::keepCopyOfJournal() const {
    const QString path = cycle_.journal->path();
    const QString copy = path + kDamagedCopySuffix.toString() +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    try {
        writeFileReplacing(copy, readDataFile(path, kMaxJournalBytes), Durability::Flushed,
                           FileAccess::OwnerOnly);
    } catch (const FileError&) {
        return {};
    }
    return copy;
}

void Leftovers::removeTemporaryFilesOfEarlierRuns(const QString& programFolder, const Settings& settings,
                                                  const QDateTime& runStart) {
    // The outbound folder's are the import's own: a temporary answer that its journal notes, or
    // that a damaged journal may have lost the note of, must stay (sweep).
    QStringList folders{programFolder};
    if (const QString inbound = settings.text(Setting::w2wInkomende); !inbound.isEmpty()) {
        for (const QFileInfo& sub :
             QDir(inbound).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (sub.fileName().compare(u"backups", Qt::CaseInsensitive) == 0) {
                folders << sub.filePath();
            }
        }
    }
    for (const QString& folder : folders) {
        removeLeftoverTemporaryFiles(folder, runStart);
    }
}

}  // namespace vk::w2w
