// Where a person or a monitor learns the link's state: the notices (when, how often), the status
// file, and `VeloraKarvexClient --status` against a real link on a real folder.

#include "monitor/AttentionNotices.h"
#include "monitor/StatusCommand.h"
#include "monitor/StatusFile.h"
#include "platform/Clock.h"
#include "shell/ClientProcess.h"
#include "support/ExchangeFolders.h"
#include "support/ParamName.h"
#include "support/PrivatePostgres.h"
#include "support/TempFolder.h"
#include "w2w/LinkStateText.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vk {
namespace {

using test::ProcessResult;
using test::runClient;
using w2w::Condition;
using w2w::Hold;

// A fixed moment, so that notice bodies show known clock times: a wait since kMorning reads "sinds
// 10:00", and a hold first seen 100 s later reads "sinds 10:01".
const QDateTime kMorning(QDate(2026, 12, 11), QTime(10, 0, 0));

// Builds a waiting state with one hold: the outbound folder "/uit" is missing, with 0 documents
// and no oldest time. The outer pair adds when the hold began, which the notice body shows after
// "sinds". The status file test changes the found documents and oldest time on this same hold.
w2w::LinkState waiting(const QDateTime& since) {
    w2w::LinkState state;
    state.condition = Condition::Wacht;
    state.since = since;
    state.holds = {{w2w::HoldFound{Hold::OutboundMissing, QStringLiteral("/uit"), 0, {}}, since}};
    return state;
}

// Leaves the condition at its default, which every test here treats as in order. Only lastCycle is
// set, so an end notice reads "laatst gekeken" at 10:00:00 with both counts at 0.
w2w::LinkState inOrder() {
    w2w::LinkState state;
    state.lastCycle = kMorning;
    return state;
}

// ---- notices ----

// One notice when a state that needs a person has lasted its minute, one when it ends, never two
// within a minute; a wait shorter than a minute, or a refused document, tells nobody.
TEST(AttentionNotices, OnceWhenItStartsOnceWhenItEndsAndNeverTwoWithinAMinute) {
    // look keeps what it last told and when between calls, so the same input gives a notice once
    // and nothing after. Each case below depends on the calls before it.
    AttentionNotices notices;
    const QDateTime start = kMorning;
    // The boundary of the minute: a wait that began at start is told at 60 s, not at 59 s.
    EXPECT_FALSE(notices.look(waiting(start), start.addSecs(59))) << "not before it has lasted a minute";
    std::optional<AttentionNotice> told = notices.look(waiting(start), start.addSecs(60));
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->warning);
    EXPECT_EQ(told->title, QStringLiteral("De koppeling wacht"));
    EXPECT_EQ(told->body,
              QStringLiteral("De map voor uitgaande bestanden \"/uit\" is er niet (sinds 10:00)"));
    // At 65 s the state is unchanged, so it was already told.
    EXPECT_FALSE(notices.look(waiting(start), start.addSecs(65))) << "once for the whole state";

    // it ends 10 s after the notice: held back for the rest of the minute, then told
    const QDateTime ended = start.addSecs(70);
    // The wait ends at 70 s, only 10 s after the notice at 60 s. The end is held back until 60 +
    // 60 = 120 s, which is ended + 50.
    EXPECT_FALSE(notices.look(inOrder(), ended));
    // At 119 s, one second short of a minute since the notice.
    EXPECT_FALSE(notices.look(inOrder(), ended.addSecs(49)));
    told = notices.look(inOrder(), ended.addSecs(50));
    ASSERT_TRUE(told);
    EXPECT_FALSE(told->warning);
    EXPECT_EQ(told->title, QStringLiteral("De koppeling is weer in orde"));
    // The end notice body is the state's own line. Its "0 verwerkt · 0 geweigerd" comes from the
    // empty counts.
    EXPECT_EQ(told->body,
              QStringLiteral("In orde \u00b7 laatst gekeken 11-12-2026 10:00:00 \u00b7 0 verwerkt \u00b7 0 "
                             "geweigerd"));

    // a state that comes and goes within the minute after a notice is never told
    const QDateTime again = ended.addSecs(60);
    // again is start + 130, 10 s after the end notice at 120 s. This wait began 70 s before, so it
    // has lasted its minute, yet it falls within the minute after a notice and is not told.
    EXPECT_FALSE(notices.look(waiting(again.addSecs(-70)), again));
    // Its end is not told either, because its start never was, even ten minutes on.
    EXPECT_FALSE(notices.look(inOrder(), again.addSecs(10)));
    EXPECT_FALSE(notices.look(inOrder(), again.addSecs(600)));

