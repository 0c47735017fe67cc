// The link's state: what a running link finds that keeps documents waiting (real folders, a real
// SQLite database, the engine as a run has it), how long each cause lasts over the cycles, when the
// link stands still, and the Dutch lines that say it.

#include "platform/Clock.h"
#include "platform/Errors.h"
#include "settings/Settings.h"
#include "support/ExchangeFolders.h"
#include "support/ParamName.h"
#include "support/PartnerDocuments.h"
#include "support/Ports.h"
#include "support/TempFolder.h"
#include "w2w/LinkState.h"
#include "w2w/LinkStateText.h"
#include "w2w/OrderImport.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace vk::w2w {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// The fixed start of every keeper test; each cause in these tests starts at this time or a few
// seconds after it, so the lines below say "sinds 10:00".
const QDateTime kMorning(QDate(2026, 12, 11), QTime(10, 0, 0));
// The cycle interval handed to evaluate. Three of these, 30 s, is the most that may pass without a
// cycle: the standstill cases put 30 s on one side and 31 s on the other.
constexpr milliseconds kTenSeconds{10000};

// Gives the shared new-order document a pickup time. The handlers refuse an order whose pickup
// time cannot be read, and these tests need orders that are saved and answered with "BOB".
QByteArray newOrder(int id) {
    return test::newOrder(id, "<ssec>201101071146</ssec>\n");
}

// Builds a HoldFound from its fields in their declared order: hold, detail, documents, oldest.
// With the defaults a cause has no documents, no oldest time and no detail; refused keeps its
// default.
HoldFound found(Hold hold, int documents = 0, std::optional<QDateTime> oldest = {}, QString detail = {}) {
    return HoldFound{hold, std::move(detail), documents, oldest};
}

// Only the causes are filled; the counts of refused files keep their defaults, so the state lines
// below show no "Geweigerd" part.
CycleFindings findingsOf(std::vector<HoldFound> holds) {
    CycleFindings findings;
    findings.holds = std::move(holds);
    return findings;
}

// ---- the state over the cycles, by the clock ----

TEST(LinkStateKeeper, ACauseLastsFromTheCycleThatFirstFoundItUntilOneFindsItNoMore) {
    // The keeper is told when the run started. evaluate uses that time when no cycle has ended
    // yet, as the NoCycleSinceTheStart case shows.
    LinkStateKeeper keeper(kMorning);
    // A cycle that finds nothing, judged a second later with cycles on and none under way, gives
    // InOrde.
    keeper.cycleEnded({}, {}, kMorning.addSecs(10));
    EXPECT_EQ(keeper.evaluate(kMorning.addSecs(11), true, kTenSeconds, false).condition, Condition::InOrde);

    keeper.cycleEnded(findingsOf({found(Hold::DatabaseUnreachable)}), {}, kMorning.addSecs(20));
    keeper.cycleEnded(
        findingsOf({found(Hold::DatabaseUnreachable), found(Hold::OutboundMissing, 0, {}, "/uit")}), {},
        kMorning.addSecs(30));
    // The state's since is the earliest start among its causes, +20 s. Each cause keeps the time
    // of the cycle that first found it: +20 s for the database, +30 s for the folder.
    LinkState state = keeper.evaluate(kMorning.addSecs(35), true, kTenSeconds, false);
    EXPECT_EQ(state.condition, Condition::Wacht);
    EXPECT_EQ(state.since, kMorning.addSecs(20)) << "since the first cycle that found the first cause";
    ASSERT_EQ(state.holds.size(), 2U);
    EXPECT_EQ(state.holds[0].since, kMorning.addSecs(20));
    EXPECT_EQ(state.holds[1].since, kMorning.addSecs(30));
    // Attention is needed 60 s after since: +20 s + 60 s = +80 s. At +79 s it is not yet needed.
    EXPECT_FALSE(state.needsAttention(kMorning.addSecs(79)));
    EXPECT_TRUE(state.needsAttention(kMorning.addSecs(80))) << "a minute of waiting needs a person";

    // the database comes back, the folder stays away: its cause keeps its own start
    keeper.cycleEnded(findingsOf({found(Hold::OutboundMissing, 0, {}, "/uit")}), {}, kMorning.addSecs(40));
    // With the database cause gone, since moves to +30 s, the start of the cause that is left.
    state = keeper.evaluate(kMorning.addSecs(41), true, kTenSeconds, false);
    ASSERT_EQ(state.holds.size(), 1U);
    EXPECT_EQ(state.since, kMorning.addSecs(30));

    // One empty cycle ends every cause at once; a cause does not fade out over several cycles.
    keeper.cycleEnded({}, {}, kMorning.addSecs(50));
    state = keeper.evaluate(kMorning.addSecs(51), true, kTenSeconds, false);
    EXPECT_EQ(state.condition, Condition::InOrde);
    EXPECT_TRUE(state.holds.empty());
}

