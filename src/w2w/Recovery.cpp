#include "w2w/Recovery.h"

#include "planning/PlanningDatabase.h"
#include "platform/Errors.h"
#include "platform/FileMove.h"
#include "platform/FileNames.h"
#include "platform/InboundFile.h"
#include "w2w/DocumentOutcome.h"
#include "w2w/W2WFormat.h"

#include <QFileInfo>

namespace vk::w2w {

std::optional<DocumentOutcome> Recovery::takeUp(const JournalRecord& record) {
    CycleState& c = cycle_;
    c.document.takeUp(record);
    const QString path = c.inboundPath(record.entryName);
    if (!record.claimedPath.isEmpty()) {
        // A power cut can undo the move that took the file while its record, its save and even
        // its answer last: the file is back under its own name. It is this record's document (the
        // same text): taken again under the record's name, it is recovered as any other, and never
        // handled afresh by the listing.
        if (!fileExists(record.claimedPath) && stillInTheFolder(path, record.packetText)) {
            try {
                c.seams.claimInboundFile(path, record.claimedPath);
            } catch (const FileError&) {
                // not movable now: the record waits, and the listing leaves the file to it
                c.document.letGoOfRecord();
                return DocumentOutcome::waiting(Hold::FileNotTaken);
            }
        }
        if (!fileExists(record.claimedPath) && !record.refused && !record.answer) {
            // The file was never moved to this link's name: it is still in the folder, and the
            // listing takes it as any other, or another link on the folder took it first.
            const bool inTheFolder = stillInTheFolder(path, record.packetText);
            c.dropRecord();
            if (!inTheFolder) {
                c.logError(QStringLiteral("Het bestand \"%1\" is door een ander programma opgehaald voordat "
                                          "deze koppeling het kon nemen; het krijgt van deze koppeling geen "
                                          "antwoord")
                               .arg(path));
            }
            return DocumentOutcome::settled();
        }
        c.claims.insert(QFileInfo(record.claimedPath).fileName());
    } else if (!record.refused && stillInTheFolder(path, record.packetText)) {
        // (a record of an earlier version, which deleted the file) A run that stopped before the
        // delete left the file in the folder: the listing takes it as any other, and the record
        // goes. A different document under the same name is not this one: its record is recovered.
        c.dropRecord();
        return DocumentOutcome::settled();
    }
    // A file refused unread whose move out of the folder did not happen yet: the listing refuses it
    // again, once.
    if (record.refused && !record.answer && record.packetText.isEmpty() && lookAt(path)) {
        c.dropRecord();
        return DocumentOutcome::settled();
    }
    return std::nullopt;
}

std::optional<DocumentOutcome> Recovery::recover(const JournalRecord& record) {
    CycleState& c = cycle_;
    if (record.answer) {
        return answers_.finishNoted(record);
    }
    if (record.refused) {
        answers_.write(kRefused.toString(), record.entryName);
        return DocumentOutcome::handled();
    }
    const QString path = c.inboundPath(record.entryName);
    bool saved = false;
    try {
        try {
            saved = handlers_.documentSaved(record);
        } catch (const ConnectionLost&) {
            saved = handlers_.documentSaved(record);  // asked once more on a new connection
        }
    } catch (const DocumentBusy& busy) {
        // A transaction of an earlier connection still holds the document: it may yet commit the
        // save. Handled afresh now, the document could be saved twice; the record waits.
        if (!busyReported_.contains(record.id)) {
            busyReported_.insert(record.id);
            c.logError(QStringLiteral("Het onafgemaakte document \"%1\" wacht: %2; of het bewaard is, blijkt "
                                      "bij een volgende ronde")
                           .arg(path, busy.message()));
        }
        c.document.letGoOfRecord();
        return DocumentOutcome::waiting(Hold::Unnamed);
    } catch (const std::exception& error) {
        // without the database nothing can be told: the record waits for the next cycle
        if (!unreachableReported_.contains(record.id)) {
            unreachableReported_.insert(record.id);
            c.logError(QStringLiteral("Het onafgemaakte document \"%1\" wacht op de database: %2")
                           .arg(path, errorMessage(error)));
        }
        c.document.letGoOfRecord();
        return DocumentOutcome::waiting(Hold::DatabaseUnreachable);
    }
    if (!saved) {
        return std::nullopt;
    }
    // a saved document is answered "BOB", however long the answer has to wait for space
    try {
        answers_.write(kAcknowledged.toString(), record.entryName);
    } catch (const FileError& error) {
        return answers_.waitForSpace(record, error);
    }
    c.logLine(c.timestamp() + QStringLiteral(" Verbinding W2W ") + record.kind + QStringLiteral(" XML: ") +
              path + QStringLiteral(" (hersteld: al bewaard, bevestiging alsnog geschreven)"));
    return DocumentOutcome::handled();
}

bool Recovery::stillInTheFolder(const QString& path, const QString& packetText) const {
    try {
        return fileExists(path) && loadTextFile(path) == packetText;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vk::w2w
