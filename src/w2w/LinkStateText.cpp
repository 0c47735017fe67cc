#include "w2w/LinkStateText.h"

#include "platform/Clock.h"

#include <algorithm>

namespace vk::w2w {

namespace {

QString capitalised(QString text) {
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

QString standstillText(const LinkState& state, const QDateTime& now) {
    if (state.standstill == Standstill::AutomatischOff) {
        return QStringLiteral("Automatisch staat uit");
    }
    return state.since ? QStringLiteral("geen cyclus sinds %1").arg(momentText(*state.since, now))
                       : QStringLiteral("geen cyclus");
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

QString momentText(const QDateTime& moment, const QDateTime& now) {
    return moment.date() == now.date() ? moment.toString(QStringLiteral("HH:mm"))
                                       : moment.toString(QStringLiteral("dd-MM-yyyy HH:mm"));
}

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
            return QStringLiteral("het journaal kan niet geschreven worden");
        case Hold::AnswerSpace:
            return QStringLiteral("antwoorden kunnen niet geschreven worden");
        case Hold::FileNotTaken:
            return QStringLiteral("bestanden wachten op hun schrijver of kunnen niet genomen worden");
    }
    return QStringLiteral("documenten wachten");
}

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

QString refusedText(int refused) {
    return refused == 1 ? QStringLiteral("1 document geweigerd")
                        : QStringLiteral("%1 documenten geweigerd").arg(refused);
}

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

QString stateLine(const LinkState& state, const QDateTime& now) {
    QString line;
    switch (state.condition) {
        case Condition::InOrde:
            line = state.lastCycle ? QStringLiteral(
                                         "In orde \u00b7 laatste cyclus %1 \u00b7 %2 verwerkt \u00b7 %3 "
                                         "geweigerd")
                                         .arg(logTimestamp(*state.lastCycle))
                                         .arg(state.counts.handled)
                                         .arg(state.counts.refused)
                                   : QStringLiteral("In orde \u00b7 nog geen cyclus");
            break;
        case Condition::Wacht: {
            const ActiveHold& first = state.holds.front();
            line = QStringLiteral("Wacht sinds %1: %2")
                       .arg(state.since ? momentText(*state.since, now) : QString(), holdText(first.found));
            if (const QString documents = waitingDocumentsText(first.found, now); !documents.isEmpty()) {
                line += QStringLiteral(" (%1)").arg(documents);
            }
            if (const auto others = static_cast<int>(state.holds.size()) - 1; others > 0) {
                line += others == 1 ? QStringLiteral(" en 1 andere oorzaak")
                                    : QStringLiteral(" en %1 andere oorzaken").arg(others);
            }
            break;
        }
        case Condition::Weigert: {
            const auto first = std::find_if(state.holds.cbegin(), state.holds.cend(),
                                            [](const ActiveHold& hold) { return hold.found.refused > 0; });
            line = QStringLiteral("Weigert documenten sinds %1: %2 (%3 geweigerd)")
                       .arg(state.since ? momentText(*state.since, now) : QString(), holdText(first->found))
                       .arg(first->found.refused);
            if (const auto others = static_cast<int>(state.holds.size()) - 1; others > 0) {
                line += others == 1 ? QStringLiteral(" en 1 andere oorzaak")
                                    : QStringLiteral(" en %1 andere oorzaken").arg(others);
            }
            break;
        }
        case Condition::StaatStil:
            line = state.standstill == Standstill::AutomatischOff && state.since
                       ? QStringLiteral("Staat stil sinds %1: %2")
                             .arg(momentText(*state.since, now), standstillText(state, now))
                       : QStringLiteral("Staat stil: %1").arg(standstillText(state, now));
            break;
    }
    if (state.refusedFiles > 0) {
        line += state.refusedNew > 0 ? QStringLiteral(" \u00b7 %1 in Geweigerd (%2 nieuw)")
                                           .arg(state.refusedFiles)
                                           .arg(state.refusedNew)
                                     : QStringLiteral(" \u00b7 %1 in Geweigerd").arg(state.refusedFiles);
    }
    return line;
}

QStringList stateLines(const LinkState& state, const QDateTime& now) {
    QStringList lines{stateLine(state, now)};
    for (const ActiveHold& hold : state.holds) {
        lines << holdLine(hold, now);
    }
    return lines;
}

}  // namespace vk::w2w