    // refused documents alone need nobody
    w2w::LinkState refused = inOrder();
    // Refused counts without the refusing condition: the state stays in order.
    refused.counts.refused = 1;
    refused.refusedFiles = 1;
    refused.refusedNew = 1;
    EXPECT_FALSE(notices.look(refused, again.addSecs(700)));
}

// Refusing documents is told at once, also when the link already waited and was told so; its end
// is told as any.
// A wait that goes on for minutes after its notice, looked at every 5 seconds as the link does, is
// told once; its end is told once.
TEST(AttentionNotices, AWarningIsToldOnceHoweverLongItsCauseLasts) {
    AttentionNotices notices;
    const QDateTime start = kMorning;
    ASSERT_TRUE(notices.look(waiting(start), start.addSecs(60)));
    // Looks every 5 s from 65 s to 1800 s, which is 348 looks. The state is the same wait each
    // time, so none may tell it again.
    for (int s = 65; s <= 1800; s += 5) {
        ASSERT_FALSE(notices.look(waiting(start), start.addSecs(s))) << s << " s into the wait";
    }
    // At 1805 s the last notice is far more than a minute old, so the end is told at once.
    const std::optional<AttentionNotice> ended = notices.look(inOrder(), start.addSecs(1805));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->title, QStringLiteral("De koppeling is weer in orde"));
    EXPECT_FALSE(notices.look(inOrder(), start.addSecs(1900)));
}

TEST(AttentionNotices, RefusingIsToldAtOnceAndAsAStateOfItsOwn) {
    AttentionNotices notices;
    // A wait is told at 60 s. It is the notice that limits the refusal below.
    ASSERT_TRUE(notices.look(waiting(kMorning), kMorning.addSecs(60)));
    w2w::LinkState refusing;
    refusing.condition = Condition::Weigert;
    refusing.since = kMorning.addSecs(120);
    // The fifth field of the found hold is the refused count, shown as "3 documenten geweigerd".
    // The body's "sinds 10:01" comes from the hold's first time (100 s, 10:01:40), not from the
    // state's since (120 s, which would read 10:02).
    refusing.holds = {{w2w::HoldFound{Hold::DatabaseUnreachable, QStringLiteral("geen verbinding"), 0, {}, 3},
                       kMorning.addSecs(100), kMorning.addSecs(120)}};
    // At 119 s only 59 s have passed since the wait's notice at 60 s. A refusal, though told
    // without waiting its own minute, still keeps the one-a-minute rule.
    EXPECT_FALSE(notices.look(refusing, kMorning.addSecs(119))) << "one notice a minute at most";
    const std::optional<AttentionNotice> told = notices.look(refusing, kMorning.addSecs(120));
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->warning);
    EXPECT_EQ(told->title, QStringLiteral("De koppeling weigert documenten"));
    EXPECT_EQ(told->body,
              QStringLiteral("De planningdatabase is niet bereikbaar (sinds 10:01; 3 documenten geweigerd)"));
    EXPECT_FALSE(notices.look(refusing, kMorning.addSecs(300))) << "once for the whole state";

    // With no earlier notice, the refusal is told 1 s after it began, not after a minute.
    AttentionNotices fresh;
    const std::optional<AttentionNotice> first = fresh.look(refusing, kMorning.addSecs(121));
    ASSERT_TRUE(first) << "not after a minute: at once";
    EXPECT_EQ(first->title, QStringLiteral("De koppeling weigert documenten"));
}

// A standstill is also told after 1 s. Its body names the setting that is off, with the time it
// stood still since.
TEST(AttentionNotices, AStandstillIsToldAtOnce) {
    AttentionNotices notices;
    w2w::LinkState still;
    still.condition = Condition::StaatStil;
    still.standstill = w2w::Standstill::AutomatischOff;
    still.since = kMorning;
    const std::optional<AttentionNotice> told = notices.look(still, kMorning.addSecs(1));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->title, QStringLiteral("De koppeling staat stil"));
    EXPECT_EQ(told->body,
              QStringLiteral("Staat stil sinds 10:00: \"Communicatie automatisch inschakelen\" staat uit"));
}

// ---- the status file ----

