#include "w2w/ImportEngine.h"

#include "planning/PlanningDatabase.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/InboundFile.h"
#include "platform/Paths.h"
#include "w2w/CycleOutcomes.h"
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
class ImportEngine::DocumentInHand final : public CurrentDocument {
public:
    DocumentInHand(CycleState& cycle, Answers& answers) : cycle_(cycle), answers_(answers) {}
    const QString& packetText() const override { return cycle_.packetText; }
    const QString& currentEntryName() const override { return cycle_.entryName; }
    const Settings& settings() const override { return cycle_.ports.settings; }
    const Clock& clock() const override { return cycle_.ports.clock; }
    const QString& documentKey() const override {
        static const QString none;
        return cycle_.record ? cycle_.record->key : none;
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
    waitingNow_.clear();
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
    cycle_.entryName.clear();
    cycle_.record.reset();
    closeFindings();
    return true;
}

void ImportEngine::noteWaiting(Hold hold, const QString& name) {
    if (hold == Hold::Unnamed) {
        return;
    }
    const QDateTime now = cycle_.ports.clock.now();
    auto known = waitingSince_.constFind(name);
    if (known == waitingSince_.cend()) {
        known = waitingSince_.insert(name, now);
    }
    const QDateTime since = *known;
    waitingNow_.insert(name);
    HoldFound& found = findings_.hold(hold);
    ++found.documents;
    if (!found.oldest || since < *found.oldest) {
        found.oldest = since;
    }
}

// The findings are complete: what no longer waits is forgotten, and the files in "Geweigerd" are
// counted. A cycle that ended early (a stop, a full disk) forgets the documents it did not reach;
// they are found again, as new, by a later one.
void ImportEngine::closeFindings() {
    for (auto it = waitingSince_.begin(); it != waitingSince_.end();) {
        it = waitingNow_.contains(it.key()) ? std::next(it) : waitingSince_.erase(it);
    }
    waitingNow_.clear();
    findRefusedFiles();
}

void ImportEngine::findRefusedFiles() {
    if (cycle_.inbound.isEmpty()) {
        return;
    }
    const QDir refused(joinPath(cycle_.inbound, kRefusedFolder.toString()));
    if (!refused.exists()) {
        cycle_.movedToRefused.clear();
        return;
    }
    // every entry: a folder or a link under a document's name is refused and moved there too
    const QStringList names = refused.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    const QSet<QString> present(names.cbegin(), names.cend());
    cycle_.movedToRefused.intersect(present);
    findings_.refusedFiles = static_cast<int>(names.size());
    findings_.refusedNew = static_cast<int>(cycle_.movedToRefused.size());
    findings_.refusedNames = names.mid(0, CycleFindings::kRefusedNamesKept);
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
        bool owed = true;
        try {
            owed = recovery_.takeUp(record);
        } catch (const Unfinished& unfinished) {
            // its file, put back by a power cut, is this record's: the listing leaves it alone
            heldByRecords_.insert(record.entryName);
            noteWaiting(unfinished.hold, record.entryName);
            continue;
        }
        if (!owed) {
            continue;
        }
        take_.restoreBackupOf(record);
        handleGuarded(record.entryName, [&] {
            if (recovery_.recover(record) == Recovery::Outcome::HandleAfresh) {
                cycle_.ports.packet.setText(cycle_.packetText);
                handleDocument(cycle_.inboundPath(record.entryName));
            }
        });
        settleSliceIfDue();
        // while the database's disk is full, one try a cycle is enough: the other records wait
        if (letTheWindowIn() || storageFull_) {
            break;
        }
    }
    cycle_.record.reset();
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
        cycle_.entryName = name;
        cycle_.packetIsCurrent = false;
        cycle_.record.reset();
        // The window has its turn before each document: its take may already wait for the
        // database (the check of its key). Once taken, a document is handled, whatever comes.
        if (letTheWindowIn()) {
            break;
        }
        handleGuarded(name, [&] {
            take_.take(name);
            handleDocument(cycle_.inboundPath(name));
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
    try {
        body();
        ++cycle_.counts.handled;
    } catch (const CycleInterrupted&) {
        throw;
    } catch (const Unfinished& unfinished) {
        noteWaiting(unfinished.hold, name);
    } catch (const Settled&) {
    } catch (const Postponed& postponed) {
        take_.sayPostponed(name, postponed);
        noteWaiting(Hold::FileNotTaken, name);
    } catch (const FileNotYetStable&) {
        // it may still be written: a later cycle looks again, without a line or an answer
        noteWaiting(Hold::FileNotTaken, name);
    } catch (const TakenElsewhere& gone) {
        cycle_.logError(gone.message());
    } catch (const DocumentBusy& busy) {
        if (!cycle_.record) {
            cycle_.logError(refusalLine(busy.message(), name));
            refuse(name);
            return;
        }
        // another connection holds the document: the record stays, and a later cycle looks again
        cycle_.logError(busy.message() +
                        QStringLiteral("; \"%1\" wacht op een volgende ronde").arg(cycle_.inboundPath(name)));
        cycle_.record.reset();
    } catch (const StorageFull& full) {
        // said once by the connection; the record stays, and the document waits for space
        if (!cycle_.record) {
            cycle_.logError(refusalLine(full.message(), name));
            refuse(name);
            return;
        }
        cycle_.record.reset();
        storageFull_ = true;
        noteWaiting(Hold::DatabaseFull, name);
    } catch (const OutcomeUnknown& unknown) {
        // the record stays: the next cycle tells by the row whether the save happened
        cycle_.logError(unknown.message());
        cycle_.record.reset();
    } catch (const std::exception& error) {
        cycle_.logError(refusalLine(errorMessage(error), name));
        refuse(name);
    } catch (...) {
        cycle_.logError(refusalLine(QStringLiteral("Onbekende fout"), name));
        refuse(name);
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
        if (!cycle_.record) {
            throw;  // an error here ends the cycle
        }
        // The refusal could not be noted or written: the record stays, and the document gets its
        // one answer at a later cycle.
        cycle_.logError(errorMessage(error));
        cycle_.record.reset();
    }
}

// From the delete on: the kind's handling, its answer, the log line.
void ImportEngine::handleDocument(const QString& path) {
    const QString kind = GetTagValue(u"<kind>", cycle_.packetText);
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
    } else if (cycle_.record) {
        noteWaiting(Hold::AnswerSpace, cycle_.entryName);
    }
    cycle_.record.reset();
}

void ImportEngine::runKindHandler(const QString& kind) {
    DocumentInHand document(cycle_, answers_);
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
