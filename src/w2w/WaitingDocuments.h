#pragma once

#include "w2w/DocumentOutcome.h"
#include "w2w/LinkState.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

namespace vk::w2w {

// Which documents wait, for what and since when, over the cycles: the part of a cycle's findings
// that the link's state tells as "wacht sinds …". A document is known by its inbound file's name
// for as long as every cycle finds it waiting; one that a cycle does not find waiting is forgotten
// at that cycle's end.
class WaitingDocuments {
public:
    // The document of that name waits for that cause in this cycle (noted in findings, with the
    // time it was first found waiting). Nothing a person need see (Hold::Unnamed) is not noted.
    void note(Hold hold, const QString& name, const QDateTime& now, CycleFindings& findings);
    // The cycle's findings are complete: what it did not find waiting is forgotten. A cycle that
    // ended early (a stop, a full disk) forgets the documents it did not reach; they are found
    // again, as new, by a later one.
    void cycleEnded();

private:
    QHash<QString, QDateTime> since_;
    QSet<QString> now_;  // found waiting in this cycle
};

// The entries in the inbound folder's "Geweigerd", counted in the findings; movedThere, the names
// this run moved there, keeps only those still there.
void findRefusedFiles(const QString& inbound, QSet<QString>& movedThere, CycleFindings& findings);

}  // namespace vk::w2w
