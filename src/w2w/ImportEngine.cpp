#include "w2w/ImportEngine.h"

#include "planning/PlanningDatabase.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/InboundFile.h"
#include "platform/Paths.h"
#include "w2w/DocumentOutcome.h"
#include "w2w/W2WFormat.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <utility>

namespace vk::w2w {

namespace {

constexpr QStringView kInboundSuffix = u".s2c";

class RunningFlag {
public:
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace

// The document in hand as its handler sees it.
class ImportEngine::HandlersView final : public CurrentDocument {
public:
    HandlersView(CycleState& cycle, Answers& answers) : cycle_(cycle), answers_(answers) {}
    const QString& packetText() const override { return cycle_.document.packetText; }
    const QString& currentEntryName() const override { return cycle_.document.entryName; }
    const Settings& settings() const override { return cycle_.ports.settings; }
    const Clock& clock() const override { return cycle_.ports.clock; }
    const QString& documentKey() const override {
        static const QString none;
        return cycle_.document.record ? cycle_.document.record->key : none;
    }
    void WriteAcknowledgement(const QString& kind, const QString& entryName) override {
        answers_.write(kind, entryName);
    }
    void logError(const QString& message) override { cycle_.logError(message); }
    void reachedPoint(CyclePoint point) override { cycle_.reachedPoint(point); }

private:
    CycleState& cycle_;
    Answers& answers_;
};

ImportEngine::ImportEngine(ImportPorts ports, DocumentHandlers& handlers, DocumentJournal* journal)
    : cycle_(ports, journal, *this),
      handlers_(handlers),
      answers_(cycle_),
      recovery_(cycle_, answers_, handlers),
      take_(cycle_, answers_, handlers),
      leftovers_(cycle_) {}

bool ImportEngine::CheckXMLfiles() {
    if (running_) {
        return true;
    }
    const RunningFlag flag(running_);
    cycle_.ackLines = QStringList();
    stopRequested_ = false;
    take_.startCycle();
    findings_ = CycleFindings();
    heldByRecords_.clear();
    try {
        runCycle();
    } catch (const CycleInterrupted&) {
        answers_.discard();
        throw;
    } catch (const std::exception& error) {
        cycle_.ports.errors.handleException(error);
    } catch (...) {
        cycle_.ports.errors.handleException(
            Error(QStringLiteral("Onbekende fout bij het verwerken van de W2W-documenten")));
    }
    settleAnswers();
    cycle_.ackLines = QStringList();
    cycle_.document.clear();
    closeFindings();
    return true;
}

void ImportEngine::noteWaiting(Hold hold, const QString& name) {
    waiting_.note(hold, name, cycle_.ports.clock.now(), findings_);
}

// The findings are complete: what no longer waits is forgotten, and the files in "Geweigerd" are
// counted.
void ImportEngine::closeFindings() {
    waiting_.cycleEnded();
    findRefusedFiles(cycle_.inbound, cycle_.movedToRefused, findings_);
}

void ImportEngine::runCycle() {
    cycle_.inbound = cycle_.ports.settings.text(Setting::w2wInkomende);
    cycle_.outbound = cycle_.ports.settings.text(Setting::w2wUitgaande);
    const QString& outbound = cycle_.outbound;
    // An empty setting names no folder (not the root of the file system).
    if (cycle_.inbound.isEmpty()) {
        findings_.hold(Hold::InboundMissing);
        return;
    }
    if (!QFileInfo(cycle_.inbound).isDir()) {
        findings_.hold(Hold::InboundMissing).detail = cycle_.inbound;
    }
    // Without the outbound folder no document could be answered: none is taken, and the folder is
    // not made here (it may be a share that is not mounted). Said once until it is back.
    if (!outbound.isEmpty() && !QFileInfo(outbound).isDir()) {
        findings_.hold(Hold::OutboundMissing).detail = outbound;
        if (!outboundMissingSaid_) {
            outboundMissingSaid_ = true;
            cycle_.logError(
                QStringLiteral("De map voor uitgaande bestanden \"%1\" is er niet; de koppeling neemt geen "
                               "documenten aan tot die er weer is")
                    .arg(outbound));
        }
        return;
    }
    outboundMissingSaid_ = false;
    handlers_.cycleStarts();
    storageFull_ = false;
    recoverUnfinished();
    // No new document is taken while the database's disk is full: it would only wait as well.
    if (!stopRequested_ && !storageFull_) {
        listInboundFolder();
    }
}

void ImportEngine::recoverUnfinished() {
    if (std::exchange(firstRecovery_, false)) {
        if (!leftovers_.sweep()) {
            stopRequested_ = true;
            return;
        }
        if (cycle_.journal != nullptr) {
            cycle_.journal->cutBack();  // a journal of settled records only is emptied at the start
        }
    }
    if (cycle_.journal == nullptr) {
        return;
    }
    for (const JournalRecord& record : cycle_.journal->pending()) {
        if (const std::optional<DocumentOutcome> nothingOwed = recovery_.takeUp(record)) {
            if (nothingOwed->kind == DocumentOutcome::Kind::Waiting) {
                // its file, put back by a power cut, is this record's: the listing leaves it alone
                heldByRecords_.insert(record.entryName);
                noteWaiting(nothingOwed->hold, record.entryName);
            }
            continue;
        }
        take_.restoreBackupOf(record);
        handleGuarded(record.entryName, [&] {
            if (std::optional<DocumentOutcome> recovered = recovery_.recover(record)) {
                return *recovered;
            }
            cycle_.ports.packet.setText(cycle_.document.packetText);
            return handleDocument(cycle_.inboundPath(record.entryName));
        });
        settleSliceIfDue();
        // while the database's disk is full, one try a cycle is enough: the other records wait
        if (letTheWindowIn() || storageFull_) {
            break;
        }
    }
    cycle_.document.letGoOfRecord();
    // What recovery answered is settled before new documents come: an amendment among them would
    // give the recovered row another key, by which its record could no longer be told.
    settleAnswers();
}

// The listing is read as the folder yields it, unsorted, with hidden and system entries and folders
// too; it ends when the iterator goes out of scope, also when an error leaves. Every name is
// listed, also one that is not valid UTF-8.
void ImportEngine::listInboundFolder() {
    FolderListing entries(cycle_.inbound);
    QSet<QString> listed;
    while (const std::optional<QString> next = entries.next()) {
        const QString& name = *next;
        if (!name.endsWith(kInboundSuffix, Qt::CaseInsensitive) || heldByRecords_.contains(name)) {
            continue;
        }
        listed.insert(name);
        cycle_.document.startEntry(name);
        // The window has its turn before each document: its take may already wait for the
        // database (the check of its key). Once taken, a document is handled, whatever comes.
        if (letTheWindowIn()) {
            break;
        }
        handleGuarded(name, [&] {
            if (std::optional<DocumentOutcome> notTaken = take_.take(name)) {
                return *notTaken;
            }
            return handleDocument(cycle_.inboundPath(name));
        });
        settleSliceIfDue();
        if (stopRequested_ || storageFull_) {
            break;
        }
    }
    if (!stopRequested_ && !storageFull_) {
        take_.forgetAllBut(listed);
    }
}

// The answers written so far are settled once a slice is full, the window's messages run first.
void ImportEngine::settleSliceIfDue() {
    if (answers_.sliceDue()) {
        letTheWindowIn();
        settleAnswers();
    }
}

void ImportEngine::settleAnswers() {
    answers_.settle();
    for (const QString& name : answers_.takeWaiting()) {
        noteWaiting(Hold::AnswerSpace, name);
    }
}

bool ImportEngine::letTheWindowIn() {
    if (cycle_.pumpAndAskStop()) {
        stopRequested_ = true;
    }
    return stopRequested_;
}

template <class Body>
void ImportEngine::handleGuarded(const QString& name, Body body) {
    DocumentOutcome outcome;
    try {
        outcome = body();
    } catch (const CycleInterrupted&) {
        throw;
    } catch (...) {
        outcome = outcomeOfFailure(name);
    }
    conclude(outcome, name);
}

// The one place where a failure on a document's road becomes the document's outcome (called while
// the failure is handled). What the database's failures leave of the record decides: without one,
// nothing was saved that a later cycle could tell, and the document is refused.
DocumentOutcome ImportEngine::outcomeOfFailure(const QString& name) {
    DocumentInHand& document = cycle_.document;
    try {
        throw;
    } catch (const DocumentBusy& busy) {
        if (!document.record) {
            return DocumentOutcome::refused(busy.message());
        }
        // another connection holds the document: the record stays, and a later cycle looks again
        cycle_.logError(busy.message() +
                        QStringLiteral("; \"%1\" wacht op een volgende ronde").arg(cycle_.inboundPath(name)));
        document.letGoOfRecord();
        return DocumentOutcome::waiting(Hold::Unnamed);
    } catch (const StorageFull& full) {
        // said once by the connection; the record stays, and the document waits for space
        if (!document.record) {
            return DocumentOutcome::refused(full.message());
        }
        document.letGoOfRecord();
        storageFull_ = true;
        return DocumentOutcome::waiting(Hold::DatabaseFull);
    } catch (const OutcomeUnknown& unknown) {
        // the record stays: the next cycle tells by the row whether the save happened
        cycle_.logError(unknown.message());
        document.letGoOfRecord();
        return DocumentOutcome::waiting(Hold::Unnamed);
    } catch (const std::exception& error) {
        return DocumentOutcome::refused(errorMessage(error));
    } catch (...) {
        return DocumentOutcome::refused(QStringLiteral("Onbekende fout"));
    }
}

// The one place where an entry's outcome is counted, said and noted.
void ImportEngine::conclude(const DocumentOutcome& outcome, const QString& name) {
    switch (outcome.kind) {
        case DocumentOutcome::Kind::Handled:
            ++cycle_.counts.handled;
            break;
        case DocumentOutcome::Kind::Refused:
            cycle_.logError(refusalLine(outcome.message, name));
            refuse(name);
            break;
        case DocumentOutcome::Kind::Waiting:
            noteWaiting(outcome.hold, name);
            break;
        case DocumentOutcome::Kind::Settled:
            break;
        case DocumentOutcome::Kind::TakenElsewhere:
            cycle_.logError(outcome.message);
            break;
        case DocumentOutcome::Kind::Postponed:
            take_.sayPostponed(name, outcome);
            noteWaiting(outcome.hold, name);
            break;
    }
}

// The error that refuses a document, and the document it refuses.
QString ImportEngine::refusalLine(const QString& message, const QString& name) const {
    return QStringLiteral("%1; het document \"%2\" is geweigerd").arg(message, cycle_.inboundPath(name));
}

void ImportEngine::refuse(const QString& name) {
    ++cycle_.counts.refused;
    ++findings_.refusedInCycle;
    try {
        answers_.write(kRefused.toString(), name);
    } catch (const FileError& error) {
        if (!cycle_.document.record) {
            throw;  // an error here ends the cycle
        }
        // The refusal could not be noted or written: the record stays, and the document gets its
        // one answer at a later cycle.
        cycle_.logError(errorMessage(error));
        cycle_.document.letGoOfRecord();
    }
}

// From the delete on: the kind's handling, its answer, the log line.
DocumentOutcome ImportEngine::handleDocument(const QString& path) {
    const QString kind = GetTagValue(u"<kind>", cycle_.document.packetText);
    try {
        runKindHandler(kind);
    } catch (const ConnectionLost& lost) {
        // Nothing of the document was committed: it is handled once more, from its text, on a new
        // connection (an amendment reads its row again). Only when no new connection can be made,
        // or it is lost again, is the document refused.
        cycle_.logError(
            QStringLiteral("De verbinding met de planningdatabase was verbroken (%1); \"%2\" wordt "
                           "opnieuw verwerkt op een nieuwe verbinding")
                .arg(lost.message(), path));
        runKindHandler(kind);
    }

    cycle_.logLine(cycle_.timestamp() + QStringLiteral(" Verbinding ") + QStringLiteral("W2W ") + kind +
                   QStringLiteral(" XML: ") + path);
    // A kind without an answer is final once logged. A record that is still there otherwise
    // belongs to a saved document whose answer could not be written: a later cycle writes it.
    if (kind != u"ADD" && kind != u"UPD") {
        cycle_.dropRecord();
    } else if (cycle_.document.record) {
        noteWaiting(Hold::AnswerSpace, cycle_.document.entryName);
    }
    cycle_.document.letGoOfRecord();
    return DocumentOutcome::handled();
}

void ImportEngine::runKindHandler(const QString& kind) {
    HandlersView document(cycle_, answers_);
    if (kind == u"ADD") {
        handlers_.handleNewOrder(document);
    }
    if (kind == u"UPD") {
        // An amendment gives its row a new key. The records of documents answered before it are
        // settled first, so that none of them is ever looked for by a key the row no longer has.
        answers_.settle();
        handlers_.handleAmendment(document);
    }
}

}  // namespace vk::w2w