// Documents refused for a cause that passes (the database cannot be reached): the link refuses,
// it does not wait. The state says so from the first cycle that refused one, counts them over the
// cycles while the cause lasts, needs a person at once, and ends with the cause.
TEST(LinkStateKeeper, RefusingForACauseThatPassesIsItsOwnStateAboveWaiting) {
    LinkStateKeeper keeper(kMorning);
    // waiting for the database (a record that waits), nothing refused yet
    keeper.cycleEnded(findingsOf({found(Hold::DatabaseUnreachable, 1)}), {}, kMorning.addSecs(10));
    LinkState state = keeper.evaluate(kMorning.addSecs(11), true, kTenSeconds, false);
    EXPECT_EQ(state.condition, Condition::Wacht);
    // A cause that only keeps a document waiting needs no person at first; like any waiting, it
    // needs one only after a minute.
    EXPECT_FALSE(state.needsAttention(kMorning.addSecs(11)));

    // Refused counts are given per cycle and the state adds them up while the cause lasts: 2 at
    // +20 s plus 1 at +30 s makes the 3 in the lines below.
    HoldFound refusing = found(Hold::DatabaseUnreachable);
    refusing.refused = 2;
    keeper.cycleEnded(findingsOf({refusing, found(Hold::OutboundMissing, 0, {}, "/uit")}), {},
                      kMorning.addSecs(20));
    refusing.refused = 1;
    keeper.cycleEnded(findingsOf({refusing, found(Hold::OutboundMissing, 0, {}, "/uit")}), {},
                      kMorning.addSecs(30));
    // This cycle refuses nothing more. The cause still counts as refusing, its total stays 3 and
    // since stays at +20 s, the first refusal, rather than +10 s when the cause was first found.
    keeper.cycleEnded(
        findingsOf({found(Hold::DatabaseUnreachable), found(Hold::OutboundMissing, 0, {}, "/uit")}), {},
        kMorning.addSecs(40));
    state = keeper.evaluate(kMorning.addSecs(41), true, kTenSeconds, false);
    EXPECT_EQ(state.condition, Condition::Weigert);
    EXPECT_EQ(state.since, kMorning.addSecs(20)) << "since the first refusal";
    EXPECT_TRUE(state.needsAttention(kMorning.addSecs(41))) << "at once";
    EXPECT_EQ(conditionWord(state.condition), QStringLiteral("weigert"));
    // The one-line form names the leading cause with its count and then only the number of the
    // other causes: here the missing folder is "1 andere oorzaak".
    EXPECT_EQ(stateLine(state, kMorning.addSecs(41)),
              QStringLiteral("Weigert documenten sinds 10:00: de planningdatabase is niet bereikbaar (3 "
                             "geweigerd) en 1 andere oorzaak"));
    // stateLines gives a summary line first and then one line per cause: three causes give four
    // lines in the StateLine test. Index 1 is therefore the database cause's own line.
    EXPECT_EQ(stateLines(state, kMorning.addSecs(41)).value(1),
              QStringLiteral("De planningdatabase is niet bereikbaar (sinds 10:00; 3 documenten geweigerd)"));

    // the database is back: the other cause stays, as waiting
    keeper.cycleEnded(findingsOf({found(Hold::OutboundMissing, 0, {}, "/uit")}), {}, kMorning.addSecs(50));
    // Once nothing is refused any more, the cause that is left only keeps documents waiting, so
    // the condition drops back to Wacht.
    state = keeper.evaluate(kMorning.addSecs(51), true, kTenSeconds, false);
    EXPECT_EQ(state.condition, Condition::Wacht);
    // a new outage counts afresh
    refusing.refused = 1;
    keeper.cycleEnded(findingsOf({refusing}), {}, kMorning.addSecs(60));
    state = keeper.evaluate(kMorning.addSecs(61), true, kTenSeconds, false);
    EXPECT_EQ(state.condition, Condition::Weigert);
    EXPECT_EQ(state.since, kMorning.addSecs(60));
    EXPECT_EQ(state.holds.front().found.refused, 1);
    // cycles switched off: standing still goes before refusing
    EXPECT_EQ(keeper.evaluate(kMorning.addSecs(62), false, kTenSeconds, false).condition,
              Condition::StaatStil);
}

