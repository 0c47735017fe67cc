#pragma once

#include "w2w/Answers.h"
#include "w2w/CurrentDocument.h"
#include "w2w/CycleState.h"
#include "w2w/DocumentHandlers.h"
#include "w2w/DocumentJournal.h"
#include "w2w/DocumentOutcome.h"
#include "w2w/DocumentTake.h"
#include "w2w/Leftovers.h"
#include "w2w/LinkState.h"
#include "w2w/Recovery.h"
#include "w2w/WaitingDocuments.h"

#include <QString>
#include <QStringList>

namespace vk::w2w {

// The import engine: one call of CheckXMLfiles makes one pass over the inbound folder. It conducts
// the cycle; each stretch of a document's road has its own part: the recovery of what a stopped
// run left, the take, the handling (the handlers), the answer. The seams (CycleSeams) are the
// engine's own members, for tests to set.
class ImportEngine : public CycleSeams {
public:
    // journal: where documents in flight are recorded; without one nothing is recorded
    ImportEngine(ImportPorts ports, DocumentHandlers& handlers, DocumentJournal* journal = nullptr);
    ImportEngine(const ImportEngine&) = delete;
    ImportEngine& operator=(const ImportEngine&) = delete;

    // One cycle: first the documents that a stopped run left unanswered (from the journal), then
    // the inbound folder. Always returns true; no error of the cycle reaches the caller (only a
    // test's CycleInterrupted does). A call made while a cycle runs (a timer tick handled while
    // messages are pumped) returns at once. The window's messages run between every two steps;
    // when the program is asked to end meanwhile, the cycle ends after the step it is at, in order.
    bool CheckXMLfiles();
    bool cycleRunning() const { return running_; }
    const DocumentCounts& counts() const { return cycle_.counts; }
    // What the last cycle found that keeps documents waiting, and the files in "Geweigerd".
    const CycleFindings& findings() const { return findings_; }

    // The last acknowledgement's lines (kept until the end of the cycle).
    const QStringList& acknowledgementLines() const { return cycle_.ackLines; }

    // A line of the link's own in the form of the cycle's error lines (what the connection to the
    // database has to say).
    void logError(const QString& message) { cycle_.logError(message); }

private:
    class HandlersView;

    void runCycle();
    void recoverUnfinished();
    void listInboundFolder();
    // Runs a stretch of the road that returns the entry's outcome, and settles that outcome.
    template <class Body>
    void handleGuarded(const QString& name, Body body);
    DocumentOutcome outcomeOfFailure(const QString& name);
    void conclude(const DocumentOutcome& outcome, const QString& name);
    void refuse(const QString& name);
    QString refusalLine(const QString& message, const QString& name) const;
    DocumentOutcome handleDocument(const QString& path);
    void runKindHandler(const QString& kind);
    void settleSliceIfDue();
    // Settles the answers written so far; those that cannot be put in place are found waiting.
    void settleAnswers();
    // Lets the window's messages run; true once the program has been asked to end in this cycle.
    bool letTheWindowIn();
    // A document (by its inbound file's name) waits for that cause in this cycle.
    void noteWaiting(Hold hold, const QString& name);
    void closeFindings();

    CycleState cycle_;
    DocumentHandlers& handlers_;
    Answers answers_;
    Recovery recovery_;
    DocumentTake take_;
    Leftovers leftovers_;
    bool running_ = false;
    bool firstRecovery_ = true;
    // inbound files that open records hold in this cycle: the listing leaves them alone
    QSet<QString> heldByRecords_;
    bool outboundMissingSaid_ = false;
    bool stopRequested_ = false;  // in this cycle
    bool storageFull_ = false;    // the database's disk was found full in this cycle
    CycleFindings findings_;      // of the last cycle (of this one while it runs)
    WaitingDocuments waiting_;
};

}  // namespace vk::w2w
