#pragma once

#include "w2w/LinkState.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace vk::w2w {

// The link's state in Dutch, short, one line each: for the window's bottom line, the tray icon's
// hint and notifications, the service's status and the --status report.

// "in orde", "wacht", "weigert", "staat stil"
QString conditionWord(Condition condition);
// A moment as a person reads it from now: "10:02" today, "11-12-2026 10:02" on another day.
QString momentText(const QDateTime& moment, const QDateTime& now);
// A length of time: "40 s", "12 min", "2 u 5 min", "3 d 4 u".
QString durationText(qint64 seconds);
// What keeps documents waiting, without its time: "de planningdatabase is niet bereikbaar".
QString holdText(const HoldFound& hold);
// How many documents a cause keeps waiting, and the oldest one's age: "3 documenten, het oudste
// 12 min"; empty when none is known.
QString waitingDocumentsText(const HoldFound& hold, const QDateTime& now);
// One cause on a line of its own: "De planningdatabase is niet bereikbaar (sinds 10:02; 3
// documenten, het oudste 12 min)".
QString holdLine(const ActiveHold& hold, const QDateTime& now);
// The state without the counts: "In orde", "Wacht sinds 10:02: …", "Weigert documenten sinds
// 10:02: de planningdatabase is niet bereikbaar (3 geweigerd)", "Staat stil sinds 10:02:
// "Communicatie automatisch inschakelen" staat uit". withRefusedCount: with the documents refused
// for the cause (a place that also shows this run's counts may leave it out).
QString stateHeadline(const LinkState& state, const QDateTime& now, bool withRefusedCount = true);
// When the link last looked for new documents, and what it did this run: "laatst gekeken
// 11-12-2026 10:02:00 · 5 verwerkt · 0 geweigerd", or "nog niet gekeken".
QString lastLookText(const LinkState& state);
// The files in the inbound folder's "Geweigerd" (refused for good, for a person to look at), and
// how many of them this run put there: "map Geweigerd: 3 bestanden (1 nieuw)"; empty when none.
QString refusedFolderText(const LinkState& state);
// The state in one line: the headline, in order with the last look, and the files in "Geweigerd":
// "In orde · laatst gekeken … · 5 verwerkt · 0 geweigerd · map Geweigerd: 1 bestand".
QString stateLine(const LinkState& state, const QDateTime& now);
// The state line, then every cause on a line of its own.
QStringList stateLines(const LinkState& state, const QDateTime& now);

}  // namespace vk::w2w