TEST(LinkStateKeeper, TheOldestDocumentOfACauseDatesTheCause) {
    LinkStateKeeper keeper(kMorning);
    // The cause is found at kMorning, but its oldest document was already waiting 600 s before
    // that. since takes the older time, so ten minutes of waiting need a person at once.
    keeper.cycleEnded(findingsOf({found(Hold::FileNotTaken, 3, kMorning.addSecs(-600))}), {}, kMorning);
    const LinkState state = keeper.evaluate(kMorning, true, kTenSeconds, false);
    EXPECT_EQ(state.since, kMorning.addSecs(-600));
    EXPECT_TRUE(state.needsAttention(kMorning));
}

// Standing still: the cycles switched off, or none for more than three intervals while on. A
// cycle under way (a long backlog) is no standstill.
using vk::test::PrintTo;  // cases print by their names

struct StillCase {
    const char* name;
    // Whether cycles are switched on, as the evaluate argument of that name.
    bool automatisch;
    int lastCycleSecondsAgo;  // < 0: none yet in this run (started 100 s ago)
    bool cycleRunning;
    // The condition evaluate must give.
    Condition expected;
    // The cause of a standstill evaluate must give, or None when there is none.
    Standstill standstill;
};

class LinkStandstill : public ::testing::TestWithParam<StillCase> {};

TEST_P(LinkStandstill, IsToldByTheClock) {
    const StillCase& c = GetParam();
    // now is 100 s after the start. With no cycle at all that is more than three 10 s intervals,
    // so NoCycleSinceTheStart stands still.
    const QDateTime now = kMorning.addSecs(100);
    LinkStateKeeper keeper(kMorning);
    // A negative age means cycleEnded is never called, so only the start time is known.
    if (c.lastCycleSecondsAgo >= 0) {
        keeper.cycleEnded({}, {}, now.addSecs(-c.lastCycleSecondsAgo));
    }
    // cycleRunning tells evaluate that a cycle is under way; the last case shows that this
    // outweighs a last cycle 90 s ago.
    const LinkState state = keeper.evaluate(now, c.automatisch, kTenSeconds, c.cycleRunning);
    EXPECT_EQ(state.condition, c.expected);
    EXPECT_EQ(state.standstill, c.standstill);
}

// The cases mark the bounds. With cycles off the link stands still whatever the last cycle was. A
// cycle 30 s ago, exactly three intervals, is still in order, while 31 s is a standstill. A cycle
// under way is never one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkStandstill,
    ::testing::Values(
        StillCase{"AutomatischOff", false, 5, false, Condition::StaatStil, Standstill::AutomatischOff},
        StillCase{"AutomatischOffAtTheStart", false, -1, false, Condition::StaatStil,
                  Standstill::AutomatischOff},
        StillCase{"ACycleWithinThreeIntervals", true, 30, false, Condition::InOrde, Standstill::None},
        StillCase{"NoCycleForMoreThanThreeIntervals", true, 31, false, Condition::StaatStil,
                  Standstill::NoCycle},
        StillCase{"NoCycleSinceTheStart", true, -1, false, Condition::StaatStil, Standstill::NoCycle},
        StillCase{"ALongCycleUnderWay", true, 90, true, Condition::InOrde, Standstill::None}),
    [](const ::testing::TestParamInfo<StillCase>& c) { return c.param.name; });

