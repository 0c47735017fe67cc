/*
 * Builds the lines and the exit code of --status. report() first asks the system which processes
 * hold the folder's lock. When one does, it asks that link over the live socket and stops there on
 * an answer or on silence. Otherwise, and when nothing listens, it reads the status file and
 * judges it by who holds the lock, which process wrote it, its condition and its age. The helpers
 * print the condition, the state's own lines and the line of refused files.
 */
#include "monitor/StatusCommand.h"

#include "monitor/LiveStatus.h"
#include "monitor/StatusFile.h"
#include "platform/Clock.h"
#include "platform/LockHolders.h"
#include "platform/Paths.h"
#include "w2w/LinkStateText.h"

#include <algorithm>

namespace vk {

namespace {

constexpr int kNamesShown = 10;

// Example: 12 files, 2 new and 12 names give "Map Geweigerd: 12 bestanden (2 nieuw sinds de
// start): " followed by the first ten names and ", …".
QString refusedFilesLine(const StatusFile& status) {
    QString line = status.refusedFiles == 1
                       ? QStringLiteral("Map Geweigerd: 1 bestand")
                       : QStringLiteral("Map Geweigerd: %1 bestanden").arg(status.refusedFiles);
    if (status.refusedNew > 0) {
        line += QStringLiteral(" (%1 nieuw sinds de start)").arg(status.refusedNew);
    }
    if (!status.refusedNames.isEmpty()) {
        line += QStringLiteral(": ") + status.refusedNames.mid(0, kNamesShown).join(QStringLiteral(", "));
        // The ellipsis depends on the count, not on how many names were stored.
        if (status.refusedFiles > kNamesShown) {
            line += QStringLiteral(", \u2026");
        }
    }
    return line;
}

// The limit is the larger of 180 s and three intervals, with an interval below 1 taken as 1. A 30
// s interval gives max(180, 90) = 180, and a 120 s interval gives 360.
qint64 staleAfterSeconds(const StatusFile& status) {
    return std::max<qint64>(StatusCommand::kStaleAfterSeconds,
                            qint64(StatusCommand::kStaleIntervals) * std::max(status.intervalSeconds, 1));
}

void stateLines(const StatusFile& status, QStringList& lines) {
    lines << QStringLiteral("Toestand: %1").arg(status.condition);
    lines << status.lines;
    if (status.refusedFiles > 0) {
        lines << refusedFilesLine(status);
    }
}

// The running link's own answer: its state as it is now.
int reportAnswer(const LiveAnswer& answer, QStringList& lines) {
    QString problem;
    // Before the link's first publish the answer's JSON is empty, so it fails here and gives
    // kNeedsAttention.
    const std::optional<StatusFile> status = StatusFile::fromJson(answer.json, &problem);
    if (!status) {
        lines << QStringLiteral("Status: onbekend, de koppeling heeft nog geen toestand bepaald (%1)")
                     .arg(problem);
        return StatusCommand::kNeedsAttention;
    }
    // Milliseconds are truncated to whole seconds.
    const qint64 age = answer.ageMs / 1000;
    lines << QStringLiteral("Status: gevraagd aan de koppeling, bepaald %1 geleden door versie %2")
                 .arg(w2w::durationText(age), status->version);
    stateLines(*status, lines);
    // The age runs from the link's last publish, so a large age means its looks stopped even
    // though the socket thread still answers.
    if (age > staleAfterSeconds(*status)) {
        lines << QStringLiteral("De koppeling heeft haar toestand %1 niet bepaald: ze lijkt stil te staan")
                     .arg(w2w::durationText(age));
        return StatusCommand::kNeedsAttention;
    }
    // Only "in orde" gives exit 0; every other condition, "gestopt" included, needs attention.
    return status->condition == u"in orde" ? StatusCommand::kInOrder : StatusCommand::kNeedsAttention;
}

}  // namespace

int StatusCommand::report(const QString& programFolder, const QDateTime& now, QStringList& lines) {
    const std::vector<pid_t> holders = flockHolders(programFolder + kFolderLockFileName.toString());
    lines << QStringLiteral("Map: %1").arg(programFolder);
    if (holders.empty()) {
        lines << QStringLiteral("Koppeling: er draait geen koppeling op deze map");
    } else {
        // With several lock holders, only the first process is shown.
        lines << QStringLiteral("Koppeling: draait (proces %1)").arg(holders.front());
    }

    if (!holders.empty()) {
        const LiveAnswer answer = askRunningLink(programFolder, kAnswerWait);
        switch (answer.kind) {
            case LiveAnswer::Kind::Answered:
                return reportAnswer(answer, lines);
            case LiveAnswer::Kind::Silent:
                lines << QStringLiteral(
                             "Status: de koppeling geeft binnen %1 s geen antwoord: ze lijkt stil te staan")
                             .arg(std::chrono::duration_cast<std::chrono::seconds>(kAnswerWait).count());
                return kNeedsAttention;
            case LiveAnswer::Kind::NoServer:
                break;  // a link of another account or of an older version: its file tells
        }
    }

    QString problem;
    const std::optional<StatusFile> status = readStatusFile(programFolder, &problem);
    if (!status) {
        lines << QStringLiteral("Status: onbekend, het statusbestand is niet te lezen: %1").arg(problem);
        // An unreadable file means no link when no process holds the lock, and attention
        // otherwise.
        return holders.empty() ? kNoLink : kNeedsAttention;
    }
    const qint64 age = status->written.secsTo(now);
    lines << QStringLiteral("Statusbestand: geschreven %1 (%2 geleden) door versie %3, proces %4")
                 .arg(logTimestamp(status->written), w2w::durationText(age), status->version)
                 .arg(status->processId);
    stateLines(*status, lines);

    if (holders.empty()) {
        lines << QStringLiteral("Dit is de status van de laatste koppeling die op deze map draaide");
        return kNoLink;
    }
    // A file whose writer is none of the lock holders belongs to an earlier run.
    if (std::find(holders.cbegin(), holders.cend(), static_cast<pid_t>(status->processId)) ==
        holders.cend()) {
        lines << QStringLiteral(
            "Het statusbestand is van een eerdere koppeling; de koppeling die nu draait heeft "
            "nog geen status geschreven");
        return kNeedsAttention;
    }
    // The condition is checked before the age, so a file that is not "in orde" gets no age line.
    if (status->condition != u"in orde") {
        return kNeedsAttention;
    }
    // Example: interval 60 s and age 200 s: the limit is max(180, 180) = 180, so the file counts
    // as stale.
    if (age > staleAfterSeconds(*status)) {
        lines << QStringLiteral("Het statusbestand is %1 oud: de koppeling lijkt stil te staan")
                     .arg(w2w::durationText(age));
        return kNeedsAttention;
    }
    return kInOrder;
}

}  // namespace vk