TEST(StatusFile, ReadsBackWhatItWrote) {
    // Writes a full status to a temporary folder and reads each field back.
    test::TempFolder dir;
    w2w::LinkState state = waiting(kMorning);
    state.holds.front().found.documents = 2;
    state.holds.front().found.oldest = kMorning.addSecs(-30);
    // The counts pair is handled then refused, read back as 7 and 1.
    state.counts = {7, 1};
    state.lastCycle = kMorning.addSecs(50);
    state.refusedFiles = 2;
    state.refusedNew = 1;
    state.refusedNames = {QStringLiteral("a.s2c"), QStringLiteral("b.s2c")};
    // of takes the state and the moment of writing. The version, process, folder and interval are
    // set on the result afterwards.
    StatusFile written = StatusFile::of(state, kMorning.addSecs(60));
    written.version = QStringLiteral("1.0.0.0");
    written.processId = 4242;
    written.folder = dir.path() + u'/';
    written.intervalSeconds = 10;
    // The folder is passed with its trailing slash, as the reader takes it too.
    writeStatusFile(dir.path() + u'/', written);

    QString problem;
    // On failure the reader returns nothing and puts the reason in problem.
    const std::optional<StatusFile> read = readStatusFile(dir.path() + u'/', &problem);
    ASSERT_TRUE(read) << problem.toStdString();
    // The condition is written as a word ("wacht"), and the hold kind as
    // "uitgaande-map-ontbreekt".
    EXPECT_EQ(read->condition, QStringLiteral("wacht"));
    EXPECT_EQ(read->written, kMorning.addSecs(60));
    EXPECT_EQ(read->since, kMorning);
    EXPECT_EQ(read->lastCycle, kMorning.addSecs(50));
    EXPECT_EQ(read->processId, 4242);
    EXPECT_EQ(read->intervalSeconds, 10);
    EXPECT_EQ(read->handled, 7);
    EXPECT_EQ(read->refused, 1);
    EXPECT_EQ(read->lines, written.lines);
    ASSERT_EQ(read->causes.size(), 1U);
    EXPECT_EQ(read->causes[0].kind, QStringLiteral("uitgaande-map-ontbreekt"));
    EXPECT_EQ(read->causes[0].documents, 2);
    EXPECT_EQ(read->causes[0].oldest, kMorning.addSecs(-30));
    EXPECT_EQ(read->causes[0].detail, QStringLiteral("/uit"));
    EXPECT_EQ(read->refusedFiles, 2);
    EXPECT_EQ(read->refusedNew, 1);
    EXPECT_EQ(read->refusedNames, state.refusedNames);
    // no temporary file stays beside it
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("status.json")});
}

// What another account put in the data folder is not taken for a status: no link followed, no
// pipe waited on, nothing over the limit read, nothing that is not the link's status believed.
TEST(StatusFile, WhatIsNoStatusFileIsRefused) {
    test::TempFolder dir;
    const QString folder = dir.path() + u'/';
    const QString path = folder + QStringLiteral("status.json");
    QString problem;
    // True when reading fails. problem keeps the reason from the last call, which the checks below
    // read.
    const auto refused = [&] { return !readStatusFile(folder, &problem).has_value(); };

    EXPECT_TRUE(refused()) << "missing";
    // A cut-off JSON text: the reason starts with "geen JSON".
    dir.write(QStringLiteral("status.json"), "{ niet af");
    EXPECT_TRUE(refused());
    EXPECT_TRUE(problem.startsWith(QStringLiteral("geen JSON"))) << problem.toStdString();
    // Valid JSON with a condition and a time, but not a status the link writes, so the reason
    // differs from a parse error.
    dir.write(QStringLiteral("status.json"), R"({"toestand": "prima", "geschreven": "2026-12-11T10:00:00"})");
    EXPECT_TRUE(refused());
    EXPECT_EQ(problem, QStringLiteral("geen statusbestand van de koppeling"));
    // One byte over kMaxBytes is refused, whatever the content.
    dir.write(QStringLiteral("status.json"), QByteArray(StatusFile::kMaxBytes + 1, ' '));
    EXPECT_TRUE(refused());

    // A plausible status under another name; status.json then becomes a symbolic link to it. It is
    // refused however its target reads.
    dir.write(QStringLiteral("elders.json"),
              R"({"toestand": "in orde", "geschreven": "2026-12-11T10:00:00"})");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("elders.json")), path));
    EXPECT_TRUE(refused()) << "a link is not followed";
    ASSERT_TRUE(QFile::remove(path));
    // A named pipe at the status path: the reader must return refused instead of blocking on it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_TRUE(refused()) << "a pipe is not waited on";
}