TEST(LinkStateKeeper, CyclesSwitchedOnAgainAreGivenThreeIntervalsBeforeTheyCountAsMissing) {
    LinkStateKeeper keeper(kMorning);
    keeper.cycleEnded({}, {}, kMorning);
    EXPECT_EQ(keeper.evaluate(kMorning.addSecs(1), true, kTenSeconds, false).condition, Condition::InOrde);
    // Switching cycles off starts the standstill at that moment, +5 s. Later evaluations keep that
    // start instead of moving it, as the +600 s check shows.
    EXPECT_EQ(keeper.evaluate(kMorning.addSecs(5), false, kTenSeconds, false).since, kMorning.addSecs(5));
    EXPECT_EQ(keeper.evaluate(kMorning.addSecs(600), false, kTenSeconds, false).since, kMorning.addSecs(5))
        << "standing still since it was switched off";
    // Switched on again at +700 s, the link is in order even though its last cycle was long
    // before. The three intervals count from the switch-on, so at +731 s, 31 s later, it stands
    // still since +700 s.
    EXPECT_EQ(keeper.evaluate(kMorning.addSecs(700), true, kTenSeconds, false).condition, Condition::InOrde);
    const LinkState state = keeper.evaluate(kMorning.addSecs(731), true, kTenSeconds, false);
    EXPECT_EQ(state.standstill, Standstill::NoCycle);
    EXPECT_EQ(state.since, kMorning.addSecs(700));
}

// ---- the lines ----

struct LineCase {
    const char* name;
    // The cause the line is written for, with its documents and oldest time.
    HoldFound hold;
    // The expected line, as UTF-8 text.
    const char* line;
};

class HoldLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(HoldLines, SayTheCauseItsStartAndItsDocuments) {
    // now is 1 h 5 min after every cause's start. Each document's age is counted from its oldest
    // time up to now and shown in at most two units. Examples: oldest +60 s gives "1 u 4 min".
    // Oldest +3600+260 s gives "40 s". Oldest a day and two hours before the start gives "1 d 3
    // u", the five minutes being dropped.
    const QDateTime now = kMorning.addSecs(3600 + 300);
    // Every active cause here started at kMorning, hence "sinds 10:00" in each line.
    const ActiveHold active{GetParam().hold, kMorning};
    EXPECT_EQ(holdLine(active, now), QString::fromUtf8(GetParam().line));
}

// With one document the age follows without "het oudste". With no documents the line has no
// bracketed count. An empty folder detail turns the missing-folder line into the "not set" line.
INSTANTIATE_TEST_SUITE_P(
    Causes, HoldLines,
    ::testing::Values(
        LineCase{"DatabaseUnreachable", found(Hold::DatabaseUnreachable, 2, kMorning.addSecs(60), "weigert"),
                 "De planningdatabase is niet bereikbaar (sinds 10:00; 2 documenten, het oudste 1 u 4 min)"},
        LineCase{"DatabaseFull", found(Hold::DatabaseFull, 1, kMorning),
                 "De schijf van de planningdatabase is vol (sinds 10:00; 1 document, 1 u 5 min)"},
        LineCase{"InboundMissing", found(Hold::InboundMissing, 0, {}, "/data/in"),
                 "De map voor inkomende bestanden \"/data/in\" is er niet (sinds 10:00)"},
        LineCase{"InboundNotSet", found(Hold::InboundMissing),
                 "Er is geen map voor inkomende bestanden ingesteld (sinds 10:00)"},
        LineCase{"OutboundMissing", found(Hold::OutboundMissing, 0, {}, "/data/uit"),
                 "De map voor uitgaande bestanden \"/data/uit\" is er niet (sinds 10:00)"},
        LineCase{
            "JournalFull", found(Hold::JournalFull, 200, kMorning.addSecs(3600 + 260)),
            "De koppeling kan niet schrijven in haar eigen map (schijf vol?) (sinds 10:00; 200 documenten, "
            "het oudste 40 s)"},
        LineCase{"AnswerSpace", found(Hold::AnswerSpace, 1, kMorning.addSecs(-86400 - 7200)),
                 "Antwoorden kunnen niet geschreven worden (sinds 10:00; 1 document, 1 d 3 u)"},
        LineCase{
            "FileNotTaken", found(Hold::FileNotTaken, 4, kMorning.addSecs(3600)),
            "Bestanden wachten op hun schrijver of kunnen niet genomen worden (sinds 10:00; 4 documenten, "
            "het oudste 5 min)"}),
    [](const ::testing::TestParamInfo<LineCase>& c) { return c.param.name; });

