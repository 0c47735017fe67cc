#pragma once

#include "platform/FileMove.h"
#include "platform/InboundFile.h"
#include "w2w/Answers.h"
#include "w2w/CycleState.h"
#include "w2w/DocumentHandlers.h"
#include "w2w/DocumentOutcome.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace vk::w2w {

// Below the inbound folder: where a file goes that is refused for a cause that stays with it.
inline constexpr QStringView kRefusedFolder = u"Geweigerd";

// The take's stretch of a document's road: an inbound file loaded, kept in the backups, recorded
// and moved to this link's own name (claimed), or refused for good and moved out of the folder, or
// left alone for now.
class DocumentTake {
public:
    DocumentTake(CycleState& cycle, Answers& answers, DocumentHandlers& handlers);

    // The cycle starts: the backups folder is looked up anew when needed, and a journal that could
    // not be written is tried again with the first document.
    void startCycle() {
        backupFolder_.reset();
        cycle_.backupFolder.clear();
        journalHeldBack_ = false;
    }
    // Takes the inbound file of that name, to the point where its handling starts: none then. The
    // outcome when the road ends at the take: not taken (for now), or refused for good.
    std::optional<DocumentOutcome> take(const QString& name);
    // The backup copy of a document a stopped run took, written again from its record when a power
    // cut lost it (it is made durable with the answers, before the record is done).
    void restoreBackupOf(const JournalRecord& record);
    // The file waits for a cause that passes: said once for each cause and file.
    void sayPostponed(const QString& name, const DocumentOutcome& postponed);
    // What was said of files, or remembered of them, goes with the files: over months of running,
    // the link keeps no more than the folder holds.
    void forgetAllBut(const QSet<QString>& listed);

private:
    DocumentOutcome refuseForGood(const QString& name, const QString& path, const FileError& error);
    QString backupFolder();
    // The record of the document about to be taken; none (and none taken) while the journal cannot
    // be written.
    std::optional<JournalRecord> record(const QString& name, const QString& packetText,
                                        const QString& claimedPath);
    // No further document is taken in this cycle; the outage is said once.
    void holdBack(const FileError& error);

    CycleState& cycle_;
    Answers& answers_;
    DocumentHandlers& handlers_;  // draws the records' keys
    StabilityLooks looks_;
    std::optional<QString> backupFolder_;  // looked up once a cycle
    // by inbound file name: the causes said of a file that waits, and the look of a file refused
    // for good that could not be moved out of the folder
    QHash<QString, QSet<int>> postponedReported_;
    QHash<QString, EntryLook> leftAlone_;
    // No record could be written: no further document is taken in this cycle. The outage is said
    // once when it starts and once when a record can be written again.
    bool journalHeldBack_ = false;
    bool journalOutageSaid_ = false;
};

}  // namespace vk::w2w