// ---- --status ----

// Holds the data folder's lock as a link does, for the life of the object.
class HeldFolder {
public:
    // The folder path must end with a slash, as the lock name is appended to it. LOCK_NB makes a
    // lock already held fail at once instead of waiting; EXPECT is used because a constructor
    // cannot ASSERT.
    explicit HeldFolder(const QString& folder)
        : fd_(::open(QFile::encodeName(folder + QStringLiteral(".VeloraKarvex.lock")).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the descriptor releases the flock.
    ~HeldFolder() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

private:
    int fd_;
};

// "wacht" gives a wait that began 2 min before the writing; any other condition gives the in-order
// state. The caller chooses the process id, so a file can name or not name the lock's holder.
void writeStatus(const QString& folder, const QString& condition, const QDateTime& written, qint64 pid) {
    w2w::LinkState state = condition == u"wacht" ? waiting(written.addSecs(-120)) : inOrder();
    StatusFile status = StatusFile::of(state, written);
    status.processId = pid;
    status.intervalSeconds = 10;
    status.version = QStringLiteral("1.0.0.0");
    writeStatusFile(folder, status);
}

using vk::test::PrintTo;  // cases print by their names

struct ReportCase {
    const char* name;
    bool held;
    const char* condition;  // of the file; empty: no file
    // 600 is reported as "10 min oud".
    int writtenSecondsAgo;
    bool byTheHolder;  // the file names the process that holds the lock
    // In these cases, 0 is in order, 1 needs attention, and 6 means no link on the folder.
    int exitCode;
    const char* saying;  // how a line of the report starts
};

// Each ReportCase runs as its own test, named by its name field.
class StatusReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(StatusReport, TellsTheStateAndWhetherALinkHoldsTheFolder) {
    const ReportCase& c = GetParam();
    test::TempFolder dir;
    const QString folder = dir.path() + u'/';
    // Held only in cases that ask for it, and released when the test ends.
    std::optional<HeldFolder> held;
    if (c.held) {
        held.emplace(folder);
    }
    const QDateTime now = QDateTime::currentDateTime();
    // An empty condition writes no file at all.
    if (*c.condition != '\0') {
        writeStatus(folder, QString::fromUtf8(c.condition), now.addSecs(-c.writtenSecondsAgo),
                    c.byTheHolder ? QCoreApplication::applicationPid() : 1);
    }
    QStringList lines;
    // now is the same clock the file was dated from, so the reported age is exact.
    EXPECT_EQ(StatusCommand::report(folder, now, lines), c.exitCode) << lines.join(u'\n').toStdString();
    const QString saying = QString::fromUtf8(c.saying);
    // Any one line of the report may carry the saying.
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) {
        return line.startsWith(saying);
    })) << lines.join(u'\n').toStdString();
}

// OfAnEarlierRun differs from InOrder only by naming process 1 rather than the holder. NoLink has
// an "in orde" file and still exits 6, because no lock is held.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusReport,
    ::testing::Values(
        ReportCase{"InOrder", true, "in orde", 5, true, 0, "Toestand: in orde"},
        ReportCase{"Waiting", true, "wacht", 5, true, 1,
                   "De map voor uitgaande bestanden \"/uit\" is er niet (sinds "},
        ReportCase{"InOrderButOld", true, "in orde", 600, true, 1,
                   "Het statusbestand is 10 min oud: de koppeling lijkt stil te staan"},
        ReportCase{
            "OfAnEarlierRun", true, "in orde", 5, false, 1,
            "Het statusbestand is van een eerdere koppeling; de koppeling die nu draait heeft nog geen "
            "status geschreven"},
        ReportCase{"HeldWithoutAFile", true, "", 0, true, 1,
                   "Status: onbekend, het statusbestand is niet te lezen: "},
        ReportCase{"NoLink", false, "in orde", 5, true, 6,
                   "Dit is de status van de laatste koppeling die op deze map draaide"},
        ReportCase{"NoLinkNoFile", false, "", 0, true, 6, "Koppeling: er draait geen koppeling op deze map"}),
    [](const ::testing::TestParamInfo<ReportCase>& c) { return c.param.name; });