TEST(StateLine, SaysTheStateInOneLine) {
    const QDateTime now = kMorning.addSecs(125);
    // A fresh state is in order and has no last cycle, which the line says as "nog niet gekeken".
    LinkState state;
    EXPECT_EQ(stateLine(state, now), QString::fromUtf8("In orde · nog niet gekeken"));

    // The last cycle is shown with date and seconds. The two counts read as handled and refused,
    // in that order.
    state.lastCycle = kMorning.addSecs(120);
    state.counts = {5, 1};
    EXPECT_EQ(stateLine(state, now),
              QString::fromUtf8("In orde · laatst gekeken 11-12-2026 10:02:00 · 5 verwerkt · 1 geweigerd"));
    // The refused files are added after the counts, with the new ones in brackets.
    state.refusedFiles = 3;
    state.refusedNew = 1;
    EXPECT_EQ(stateLine(state, now),
              QString::fromUtf8("In orde · laatst gekeken 11-12-2026 10:02:00 · 5 verwerkt "
                                "· 1 geweigerd · map Geweigerd: 3 bestanden (1 nieuw)"));
    // With no new refused files the bracketed part is left out, as the next expected line shows.
    state.refusedNew = 0;

    // While waiting, the line leads with the condition and its start, then the first cause. The
    // refused files still follow it, but the counts of the last cycle are gone.
    state.condition = Condition::Wacht;
    state.since = kMorning;
    state.holds = {{found(Hold::DatabaseUnreachable, 3, kMorning), kMorning}};
    EXPECT_EQ(stateLine(state, now),
              QString::fromUtf8(
                  "Wacht sinds 10:00: de planningdatabase is niet bereikbaar (3 documenten, het oudste "
                  "2 min) · map Geweigerd: 3 bestanden"));
    // Two more causes are counted, not named, in the one-line form. With refusedFiles back at 0
    // the "Geweigerd" part disappears.
    state.holds.push_back({found(Hold::OutboundMissing, 0, {}, "/uit"), kMorning});
    state.holds.push_back({found(Hold::FileNotTaken), kMorning});
    state.refusedFiles = 0;
    EXPECT_EQ(stateLine(state, now),
              QString::fromUtf8(
                  "Wacht sinds 10:00: de planningdatabase is niet bereikbaar (3 documenten, het oudste "
                  "2 min) en 2 andere oorzaken"));
    EXPECT_EQ(stateLines(state, now).size(), 4);

    state.condition = Condition::StaatStil;
    state.standstill = Standstill::AutomatischOff;
    EXPECT_EQ(stateLine(state, now),
              QStringLiteral("Staat stil sinds 10:00: \"Communicatie automatisch inschakelen\" staat uit"));
    state.standstill = Standstill::NoCycle;
    // A standstill that started on an earlier day is dated in full; on the same day only the time
    // is shown.
    state.since = kMorning.addDays(-1);
    EXPECT_EQ(stateLine(state, now),
              QStringLiteral("Staat stil sinds 10-12-2026 10:00: er wordt niet meer naar nieuwe documenten "
                             "gekeken; het programma hangt of de computer sliep"));
}

// ---- what a running link finds ----

// One program folder with its exchange folders and an embedded database; the link's parts live
// as long as the fixture, as in a run of the program, and the clock is the test's.
class LinkFindings : public ::testing::Test, protected test::ExchangeFixture, protected test::RecordingPorts {
protected:
    // The database is a relative SQLite path. The unreachable-database test makes a missing folder
    // on such a path appear under root, and that makes its database reachable.
    LinkFindings() {
        settings.setText(Setting::Gebruiker, QStringLiteral("7"));
        settings.setText(Setting::xLoginServer, QStringLiteral("sqlite:planning.db"));
    }

    // Runs one cycle, then moves the clock 10 s on so that the next cycle happens later. It
    // returns what the cycle just run found.
    CycleFindings cycle() {
        link.engine.CheckXMLfiles();
        clock.advanceMs(10000);
        return link.findings();
    }
    // Puts an order into the inbound exchange folder under its id.
    void drop(int id) const { root.write(QStringLiteral("W2W/S2C/%1.s2c").arg(id), newOrder(id)); }
    // Documents still in the inbound folder, that is, not taken by a cycle.
    int waitingFiles() const {
        return static_cast<int>(QDir(inbound).entryList({QStringLiteral("*.s2c")}, QDir::Files).size());
    }
    // The answer file for an id in the outbound folder.
    QByteArray answer(int id) const { return test::readAll(outbound + QStringLiteral("/%1.c2s").arg(id)); }

