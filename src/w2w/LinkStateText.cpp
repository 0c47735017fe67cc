/*
 * Turns a LinkState into the Dutch status texts. stateLine gives one summary line: the headline,
 * the last look for a link in order, and the Geweigerd folder count. stateLines adds one line per
 * kept cause below it. The headline names one cause and counts the others, while the per-cause
 * lines follow the holds' order. Times are shown with momentText relative to now, and ages with
 * durationText.
 */
#include "w2w/LinkStateText.h"

#include "platform/Clock.h"

#include <algorithm>

namespace vk::w2w {

namespace {

// Only the first character is raised; an empty text stays empty.
QString capitalised(QString text) {
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

// Any standstill other than AutomatischOff gets the no-cycle text.
QString standstillText(const LinkState& state) {
    if (state.standstill == Standstill::AutomatischOff) {
        return QStringLiteral("\"Communicatie automatisch inschakelen\" staat uit");
    }
    // no look for more than three intervals while none is under way: the timer does not run
    return QStringLiteral(
        "er wordt niet meer naar nieuwe documenten gekeken; het programma hangt of de computer "
        "sliep");
}

// The first cause is named in the headline, so only the rest are counted: 2 causes give " en 1
// andere oorzaak", 3 give " en 2 andere oorzaken", and 1 or none give nothing.
QString otherCausesText(const LinkState& state) {
    const auto others = static_cast<int>(state.holds.size()) - 1;
    if (others <= 0) {
        return {};
    }
    return others == 1 ? QStringLiteral(" en 1 andere oorzaak")
                       : QStringLiteral(" en %1 andere oorzaken").arg(others);
}

}  // namespace

QString conditionWord(Condition condition) {
    switch (condition) {
        case Condition::InOrde:
            return QStringLiteral("in orde");
        case Condition::Wacht:
            return QStringLiteral("wacht");
        case Condition::Weigert:
            return QStringLiteral("weigert");
        case Condition::StaatStil:
            return QStringLiteral("staat stil");
    }
    return {};
}

// A moment on now's date shows only its time; any other date adds the day.
QString momentText(const QDateTime& moment, const QDateTime& now) {
    return moment.date() == now.date() ? moment.toString(QStringLiteral("HH:mm"))
                                       : moment.toString(QStringLiteral("dd-MM-yyyy HH:mm"));
}

// Units truncate, and only the next smaller one is kept: 45 gives "45 s", 3725 gives 62 min and so
// "1 u 2 min", and 90000 gives 25 u and so "1 d 1 u"; negative seconds count as 0.
QString durationText(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    const qint64 minutes = seconds / 60;
    if (minutes < 60) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    const qint64 hours = minutes / 60;
    if (hours < 24) {
        return minutes % 60 == 0 ? QStringLiteral("%1 u").arg(hours)
                                 : QStringLiteral("%1 u %2 min").arg(hours).arg(minutes % 60);
    }
    return hours % 24 == 0 ? QStringLiteral("%1 d").arg(hours / 24)
                           : QStringLiteral("%1 d %2 u").arg(hours / 24).arg(hours % 24);
}

// Unnamed, and any value the switch does not list, ends in the generic "documenten wachten".
QString holdText(const HoldFound& hold) {
    switch (hold.hold) {
        case Hold::Unnamed:
            break;
        case Hold::DatabaseUnreachable:
            return QStringLiteral("de planningdatabase is niet bereikbaar");
        case Hold::DatabaseFull:
            return QStringLiteral("de schijf van de planningdatabase is vol");
        case Hold::InboundMissing:
            return hold.detail.isEmpty()
                       ? QStringLiteral("er is geen map voor inkomende bestanden ingesteld")
                       : QStringLiteral("de map voor inkomende bestanden \"%1\" is er niet").arg(hold.detail);
        case Hold::OutboundMissing:
            return QStringLiteral("de map voor uitgaande bestanden \"%1\" is er niet").arg(hold.detail);
        case Hold::JournalFull:
            return QStringLiteral("de koppeling kan niet schrijven in haar eigen map (schijf vol?)");
        case Hold::AnswerSpace:
            return QStringLiteral("antwoorden kunnen niet geschreven worden");
        case Hold::FileNotTaken:
            return QStringLiteral("bestanden wachten op hun schrijver of kunnen niet genomen worden");
    }
    return QStringLiteral("documenten wachten");
}

// Nothing when the count is unknown (0 or less); the age is left out when there is no oldest.
QString waitingDocumentsText(const HoldFound& hold, const QDateTime& now) {
    if (hold.documents <= 0) {
        return {};
    }
    const QString age = hold.oldest ? durationText(hold.oldest->secsTo(now)) : QString();
    if (hold.documents == 1) {
        return age.isEmpty() ? QStringLiteral("1 document") : QStringLiteral("1 document, %1").arg(age);
    }
    return age.isEmpty() ? QStringLiteral("%1 documenten").arg(hold.documents)
                         : QStringLiteral("%1 documenten, het oudste %2").arg(hold.documents).arg(age);
}

// Plural for any count other than 1, 0 included; holdLine calls it only with more than 0.
QString refusedText(int refused) {
    return refused == 1 ? QStringLiteral("1 document geweigerd")
                        : QStringLiteral("%1 documenten geweigerd").arg(refused);
}

// Builds, for example, "De planningdatabase is niet bereikbaar (sinds 10:00; 5 documenten
// geweigerd; 2 documenten, het oudste 3 min)", leaving out the parts that are 0.
QString holdLine(const ActiveHold& hold, const QDateTime& now) {
    QString within = QStringLiteral("sinds %1").arg(momentText(hold.since, now));
    if (hold.found.refused > 0) {
        within += QStringLiteral("; ") + refusedText(hold.found.refused);
    }
    if (const QString documents = waitingDocumentsText(hold.found, now); !documents.isEmpty()) {
        within += QStringLiteral("; ") + documents;
    }
    return QStringLiteral("%1 (%2)").arg(capitalised(holdText(hold.found)), within);
}

QString lastLookText(const LinkState& state) {
    if (!state.lastCycle) {
        return QStringLiteral("nog niet gekeken");
    }
    // The counts are those of the whole run, as the last cycle reported them.
    return QStringLiteral("laatst gekeken %1 \u00b7 %2 verwerkt \u00b7 %3 geweigerd")
        .arg(logTimestamp(*state.lastCycle))
        .arg(state.counts.handled)
        .arg(state.counts.refused);
}

// Empty while Geweigerd holds no files; the new ones are added only when this run put some there.
QString refusedFolderText(const LinkState& state) {
    if (state.refusedFiles <= 0) {
        return {};
    }
    QString text = state.refusedFiles == 1
                       ? QStringLiteral("map Geweigerd: 1 bestand")
                       : QStringLiteral("map Geweigerd: %1 bestanden").arg(state.refusedFiles);
    if (state.refusedNew > 0) {
        text += QStringLiteral(" (%1 nieuw)").arg(state.refusedNew);
    }
    return text;
}

QString stateHeadline(const LinkState& state, const QDateTime& now, bool withRefusedCount) {
    const QString since = state.since ? momentText(*state.since, now) : QString();
    switch (state.condition) {
        case Condition::InOrde:
            return QStringLiteral("In orde");
        case Condition::Wacht: {
            // Relies on evaluate giving Wacht only when causes are kept; front() is the first in
            // Hold order, which need not be the cause that started earliest and set since.
            const ActiveHold& first = state.holds.front();
            QString line = QStringLiteral("Wacht sinds %1: %2").arg(since, holdText(first.found));
            if (const QString documents = waitingDocumentsText(first.found, now); !documents.isEmpty()) {
                line += QStringLiteral(" (%1)").arg(documents);
            }
            return line + otherCausesText(state);
        }
        case Condition::Weigert: {
            // The named cause is the first in Hold order with refusals; evaluate gives Weigert
            // only when a cause has refusingSince, which cycleEnded sets together with a positive
            // count.
            const auto first = std::find_if(state.holds.cbegin(), state.holds.cend(),
                                            [](const ActiveHold& hold) { return hold.found.refused > 0; });
            QString line =
                QStringLiteral("Weigert documenten sinds %1: %2").arg(since, holdText(first->found));
            if (withRefusedCount) {
                line += QStringLiteral(" (%1 geweigerd)").arg(first->found.refused);
            }
            return line + otherCausesText(state);
        }
        case Condition::StaatStil:
            // Without a since, the line drops its time.
            return state.since ? QStringLiteral("Staat stil sinds %1: %2").arg(since, standstillText(state))
                               : QStringLiteral("Staat stil: %1").arg(standstillText(state));
    }
    return {};
}

QString stateLine(const LinkState& state, const QDateTime& now) {
    QString line = stateHeadline(state, now);
    // The last look is shown only for a link in order; the Geweigerd count is added in every
    // condition.
    if (state.condition == Condition::InOrde) {
        line += QStringLiteral(" \u00b7 ") + lastLookText(state);
    }
    if (const QString folder = refusedFolderText(state); !folder.isEmpty()) {
        line += QStringLiteral(" \u00b7 ") + folder;
    }
    return line;
}

QStringList stateLines(const LinkState& state, const QDateTime& now) {
    QStringList lines{stateLine(state, now)};
    // Every kept cause gets its own line, also under a standstill headline that names none of
    // them.
    for (const ActiveHold& hold : state.holds) {
        lines << holdLine(hold, now);
    }
    return lines;
}

}  // namespace vk::w2w
