#pragma once

#include "w2w/CycleState.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace vk::w2w {

// The start of a run's road: what an earlier run left in the exchange folders, settled before the
// journal's open records are taken up. Everything a run clears away of earlier runs has its home here.
//
// The journal explains every file the link leaves in flight: a taken file (its claim name in the
// inbound folder) belongs to an open record, or to one already done whose removal the stop came
// before; a temporary answer in the outbound folder is noted by its open record, or was never
// noted (so never renamed) and is written anew. What is explained is taken up or removed.
//
// A journal damaged after it was written (a line that cannot be read before other entries, or a
// taken file that no record names, which only a lost record leaves) explains too little. Then
// nothing is removed or handled blindly, since a row may already be saved and an answer already
// taken: the taken files no record explains, the temporary answers no note explains, and the
// documents whose lost lines may have been their answer notes are moved into "Geweigerd" for a
// person to look at; one line says so, with where the journal was damaged, and a copy of the
// damaged journal is kept beside it. The journal is then written anew from what can be read.
class Leftovers {
public:
    explicit Leftovers(CycleState& cycle) : cycle_(cycle) {}

    // taken files of earlier runs removed between two pumps of the window's messages
    static constexpr int kRemovalsBetweenPumps = 64;

    // Removes the temporary files that writes of an earlier, killed run left behind (those older
    // than runStart): in the program folder and the inbound folder's backup folder. Once, when a run
    // starts, before its first cycle; the outbound folder's are the sweep's, with the journal.
    static void removeTemporaryFilesOfEarlierRuns(const QString& programFolder, const Settings& settings,
                                                  const QDateTime& runStart);

    // Once, at the first cycle of a run; before the journal is cut back. False when a stop was
    // asked for on the way: what is left stays for the next run, with the journal as it is.
    bool sweep();

private:
    struct Found;
    Found look() const;
    void keepAside(const Found& found);
    QString keepCopyOfJournal() const;
    static void removeUnnotedAnswers(const QString& outbound);

    CycleState& cycle_;
};

}  // namespace vk::w2w