    // These two are declared before link and so are built first; link is constructed with both of
    // them.
    QString programFolder = root.path() + u'/';
    ManualClock clock{kMorning};
    OrderImport link{{settings, packet, log, errors, pump, clock}, programFolder};
};

// A cycle that takes and saves the order finds no cause and moves no file to "Geweigerd". The
// answer carries "BOB", the same answer the handlers give a saved order.
TEST_F(LinkFindings, AnOrderlyCycleFindsNothing) {
    drop(1);
    const CycleFindings findings = cycle();
    EXPECT_TRUE(findings.holds.empty());
    EXPECT_EQ(findings.refusedFiles, 0);
    EXPECT_TRUE(answer(1).contains("BOB"));
}

TEST_F(LinkFindings, MissingFoldersAreFoundAndForgottenOnceTheyAreBack) {
    drop(1);
    // Without the outbound folder the order is not taken: it stays in the inbound folder and the
    // cause names the missing path.
    ASSERT_TRUE(QDir(outbound).removeRecursively());
    CycleFindings findings = cycle();
    const HoldFound* missing = findings.find(Hold::OutboundMissing);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->detail, outbound);
    EXPECT_EQ(waitingFiles(), 1);

    // Putting the folder back ends the cause in the next cycle, and that cycle also answers the
    // order that waited.
    root.mkdir(QStringLiteral("W2W/C2S"));
    EXPECT_TRUE(cycle().holds.empty());
    EXPECT_TRUE(answer(1).contains("BOB"));

    const QString elsewhere = root.file(QStringLiteral("nergens"));
    // An inbound setting that points nowhere is a missing inbound folder, with that path as
    // detail.
    settings.setText(Setting::w2wInkomende, elsewhere);
    findings = cycle();
    ASSERT_NE(findings.find(Hold::InboundMissing), nullptr);
    EXPECT_EQ(findings.find(Hold::InboundMissing)->detail, elsewhere);
    // An empty setting gives the same cause with an empty detail; that empty detail is what
    // holdLine writes as "no folder set".
    settings.setText(Setting::w2wInkomende, QString());
    findings = cycle();
    ASSERT_NE(findings.find(Hold::InboundMissing), nullptr);
    EXPECT_TRUE(findings.find(Hold::InboundMissing)->detail.isEmpty());
}

// Files that cannot be taken yet are counted, and the oldest keeps the time it was first found
// waiting, however many cycles it waits.
TEST_F(LinkFindings, FilesThatCannotBeTakenAreCountedWithTheOldestOnesAge) {
    // Every claim of an inbound file fails, so each dropped file stays waiting.
    link.engine.claimInboundFile = [](const QString& path, const QString&) -> bool {
        throw FileError(QStringLiteral("Het bestand \"%1\" kan niet verplaatst worden").arg(path));
    };
    drop(1);
    // The first time file 1 was seen waiting. It must survive the later cycle five minutes on.
    const QDateTime first = clock.now();
    cycle();
    drop(2);
    clock.advanceMs(5 * 60 * 1000);
    CycleFindings findings = cycle();
    const HoldFound* waiting = findings.find(Hold::FileNotTaken);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->documents, 2);
    EXPECT_EQ(waiting->oldest, first);

    // With the claim working again both waiting files are taken and answered, and the cause is
    // gone.
    link.engine.claimInboundFile = claimDeliveredFile;
    findings = cycle();
    EXPECT_EQ(findings.find(Hold::FileNotTaken), nullptr);
    EXPECT_TRUE(answer(1).contains("BOB"));
    EXPECT_TRUE(answer(2).contains("BOB"));

    // a file that waits again later is new again, also under the name of one that waited before
    link.engine.claimInboundFile = [](const QString&, const QString&) -> bool {
        throw FileError(QStringLiteral("bezet"));
    };
    drop(1);
    const QDateTime later = clock.now();
    findings = cycle();
    ASSERT_NE(findings.find(Hold::FileNotTaken), nullptr);
    EXPECT_EQ(findings.find(Hold::FileNotTaken)->documents, 1);
    EXPECT_EQ(findings.find(Hold::FileNotTaken)->oldest, later);
}

