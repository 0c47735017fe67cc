/*
 * Times the documents held back by each cause and counts the refused folder's entries for the
 * cycle's findings. During a cycle, note is called once per waiting document: it keeps the moment
 * each name was first seen waiting and adds the document to its cause's count and oldest time.
 * cycleEnded then forgets names not noted this cycle, so a document that waits again later starts
 * a new wait.
 */
#include "w2w/WaitingDocuments.h"

#include "platform/Paths.h"
#include "w2w/DocumentTake.h"

#include <QDir>

#include <iterator>

namespace vk::w2w {

void WaitingDocuments::note(Hold hold, const QString& name, const QDateTime& now, CycleFindings& findings) {
    // Unnamed holds are neither timed nor counted.
    if (hold == Hold::Unnamed) {
        return;
    }
    auto known = since_.constFind(name);
    if (known == since_.cend()) {
        // A name keeps its first moment across cycles: noted at 10:02 and again at 10:05, since
        // stays 10:02.
        known = since_.insert(name, now);
    }
    const QDateTime since = *known;
    now_.insert(name);
    HoldFound& found = findings.hold(hold);
    ++found.documents;
    if (!found.oldest || since < *found.oldest) {
        found.oldest = since;
    }
}

void WaitingDocuments::cycleEnded() {
    for (auto it = since_.begin(); it != since_.end();) {
        // erase returns the next entry, so the loop advances on both branches.
        it = now_.contains(it.key()) ? std::next(it) : since_.erase(it);
    }
    now_.clear();
}

void findRefusedFiles(const QString& inbound, QSet<QString>& movedThere, CycleFindings& findings) {
    if (inbound.isEmpty()) {
        return;
    }
    const QDir refused(joinPath(inbound, kRefusedFolder.toString()));
    if (!refused.exists()) {
        // Without the folder, nothing moved there remains, and the findings are left as they were.
        movedThere.clear();
        return;
    }
    // every entry: a folder or a link under a document's name is refused and moved there too
    const QStringList names = refused.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    const QSet<QString> present(names.cbegin(), names.cend());
    // Names moved there but since taken out no longer count: with movedThere {a, b} and the folder
    // holding {b, c}, refusedNew becomes 1.
    movedThere.intersect(present);
    findings.refusedFiles = static_cast<int>(names.size());
    findings.refusedNew = static_cast<int>(movedThere.size());
    findings.refusedNames = names.mid(0, CycleFindings::kRefusedNamesKept);
}

}  // namespace vk::w2w