// The second line names the holder by pid, and the third gives the file's time in log format, its
// age of 40 s, its version and its process.
TEST(StatusReportLines, NameTheHolderAndTheAgeOfTheFile) {
    test::TempFolder dir;
    const QString folder = dir.path() + u'/';
    const HeldFolder held(folder);
    const QDateTime now = QDateTime::currentDateTime();
    writeStatus(folder, QStringLiteral("in orde"), now.addSecs(-40), QCoreApplication::applicationPid());
    QStringList lines;
    ASSERT_EQ(StatusCommand::report(folder, now, lines), 0);
    EXPECT_EQ(lines.at(1),
              QStringLiteral("Koppeling: draait (proces %1)").arg(QCoreApplication::applicationPid()));
    EXPECT_EQ(lines.at(2),
              QStringLiteral("Statusbestand: geschreven %1 (40 s geleden) door versie 1.0.0.0, proces %2")
                  .arg(logTimestamp(now.addSecs(-40)))
                  .arg(QCoreApplication::applicationPid()));
}

// The real link on a real folder: --status while it runs in order, while it waits for its outbound
// folder, and once it has ended; the exit codes a monitor reads.
TEST(StatusCommandRun, FollowsARealLink) {
    test::TempFolder dir;
    const QString folder = dir.path() + u'/';
    // A minimal configuration: an SQLite planning file in the folder, a 1 s interval and automatic
    // exchange on.
    dir.write(QStringLiteral("VeloraKarvex.xml"),
              "<Configuration><Hoofdscherm><xLoginServer_Text>sqlite:planning.db</xLoginServer_Text>"
              "<Gebruiker_Text>7</Gebruiker_Text><Interval_Text>1</Interval_Text>"
              "<Automatisch_Checked>TRUE</Automatisch_Checked></Hoofdscherm></Configuration>");
    const QStringList status{QStringLiteral("--status"), QStringLiteral("--folder"), dir.path()};

    // Before any link runs: kNoLink.
    ProcessResult r = runClient(status);
    EXPECT_EQ(r.exitCode, StatusCommand::kNoLink) << r.out.toStdString();

    QProcess link;
    link.start(QStringLiteral(VK_CLIENT_PATH),
               {QStringLiteral("--headless"), QStringLiteral("--folder"), dir.path()});
    // --status is asked only once the link is ready on the folder.
    ASSERT_TRUE(test::waitUntilReady(link, dir.path()));
    // Asks --status every 200 ms for up to 20 s until both the exit code and the line match. r
    // keeps the last answer for the checks after it, and a timeout adds a failure with that
    // output.
    const auto reportSays = [&](int exitCode, const QString& line) {
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            r = runClient(status);
            if (r.exitCode == exitCode && r.out.contains(line)) {
                return true;
            }
            QTest::qWait(200);
        }
        ADD_FAILURE() << "exit code " << r.exitCode << ":\n" << r.out.toStdString();
        return false;
    };
    EXPECT_TRUE(reportSays(StatusCommand::kInOrder, QStringLiteral("In orde \u00b7 laatst gekeken ")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Koppeling: draait (proces %1)").arg(link.processId())));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Toestand: in orde")));
    // The report comes from asking the running link, not only from its file.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Status: gevraagd aan de koppeling, bepaald ")))
        << r.out.toStdString();

    // a link that stands still (here: stopped by a signal) takes the question and gives no answer
    ASSERT_EQ(::kill(static_cast<pid_t>(link.processId()), SIGSTOP), 0);
    // Asked while the link is stopped. The link is resumed right after, so it goes on whatever
    // this answer is.
    r = runClient(status);
    ::kill(static_cast<pid_t>(link.processId()), SIGCONT);
    EXPECT_EQ(r.exitCode, StatusCommand::kNeedsAttention) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("Status: de koppeling geeft binnen 3 s geen antwoord: ze lijkt stil te staan")))
        << r.out.toStdString();
    // A link that gives no answer gets no stale "in orde" from its file.
    EXPECT_FALSE(r.out.contains(QStringLiteral("Toestand: in orde"))) << r.out.toStdString();

    // Removing the outbound folder makes the link wait; the report then shows that path with
    // native separators.
    ASSERT_TRUE(QDir(dir.file(QStringLiteral("W2W/C2S"))).removeRecursively());
    const QString outbound = QDir::toNativeSeparators(dir.path() + QStringLiteral("/W2W/C2S"));
    EXPECT_TRUE(reportSays(StatusCommand::kNeedsAttention, QStringLiteral("Toestand: wacht")));
    EXPECT_TRUE(
        r.out.contains(QStringLiteral(": de map voor uitgaande bestanden \"%1\" is er niet").arg(outbound)))
        << r.out.toStdString();
    const QByteArray file = test::readAll(dir.file(QStringLiteral("status.json")));
    // The cause is in the file on disk too, under its key "oorzaak".
    EXPECT_TRUE(file.contains("\"oorzaak\": \"uitgaande-map-ontbreekt\"")) << file.toStdString();

    // Recreating the folder brings the link back in order without a restart.
    dir.mkdir(QStringLiteral("W2W/C2S"));
    EXPECT_TRUE(reportSays(StatusCommand::kInOrder, QStringLiteral("Toestand: in orde")));

    link.terminate();
    ASSERT_TRUE(link.waitForFinished(10000));
    r = runClient(status);
    // Once the link has ended, the lock is free: kNoLink.
    EXPECT_EQ(r.exitCode, StatusCommand::kNoLink) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Koppeling: er draait geen koppeling op deze map")));
    // the file, read by a monitor of its own, says so too: no "in orde" of a link that is gone
    EXPECT_TRUE(r.out.contains(QStringLiteral("Toestand: gestopt"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Daarvoor: In orde \u00b7 laatst gekeken ")))
        << r.out.toStdString();
    QString problem;
    // The file read directly says "gestopt" as well, and its first line starts with "Gestopt
    // sinds".
    const std::optional<StatusFile> last = readStatusFile(dir.path() + u'/', &problem);
    ASSERT_TRUE(last.has_value()) << problem.toStdString();
    EXPECT_EQ(last->condition, QStringLiteral("gestopt"));
    EXPECT_TRUE(last->lines.value(0).startsWith(QStringLiteral("Gestopt sinds ")))
        << last->lines.join(u'|').toStdString();

    // --status with --headless and no folder exits 2.
    r = runClient({QStringLiteral("--status"), QStringLiteral("--headless")});
    EXPECT_EQ(r.exitCode, 2) << "a bad call";
}

// A real link whose database cannot be reached refuses the orders that come ("WOB"): --status
// and the status file say it refuses, not that it waits, and a monitor reads exit code 1.
TEST(StatusCommandRun, ALinkThatRefusesOrdersSaysSo) {
    test::TempFolder dir;
    // The planning database lies under a folder "ontbreekt", so it cannot be reached.
    dir.write(
        QStringLiteral("VeloraKarvex.xml"),
        "<Configuration><Hoofdscherm><xLoginServer_Text>sqlite:ontbreekt/planning.db</xLoginServer_Text>"
        "<Gebruiker_Text>7</Gebruiker_Text><Interval_Text>1</Interval_Text>"
        "<Automatisch_Checked>TRUE</Automatisch_Checked></Hoofdscherm></Configuration>");
    test::makeExchangeFolders(dir);
    QProcess link;
    link.start(QStringLiteral(VK_CLIENT_PATH),
               {QStringLiteral("--headless"), QStringLiteral("--folder"), dir.path()});
    ASSERT_TRUE(test::waitUntilReady(link, dir.path()));
    // Two new orders, 4711 and 4712, both of which are refused.
    for (const char* id : {"4711", "4712"}) {
        dir.write(
            QStringLiteral("W2W/S2C/%1.s2c").arg(QLatin1String(id)),
            "<w2w><s2c><kind>ADD</kind><id>" + QByteArray(id) + "</id><ssec>201101071146</ssec></s2c></w2w>");
    }
    ProcessResult r;
    const QDeadlineTimer deadline(20000);
    // Polls until the report counts both refusals, or for 20 s. The exit code is checked only
    // after the loop.
    while (!deadline.hasExpired()) {
        r = runClient({QStringLiteral("--status"), QStringLiteral("--folder"), dir.path()});
        if (r.out.contains(QStringLiteral("(2 geweigerd)"))) {
            break;
        }
        QTest::qWait(200);
    }
    EXPECT_EQ(r.exitCode, StatusCommand::kNeedsAttention) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Toestand: weigert"))) << r.out.toStdString();
    // The time in "sinds" is matched only as two digit pairs, since it comes from the real clock.
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral(
        "Weigert documenten sinds \\d\\d:\\d\\d: de planningdatabase is niet bereikbaar \\(2 geweigerd\\)"))))
        << r.out.toStdString();
    // The refusal answer for 4711 is a WOB.
    EXPECT_TRUE(test::readAll(dir.file(QStringLiteral("W2W/C2S/4711.c2s"))).contains("WOB"));
    const QByteArray file = test::readAll(dir.file(QStringLiteral("status.json")));
    EXPECT_TRUE(file.contains("\"toestand\": \"weigert\"")) << file.toStdString();
    EXPECT_TRUE(file.contains("\"geweigerd\": 2")) << file.toStdString();
    link.terminate();
    ASSERT_TRUE(link.waitForFinished(10000));
}