// A saved document whose answer cannot be written waits with its record; it is counted until the
// answer is written.
TEST_F(LinkFindings, AnAnswerThatCannotBeWrittenIsFoundUntilItIsWritten) {
    // A folder with the answer's own name keeps the answer from being written. The order is
    // already saved by then, so it waits with its record rather than being refused.
    ASSERT_TRUE(QDir(outbound).mkdir(QStringLiteral("4.c2s")));  // a folder in the answer's way
    drop(4);
    CycleFindings findings = cycle();
    const HoldFound* waiting = findings.find(Hold::AnswerSpace);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->documents, 1);
    ASSERT_NE(cycle().find(Hold::AnswerSpace), nullptr) << "it waits as long as the folder is in the way";

    // With the folder gone the next cycle writes the answer and the cause ends.
    ASSERT_TRUE(QDir(outbound).rmdir(QStringLiteral("4.c2s")));
    findings = cycle();
    EXPECT_EQ(findings.find(Hold::AnswerSpace), nullptr);
    EXPECT_TRUE(answer(4).contains("BOB"));
}

// A database that cannot be reached is found from the connection's last try, with what it said,
// and is forgotten at the first connect that succeeds.
TEST_F(LinkFindings, ADatabaseThatCannotBeReachedIsFoundUntilAConnectSucceeds) {
    // The database file would lie in a folder that does not exist, so the connect fails. The order
    // is refused with "WOB" and counted as refused for this cause.
    settings.setText(Setting::xLoginServer, QStringLiteral("sqlite:ontbreekt/planning.db"));
    drop(5);
    CycleFindings findings = cycle();
    const HoldFound* unreachable = findings.find(Hold::DatabaseUnreachable);
    ASSERT_NE(unreachable, nullptr);
    EXPECT_FALSE(unreachable->detail.isEmpty());
    EXPECT_EQ(unreachable->refused, 1) << "the order was refused for it";
    EXPECT_TRUE(answer(5).contains("WOB"));
    // With no document to save, the next cycle tries no connect, so the last failed try still
    // stands as the cause.
    EXPECT_NE(cycle().find(Hold::DatabaseUnreachable), nullptr) << "an idle cycle knows no better";

    // Creating the folder lets the next connect succeed. The saved order ends the cause and is
    // answered "BOB".
    root.mkdir(QStringLiteral("ontbreekt"));
    drop(6);
    findings = cycle();
    EXPECT_EQ(findings.find(Hold::DatabaseUnreachable), nullptr);
    EXPECT_TRUE(answer(6).contains("BOB"));
}

// The entries in "Geweigerd" (files, links, folders) are counted, those this run moved there as
// new; the names are listed.
TEST_F(LinkFindings, TheRefusedFilesAreCountedAndThoseOfThisRunAreNew) {
    // One file is already in "Geweigerd" before the run. A symlink and a folder under document
    // names are moved there by this cycle, making 3 entries of which 2 are new; the names come
    // back sorted.
    root.mkdir(QStringLiteral("W2W/S2C/Geweigerd"));
    root.write(QStringLiteral("W2W/S2C/Geweigerd/oud.s2c"), "eerder geweigerd");
    ASSERT_TRUE(QFile::link(root.file(QStringLiteral("elders.xml")), inbound + QStringLiteral("/link.s2c")));
    root.mkdir(QStringLiteral("W2W/S2C/map.s2c"));  // a folder under a document's name
    CycleFindings findings = cycle();
    EXPECT_EQ(findings.refusedFiles, 3);
    EXPECT_EQ(findings.refusedNew, 2);
    EXPECT_THAT(findings.refusedNames, ElementsAre(QStringLiteral("link.s2c"), QStringLiteral("map.s2c"),
                                                   QStringLiteral("oud.s2c")));
    EXPECT_TRUE(findings.holds.empty()) << "a refused file keeps nothing waiting";

    // After the two new entries are removed, only the old file is left, and it is not new.
    ASSERT_TRUE(QFile::remove(inbound + QStringLiteral("/Geweigerd/link.s2c")));
    ASSERT_TRUE(QDir(inbound + QStringLiteral("/Geweigerd/map.s2c")).removeRecursively());
    findings = cycle();
    EXPECT_EQ(findings.refusedFiles, 1);
    EXPECT_EQ(findings.refusedNew, 0);
}

}  // namespace
}  // namespace vk::w2w