// The window-less link on a PostgreSQL server of the test's own: while the server is down it
// refuses the order that comes; once the server is back the refusal ends without a new document
// (the link probes the database between cycles), and --status says so.
TEST(StatusCommandRun, ARefusalEndsWhenTheDatabaseIsBackWithoutANewDocument) {
    test::PrivatePostgres pg;
    MemorySettings login;
    // The private server's login is copied into the configuration below.
    pg.fillLoginSettings(login);
    test::TempFolder dir;
    dir.write(QStringLiteral("VeloraKarvex.xml"),
              "<Configuration><Hoofdscherm><xLoginServer_Text>" + login.text(Setting::xLoginServer).toUtf8() +
                  "</xLoginServer_Text><xLoginDatabase_Text>" + login.text(Setting::xLoginDatabase).toUtf8() +
                  "</xLoginDatabase_Text><xLoginSQL_Text>" + login.text(Setting::xLoginSQL).toUtf8() +
                  "</xLoginSQL_Text><xPaswoordSQL_Text>" + login.text(Setting::xPaswoordSQL).toUtf8() +
                  "</xPaswoordSQL_Text><Gebruiker_Text>7</Gebruiker_Text><Interval_Text>1</Interval_Text>"
                  "<Automatisch_Checked>TRUE</Automatisch_Checked></Hoofdscherm></Configuration>");
    test::makeExchangeFolders(dir);
    // The server is down before the link starts, so the first order is refused.
    pg.stop();
    QProcess link;
    link.start(QStringLiteral(VK_CLIENT_PATH),
               {QStringLiteral("--headless"), QStringLiteral("--folder"), dir.path()});
    ASSERT_TRUE(test::waitUntilReady(link, dir.path()));
    dir.write(QStringLiteral("W2W/S2C/4711.s2c"),
              "<w2w><s2c><kind>ADD</kind><id>4711</id><ssec>201101071146</ssec></s2c></w2w>");
    const QStringList status{QStringLiteral("--status"), QStringLiteral("--folder"), dir.path()};
    ProcessResult r;
    const auto reportSays = [&](int exitCode, const QString& line) {
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            r = runClient(status);
            if (r.exitCode == exitCode && r.out.contains(line)) {
                return true;
            }
            QTest::qWait(200);
        }
        ADD_FAILURE() << "exit code " << r.exitCode << ":\n" << r.out.toStdString();
        return false;
    };
    // ASSERT, because the rest relies on the refusal being seen.
    ASSERT_TRUE(reportSays(StatusCommand::kNeedsAttention, QStringLiteral("Toestand: weigert")));
    EXPECT_TRUE(test::readAll(dir.file(QStringLiteral("W2W/C2S/4711.c2s"))).contains("WOB"));

    // The server is back and no new document follows: only the link's own check between cycles can
    // end the refusal.
    pg.start();
    EXPECT_TRUE(reportSays(StatusCommand::kInOrder, QStringLiteral("Toestand: in orde")));
    // The end of the refusal keeps its count: 1 refused, 0 handled.
    EXPECT_TRUE(r.out.contains(QStringLiteral("0 verwerkt \u00b7 1 geweigerd"))) << r.out.toStdString();
    link.terminate();
    ASSERT_TRUE(link.waitForFinished(10000));
    // The day's log file is named after the current date in the Logboek folder. It must record
    // that the database can be reached again.
    const QString day = QString::fromUtf8(test::readAll(dir.file(
        QStringLiteral("Logboek/") + QDate::currentDate().toString(u"yyyy-MM-dd") + QStringLiteral(".log"))));
    EXPECT_TRUE(day.contains(QStringLiteral("De planningdatabase is weer bereikbaar"))) << day.toStdString();
}

}  // namespace
}  // namespace vk
