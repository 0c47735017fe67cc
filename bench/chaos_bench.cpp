// The promise under load: every partner document ends with exactly one outcome, through kills of
// the link and restarts of the database server.
//
//   bench_chaos [sqlite|postgres] [orders=5000] [amendments=1000] [kills=30] [seed]
//
// (The outbound and journal phases mount small file systems, which needs the right to mount; the
// stalled commits on PostgreSQL stop a server process, which needs the right to signal it.)
//
// A polling link (the headless program, as a process) gets the new orders, and an amendment for
// each of the first orders once that order is answered.
//
// The first phase kills it with SIGKILL at random moments and starts it again; on PostgreSQL the
// server is also stopped and started twice. On PostgreSQL a second phase follows without kills:
// one link runs on while the server is stopped twice ("fast", then "immediate", as a crash) and
// started again, and the documents keep coming. There a "WOB" is accepted only for a document
// that met the stopped server: answered while it was down, or within one cycle (Interval 1 s, and
// a second's slack) of its accepting connections again.
//
// Then, on both databases, a phase in which the outbound folder is full for a while (a small file
// system of its own, filled up; where the bench may not mount one, the folder is taken away
// instead): the orders saved meanwhile must get their "BOB" once there is space, never a "WOB". And
// a phase with two links on one pair of exchange folders and one database, both killed at random:
// a document that one link took must not be answered by the other. A phase of stalled commits
// follows: on PostgreSQL only the link's own server process stops while its COMMIT is on the way,
// the link is stopped (SIGTERM) and a new run starts while that transaction still holds on; on
// SQLite another connection holds the file's write lock while the link is stopped and started
// again. No order may be saved twice. Last, a phase with the program folder (the journal) on a
// 128 KiB file system of its own, far too small for the backlog, that another program fills for
// three seconds, with kills: the link waits for room and goes on by itself.
//
// In each phase every document is accounted for: a new order answered "BOB" has exactly one row
// and one TRANSACTIES row, an amendment answered "BOB" is applied exactly once, and a "WOB" is
// accepted only for a document that met the stopped server and changed nothing. The counts are
// printed; the exit code is 1 when any of them is off. PostgreSQL is reached through VK_PG_PORT,
// VK_PG_USER, VK_PG_PASSWORD, VK_PG_DATABASE and VK_PG_DIR, as bench/run-with-postgres.sh sets them.

#include "BenchDatabase.h"
#include "platform/Clock.h"
#include "process/StopSignals.h"
#include "settings/SettingsModel.h"
#include "w2w/DocumentJournal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

extern char** environ;

using namespace vk;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kFirstOrder = 100000;
// What a link prints, beside its program folder (which may be a small file system of its own):
// "link1/" prints into "link1.log".
QString logOf(const QString& folder) {
    return folder.chopped(1) + QStringLiteral(".log");
}

QByteArray newOrder(int id) {
    return "<?xml version=\"1.0\"?>\n<w2w version=\"1.0\">\n<s2c>\n<kind>ADD</kind>\n<id>" +
           QByteArray::number(id) +
           "</id>\n<ssec>201101071146</ssec>\n<npassenger>1</npassenger>\n<splace>Stationsplein</splace>\n"
           "<szip>1012AB</szip>\n<dplace>Ziekenhuislaan</dplace>\n<costs>1250</costs>\n"
           "<passenger>Mevr. de Vries</passenger>\n</s2c>\n</w2w>\n";
}

QByteArray amendment(int id) {
    return "<?xml version=\"1.0\"?>\n<w2w version=\"1.0\">\n<s2c>\n<kind>UPD</kind>\n<id>" +
           QByteArray::number(id) +
           "</id>\n<canceled>0</canceled>\n<npassenger>3</npassenger>\n</s2c>\n</w2w>\n";
}

// Delivered whole: written under a name the link does not take, then renamed.
void deliver(const QString& inbound, const QString& name, const QByteArray& bytes) {
    const QString temp = inbound + QStringLiteral("/.bezig-") + name + QStringLiteral(".tmp");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot deliver %s\n", qPrintable(name));
        std::exit(2);
    }
    f.close();
    QFile::rename(temp, inbound + u'/' + name);
}

QByteArray kindOf(const QByteArray& bytes) {
    if (bytes.contains("<kind>BOB</kind>")) {
        return "BOB";
    }
    if (bytes.contains("<kind>WOB</kind>")) {
        return "WOB";
    }
    return "?";
}

// The partner: takes every answer as soon as it sees it, and keeps what it got, in order, with the
// time the answer's file was written.
struct Partner {
    struct Answer {
        QByteArray kind;
        QDateTime writtenAt;
    };
    std::map<QString, std::vector<Answer>> got;

    void take(const QString& outbound) {
        const QFileInfoList files = QDir(outbound).entryInfoList({QStringLiteral("*.c2s")}, QDir::Files);
        for (const QFileInfo& file : files) {
            QFile f(file.filePath());
            if (!f.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray bytes = f.readAll();
            f.close();
            got[file.fileName()].push_back({kindOf(bytes), file.lastModified()});
            QFile::remove(file.filePath());
        }
    }
    // The last answer to the document, empty when there is none.
    QByteArray answerOf(const QString& name) const {
        const auto it = got.find(name);
        return it == got.end() ? QByteArray() : it->second.back().kind;
    }
    int count(const QString& name) const {
        const auto it = got.find(name);
        return it == got.end() ? 0 : static_cast<int>(it->second.size());
    }
    QDateTime writtenAt(const QString& name) const { return got.at(name).back().writtenAt; }
};

class Link {
public:
    Link(QByteArray exe, QByteArray folder, QByteArray logFile)
        : exe_(std::move(exe)), folder_(std::move(folder)), log_(std::move(logFile)) {}
    void start() {
        char* argv[] = {exe_.data(), const_cast<char*>("--headless"), const_cast<char*>("--folder"),
                        folder_.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, exe_.constData(), &actions, nullptr, argv, environ) != 0) {
            std::perror("posix_spawn");
            std::exit(2);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    void kill() { stop(SIGKILL); }
    // How the run ended: its exit code, or -1 when a signal ended it (or none ran).
    int stop(int signal = SIGTERM) {
        int status = 0;
        if (pid_ > 0) {
            ::kill(pid_, signal);
            waitpid(pid_, &status, 0);
            pid_ = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return -1;
    }
    ~Link() { stop(SIGKILL); }

private:
    QByteArray exe_, folder_, log_;
    pid_t pid_ = 0;
};

void pgControl(const char* action, const char* mode = "") {
    const QByteArray command =
        QByteArray("scripts/pg.sh ") + action + " " + qgetenv("VK_PG_DIR") + " " + mode;
    if (std::system(command.constData()) != 0) {
        std::fprintf(stderr, "%s failed\n", command.constData());
        std::exit(2);
    }
}

struct Outage {
    QDateTime from, back, to;  // stopped; accepting connections again; end of the window
};

struct Phase {
    const char* name;
    bool postgres;
    int orders;
    int amendments;
    int kills;
    // how each server stop is made ("fast", "immediate"); none on SQLite
    std::vector<const char*> stops;
    // how long after the server accepts connections again a "WOB" still counts as having met it
    int secondsAfterRestart;
    // new orders delivered every 40 ms
    int ordersPerTick;
    unsigned seed;
    int links = 1;
    // how long the outbound folder is full, from a random moment on; 0: never
    double outboundFullSeconds = 0;
    // commits stalled on the way, each followed by a stop of the link and a new run
    int stalls = 0;
    // the program folder (the journal) on a file system of this size; 0: on the ordinary disk
    int journalDiskKiB = 0;
    // how long the journal's file system is full, from a random moment on; 0: never
    double journalFullSeconds = 0;
};

// A small file system of its own (tmpfs), mounted on a folder for the phase (this needs the right
// to mount), and a filler file that takes whatever room it has left, as a disk does that another
// program fills; emptied by removing the filler.
class SmallFileSystem {
public:
    SmallFileSystem(QString folder, int kibibytes) : folder_(std::move(folder)) {
        const QByteArray command = "mount -t tmpfs -o size=" + QByteArray::number(kibibytes) + "k tmpfs '" +
                                   QFile::encodeName(folder_) + "' 2>/dev/null";
        mounted_ = std::system(command.constData()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) {
            std::system(("umount -l '" + QFile::encodeName(folder_) + "'").constData());
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    // Takes the room that is left; again while full, it takes what was freed meanwhile.
    void fill() {
        QFile filler(folder_ + QStringLiteral("/.vol"));
        if (filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            const QByteArray block(64 * 1024, 'x');
            // the last write of a block that does not fit writes what does
            while (filler.write(block) > 0) {
            }
        }
    }
    void empty() { QFile::remove(folder_ + QStringLiteral("/.vol")); }

private:
    QString folder_;
    bool mounted_ = false;
};

// The outbound folder made full for a while: a small file system of its own, filled up. Where no
// file system can be mounted, the folder is taken away for the while instead (the answers fail as
// on a share that went away).
class FullOutbound {
public:
    explicit FullOutbound(QString outbound) : outbound_(std::move(outbound)), disk_(outbound_, 4096) {
        std::printf(
            "  outbound folder %s\n",
            disk_.mounted()
                ? "on a 4 MiB file system of its own"
                : "taken away while full (no file system could be mounted): no document is taken meanwhile");
    }
    void fill() {
        if (!disk_.mounted()) {
            QDir().rename(outbound_, outbound_ + QStringLiteral(".weg"));
            return;
        }
        disk_.fill();
    }
    void empty() {
        if (!disk_.mounted()) {
            QDir().rename(outbound_ + QStringLiteral(".weg"), outbound_);
            return;
        }
        disk_.empty();
    }

private:
    QString outbound_;
    SmallFileSystem disk_;
};

// Commits stalled on the way, one at a time, each followed by a stop of the link (SIGTERM) and a
// new run while the stalled transaction still holds on.
//
// PostgreSQL: the commit of an order chosen ahead (one not yet delivered) takes two seconds on the
// server (a deferred trigger runs at the commit); the link's own server process is found with that
// COMMIT in hand and stopped (SIGSTOP), while the server serves every other session. The link is
// stopped and started again, and the stalled process goes on (SIGCONT) once the new run waits for
// a lock, or after 20 s; then the stalled commit ends one way or the other. SQLite: another
// connection holds the file's write lock, so that the link's save waits for it; the link is stopped
// and started again, and the lock is let go a second later.
class StalledCommits {
public:
    StalledCommits(bool postgres, const Settings& settings, const QString& base, int wanted)
        : postgres_(postgres), wanted_(wanted), base_(base), watch_(settings, base) {
        if (postgres_) {
            for (const char* statement :
                 {"DROP TABLE IF EXISTS bench_stall", "CREATE TABLE bench_stall (id integer PRIMARY KEY)",
                  "CREATE OR REPLACE FUNCTION bench_slow_commit() RETURNS trigger AS $$ BEGIN IF EXISTS "
                  "(SELECT 1 FROM bench_stall WHERE id = NEW.pla_extern) THEN PERFORM pg_sleep(2); END IF; "
                  "RETURN NULL; END $$ LANGUAGE plpgsql",
                  "CREATE CONSTRAINT TRIGGER bench_slow_commit AFTER INSERT ON planning DEFERRABLE INITIALLY "
                  "DEFERRED FOR EACH ROW EXECUTE FUNCTION bench_slow_commit()"}) {
                watch_.execute(QString::fromLatin1(statement), {}).finish();
            }
        }
    }
    ~StalledCommits() { letGo(); }
    StalledCommits(const StalledCommits&) = delete;
    StalledCommits& operator=(const StalledCommits&) = delete;

    // One step of the bench's loop. `next` is the first order not yet delivered, `last` the last
    // order of the phase; on SQLite a stall starts once `due` is true.
    void step(Link& link, int next, int last, bool due, const Partner& partner) {
        const double now = seconds();
        switch (state_) {
            case State::Idle:
                if (made + missed >= wanted_) {
                    return;
                }
                if (!postgres_) {
                    if (due) {
                        holdSqliteWriteLock();
                        // long enough for the link's next save to meet the lock
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                        stopAndStartAgain(link);
                    }
                    return;
                }
                if (next + 50 <= last) {
                    armed_ = next + 50;
                    watch_.execute(QStringLiteral("INSERT INTO bench_stall VALUES (%1)").arg(armed_), {})
                        .finish();
                    state_ = State::Armed;
                }
                return;
            case State::Armed: {
                const pid_t pid = static_cast<pid_t>(number(
                    "SELECT COALESCE(MAX(pid), 0) FROM pg_stat_activity WHERE datname = current_database() "
                    "AND pid <> pg_backend_pid() AND state = 'active' AND wait_event = 'PgSleep' AND "
                    "query ILIKE 'COMMIT%'"));
                if (pid > 0) {
                    ::kill(pid, SIGSTOP);
                    stopped_ = pid;
                    stopAndStartAgain(link);
                } else if (!partner.answerOf(QStringLiteral("o%1.c2s").arg(armed_)).isEmpty()) {
                    ++missed;  // its commit went by unseen
                    state_ = State::Idle;
                }
                return;
            }
            case State::Stalled:
                if (postgres_ && number("SELECT COUNT(*) FROM pg_locks WHERE NOT granted") > 0) {
                    ++newRunWaited;
                    letGo();
                } else if (now - stalledAt_ >= (postgres_ ? 20.0 : 1.0)) {
                    letGo();
                }
                return;
        }
    }
    bool busy() const { return state_ == State::Stalled; }

    int made = 0;          // stalls made
    int missed = 0;        // (PostgreSQL) the chosen order's commit went by unseen
    int endedHung = 0;     // stopped links that hung in their save and ended with the time-out's code
    int endedInOrder = 0;  // stopped links that ended in order
    int endedOtherwise = 0;
    int newRunWaited = 0;  // (PostgreSQL) new runs seen waiting for the stalled transaction's lock

private:
    enum class State { Idle, Armed, Stalled };

    static double seconds() {
        return std::chrono::duration<double>(Steady::now().time_since_epoch()).count();
    }
    qint64 number(const char* sql) {
        QSqlQuery& q = watch_.execute(QString::fromLatin1(sql), {});
        const qint64 n = q.next() ? q.value(0).toLongLong() : 0;
        q.finish();
        return n;
    }
    void holdSqliteWriteLock() {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stall"));
        db.setDatabaseName(base_ + QStringLiteral("planning.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
        if (!db.open() || !QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            std::fprintf(stderr, "cannot hold the write lock: %s\n", qPrintable(db.lastError().text()));
            std::exit(2);
        }
        holdingSqlite_ = true;
    }
    void stopAndStartAgain(Link& link) {
        ++made;
        const int code = link.stop(SIGTERM);
        endedHung += code == kStopTimeoutExitCode ? 1 : 0;
        endedInOrder += code == 0 ? 1 : 0;
        endedOtherwise += code != kStopTimeoutExitCode && code != 0 ? 1 : 0;
        link.start();
        stalledAt_ = seconds();
        state_ = State::Stalled;
    }
    void letGo() {
        if (stopped_ > 0) {
            ::kill(stopped_, SIGCONT);
            stopped_ = 0;
        }
        if (holdingSqlite_) {
            {
                QSqlDatabase db = QSqlDatabase::database(QStringLiteral("stall"));
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("stall"));
            holdingSqlite_ = false;
        }
        if (state_ == State::Stalled) {
            state_ = State::Idle;
        }
    }

    bool postgres_;
    int wanted_;
    QString base_;
    PlanningDatabase watch_;
    State state_ = State::Idle;
    int armed_ = 0;
    pid_t stopped_ = 0;
    bool holdingSqlite_ = false;
    double stalledAt_ = 0;
};

int runPhase(const Phase& phase) {
    const bool postgres = phase.postgres;
    const int orders = phase.orders;
    const int amendments = phase.amendments;
    const int kills = phase.kills;
    std::mt19937 random(phase.seed);

    MemorySettings settings;
    QTemporaryDir dir;
    const QString base = dir.path() + u'/';
    if (postgres) {
        if (!bench::postgresFromEnvironment(settings) || qEnvironmentVariableIsEmpty("VK_PG_DIR")) {
            std::fprintf(stderr,
                         "no PostgreSQL server: run bench/run-with-postgres.sh bench_chaos postgres\n");
            return 2;
        }
        PlanningDatabase ado(settings, base);
        bench::recreateTables(ado);
    } else {
        settings.setText(Setting::xLoginServer,
                         QStringLiteral("sqlite:") + base + QStringLiteral("planning.db"));
    }
    // the exchange folders, shared by the links; each link has a program folder of its own
    const QString inbound = base + QStringLiteral("W2W/S2C");
    const QString outbound = base + QStringLiteral("W2W/C2S");
    QDir().mkpath(inbound + QStringLiteral("/Backups"));
    QDir().mkpath(outbound);
    std::vector<QString> folders;
    std::vector<std::unique_ptr<SmallFileSystem>> journalDisks;
    for (int l = 1; l <= phase.links; ++l) {
        const QString folder = base + QStringLiteral("link%1/").arg(l);
        QDir().mkpath(folder);
        folders.push_back(folder);
        if (phase.journalDiskKiB > 0) {
            journalDisks.push_back(std::make_unique<SmallFileSystem>(folder, phase.journalDiskKiB));
            if (!journalDisks.back()->mounted()) {
                std::fprintf(stderr,
                             "no file system could be mounted for the journal (the right to mount is "
                             "needed)\n");
                return 2;
            }
            // the day's log file lives in the program folder too; kept elsewhere, so that the small
            // file system's room is the journal's alone
            const QString logbook = base + QStringLiteral("logboek%1").arg(l);
            QDir().mkpath(logbook);
            QFile::link(logbook, folder + QStringLiteral("Logboek"));
        }
        settings.setText(Setting::w2wInkomende, inbound);
        settings.setText(Setting::w2wUitgaande, outbound);
        QString xml = QStringLiteral("<Configuration><Hoofdscherm>");
        for (Setting id : {Setting::xLoginServer, Setting::xLoginDatabase, Setting::xLoginSQL,
                           Setting::xPaswoordSQL, Setting::w2wInkomende, Setting::w2wUitgaande}) {
            xml += QStringLiteral("<%1>%2</%1>")
                       .arg(settingInfo(id).elementName(), settings.text(id).toHtmlEscaped());
        }
        xml += QStringLiteral(
            "<Interval_Text>1</Interval_Text><Automatisch_Checked>TRUE</Automatisch_Checked>"
            "<Gebruiker_Text>7</Gebruiker_Text></Hoofdscherm></Configuration>");
        QFile f(folder + QStringLiteral("VeloraKarvex.xml"));
        if (!f.open(QIODevice::WriteOnly)) {
            return 2;
        }
        f.write(xml.toUtf8());
    }
    std::optional<FullOutbound> full;
    if (phase.outboundFullSeconds > 0) {
        full.emplace(outbound);
    }

    const QByteArray exe =
        QCoreApplication::applicationDirPath().toUtf8() + "/../src/shell/VeloraKarvexClient";
    std::vector<std::unique_ptr<Link>> links;
    for (const QString& folder : folders) {
        links.push_back(std::make_unique<Link>(exe, folder.toUtf8(), logOf(folder).toUtf8()));
        links.back()->start();
    }

    // the disturbances, at random moments over the time the documents take
    const double expectedSeconds = std::max(10.0, (orders + amendments) / 250.0);
    std::uniform_real_distribution<double> moment(0.3, expectedSeconds);
    std::vector<double> killAt(static_cast<std::size_t>(kills));
    for (double& t : killAt) {
        t = moment(random);
    }
    std::sort(killAt.begin(), killAt.end(), std::greater<>());
    std::vector<double> outageAt;
    for (std::size_t i = 0; i < phase.stops.size(); ++i) {
        outageAt.push_back(moment(random));
    }
    std::sort(outageAt.begin(), outageAt.end(), std::greater<>());
    // early, while documents keep coming
    double fullFrom =
        phase.outboundFullSeconds > 0 ? std::uniform_real_distribution<double>(0.3, 1.0)(random) : -1;
    double fullUntil = -1;
    double journalFullFrom =
        phase.journalFullSeconds > 0 ? std::uniform_real_distribution<double>(1.0, 3.0)(random) : -1;
    double journalFullUntil = -1;
    std::optional<StalledCommits> stalls;
    std::vector<double> stallAt;  // SQLite: when each stall starts
    if (phase.stalls > 0) {
        stalls.emplace(postgres, settings, base, phase.stalls);
        for (int i = 0; i < phase.stalls; ++i) {
            stallAt.push_back(moment(random));
        }
        std::sort(stallAt.begin(), stallAt.end(), std::greater<>());
    }
    std::size_t stopsDone = 0;
    std::vector<Outage> outages;
    bool serverDown = false;
    double serverDownSince = 0;
    double nextStopNotBefore = 0;

    std::printf(
        "%s, %s: %d new orders, %d amendments, %d link(s), %d kills, %zu server restarts, outbound "
        "full for %.0f s, %d stalled commits, journal on %d KiB full for %.0f s (seed %u)\n",
        postgres ? "PostgreSQL" : "SQLite", phase.name, orders, amendments, phase.links, kills,
        phase.stops.size(), phase.outboundFullSeconds, phase.stalls, phase.journalDiskKiB,
        phase.journalFullSeconds, phase.seed);
    const auto start = Steady::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Steady::now() - start).count(); };
    int dropped = 0;
    int amendmentsDropped = 0;
    int nextAmendmentCandidate = 0;
    std::set<int> amendmentsWaiting;  // orders answered with a refusal get no amendment
    int killsDone = 0;
    double deliveredAt = 0;
    SystemClock wallClock;
    TemporaryKeys keys(wallClock);
    std::vector<std::unique_ptr<w2w::DocumentJournal>> journals;
    for (const QString& folder : folders) {
        journals.push_back(std::make_unique<w2w::DocumentJournal>(
            folder + w2w::DocumentJournal::kFileName.toString(), keys));
    }
    const auto nothingPending = [&] {
        return std::all_of(journals.begin(), journals.end(),
                           [](const auto& j) { return j->pending().empty(); });
    };
    Partner partner;
    while (true) {
        partner.take(outbound);
        const double now = seconds();
        if (now > 900) {
            std::printf("did not finish within 900 s\n");
            dir.setAutoRemove(false);
            std::printf("  the folders are kept for a look: %s\n", qPrintable(base));
            return 1;
        }
        for (int n = 0; n < phase.ordersPerTick && dropped < orders; ++n, ++dropped) {
            deliver(inbound, QStringLiteral("o%1.s2c").arg(kFirstOrder + dropped),
                    newOrder(kFirstOrder + dropped));
        }
        // an amendment follows its order once the order is answered "BOB"
        while (nextAmendmentCandidate < std::min(dropped, amendments)) {
            const QByteArray answer =
                partner.answerOf(QStringLiteral("o%1.c2s").arg(kFirstOrder + nextAmendmentCandidate));
            if (answer.isEmpty()) {
                break;
            }
            if (answer == "BOB") {
                const int id = kFirstOrder + nextAmendmentCandidate;
                deliver(inbound, QStringLiteral("a%1.s2c").arg(id), amendment(id));
                ++amendmentsDropped;
            }
            ++nextAmendmentCandidate;
        }
        if (!killAt.empty() && now >= killAt.back()) {
            killAt.pop_back();
            Link& victim = *links[random() % links.size()];
            victim.kill();
            ++killsDone;
            victim.start();
        }
        if (full && fullFrom >= 0 && now >= fullFrom) {
            full->fill();
            fullFrom = -1;
            fullUntil = now + phase.outboundFullSeconds;
        }
        if (full && fullUntil >= 0 && now >= fullUntil) {
            full->empty();
            fullUntil = -1;
        }
        if (journalFullFrom >= 0 && now >= journalFullFrom) {
            journalFullFrom = -1;
            journalFullUntil = now + phase.journalFullSeconds;
        }
        if (journalFullUntil >= 0) {
            // whatever the journal frees meanwhile is taken at once, as by a program that writes as
            // fast as it can
            for (auto& disk : journalDisks) {
                if (now >= journalFullUntil) {
                    disk->empty();
                } else {
                    disk->fill();
                }
            }
            if (now >= journalFullUntil) {
                journalFullUntil = -1;
            }
        }
        if (stalls) {
            const bool due = !stallAt.empty() && now >= stallAt.back();
            if (due && !stalls->busy()) {
                stallAt.pop_back();
            }
            stalls->step(*links.front(), kFirstOrder + dropped, kFirstOrder + orders - 1, due, partner);
        }
        // a stop never falls into the window of the one before, so that each window tells its own story
        if (!serverDown && !outageAt.empty() && now >= outageAt.back() && now >= nextStopNotBefore) {
            outageAt.pop_back();
            outages.push_back({QDateTime::currentDateTime().addSecs(-1), {}, {}});
            pgControl("pause", phase.stops[stopsDone++]);
            serverDown = true;
            serverDownSince = now;
        }
        if (serverDown && now - serverDownSince >= 2.0) {
            pgControl("resume");
            nextStopNotBefore = seconds() + phase.secondsAfterRestart + 1;
            outages.back().back = QDateTime::currentDateTime();
            outages.back().to = outages.back().back.addSecs(phase.secondsAfterRestart);
            serverDown = false;
        }
        const bool disturbancesDone = killAt.empty() && outageAt.empty() && !serverDown && fullFrom < 0 &&
                                      fullUntil < 0 && journalFullFrom < 0 && journalFullUntil < 0 &&
                                      (!stalls || !stalls->busy());
        const bool allDropped = dropped == orders && nextAmendmentCandidate >= amendments;
        if (allDropped && deliveredAt == 0) {
            deliveredAt = now;
        }
        if (disturbancesDone && allDropped) {
            const bool inboundEmpty =
                QDir(inbound).entryList({QStringLiteral("*.s2c")}, QDir::Files | QDir::Hidden).isEmpty();
            if (inboundEmpty && nothingPending()) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    const double elapsed = seconds();
    partner.take(outbound);
    std::printf("  all delivered after %.1f s, all answered after %.1f s\n", deliveredAt, elapsed);
    for (auto& link : links) {
        link->stop();
    }
    full.reset();

    // Accounting.
    PlanningDatabase ado(settings, base);
    ado.open();
    std::map<int, int> rowsOf;        // order number -> rows
    std::map<int, int> idToOrder;     // pla_id -> order number
    std::map<int, int> passengersOf;  // order number -> pla_lopers
    {
        QSqlQuery& q = ado.execute(QStringLiteral("SELECT pla_id, pla_extern, pla_lopers FROM planning"), {});
        while (q.next()) {
            const int order = q.value(1).toInt();
            ++rowsOf[order];
            idToOrder[q.value(0).toInt()] = order;
            passengersOf[order] = q.value(2).toInt();
        }
        q.finish();
    }
    std::map<std::pair<int, int>, int> transactions;  // (order, code) -> rows
    {
        QSqlQuery& q = ado.execute(QStringLiteral("SELECT tra_rit, tra_code FROM TRANSACTIES"), {});
        while (q.next()) {
            ++transactions[{idToOrder[q.value(0).toInt()], q.value(1).toInt()}];
        }
        q.finish();
    }
    int wobAfterBack = 0;  // within the window, but after the server accepted connections again
    const auto duringOutage = [&](const QString& answerName) {
        const QDateTime at = partner.writtenAt(answerName);
        const bool whileDown = std::any_of(outages.begin(), outages.end(), [&](const Outage& o) {
            return at >= o.from && (!o.back.isValid() || at <= o.back);
        });
        const bool soonAfter = std::any_of(outages.begin(), outages.end(), [&](const Outage& o) {
            return o.back.isValid() && at > o.back && at <= o.to;
        });
        wobAfterBack += !whileDown && soonAfter ? 1 : 0;
        return whileDown || soonAfter;
    };

    int answeredTwice = 0;
    int ordersBob = 0, ordersWob = 0, silent = 0, duplicated = 0, bobWithoutRow = 0, missingTransaction = 0,
        wobWithChange = 0, wobOutsideOutage = 0, amendBob = 0, amendWob = 0, notAppliedOnce = 0;
    for (int i = 0; i < orders; ++i) {
        const int id = kFirstOrder + i;
        const QString name = QStringLiteral("o%1.c2s").arg(id);
        const QByteArray answer = partner.answerOf(name);
        answeredTwice += partner.count(name) > 1 ? 1 : 0;
        const int rows = rowsOf.count(id) ? rowsOf[id] : 0;
        duplicated += rows > 1 ? 1 : 0;
        if (answer == "BOB") {
            ++ordersBob;
            bobWithoutRow += rows == 0 ? 1 : 0;
            missingTransaction += transactions[{id, 91}] != 1 ? 1 : 0;
        } else if (answer == "WOB") {
            ++ordersWob;
            wobWithChange += rows != 0 ? 1 : 0;
            wobOutsideOutage += duringOutage(name) ? 0 : 1;
        } else {
            ++silent;
        }
    }
    for (int i = 0; i < nextAmendmentCandidate; ++i) {
        const int id = kFirstOrder + i;
        if (partner.answerOf(QStringLiteral("o%1.c2s").arg(id)) != "BOB") {
            continue;  // no amendment was sent
        }
        const QString name = QStringLiteral("a%1.c2s").arg(id);
        const QByteArray answer = partner.answerOf(name);
        answeredTwice += partner.count(name) > 1 ? 1 : 0;
        if (answer == "BOB") {
            ++amendBob;
            notAppliedOnce += transactions[{id, 92}] != 1 || passengersOf[id] != 3 ? 1 : 0;
        } else if (answer == "WOB") {
            ++amendWob;
            wobWithChange += transactions[{id, 92}] != 0 ? 1 : 0;
            wobOutsideOutage += duringOutage(name) ? 0 : 1;
        } else {
            ++silent;
        }
    }

    std::printf("  finished in %.1f s, %d kills\n", elapsed, killsDone);
    // what the links said of the disturbances
    int waitedForSpace = 0;
    int takenByTheOther = 0;
    int journalFull = 0, journalBack = 0, recordsWaited = 0;
    for (const QString& folder : folders) {
        QFile log(logOf(folder));
        if (log.open(QIODevice::ReadOnly)) {
            const QByteArray text = log.readAll();
            waitedForSpace += static_cast<int>(text.count("kan nog niet geschreven worden"));
            takenByTheOther += static_cast<int>(text.count("was al weg"));
            journalFull += static_cast<int>(text.count("kan niet geschreven worden ("));
            journalBack += static_cast<int>(text.count("kan weer geschreven worden"));
            recordsWaited += static_cast<int>(text.count("blijkt bij een volgende cyclus"));
        }
    }
    std::printf("  answers that waited for the outbound folder: %d; files another link took first: %d\n",
                waitedForSpace, takenByTheOther);
    if (phase.journalDiskKiB > 0) {
        std::printf("  journal: said full %d time(s), writable again %d time(s)\n", journalFull, journalBack);
    }
    if (stalls) {
        std::printf(
            "  stalled commits: %d made (%d commits went by unseen); the stopped link hung in its save and "
            "ended with code %d: %d, ended in order: %d, otherwise: %d\n",
            stalls->made, stalls->missed, kStopTimeoutExitCode, stalls->endedHung, stalls->endedInOrder,
            stalls->endedOtherwise);
        if (postgres) {
            std::printf(
                "  new runs seen waiting for the stalled transaction's lock: %d; records that waited for a "
                "later cycle: %d\n",
                stalls->newRunWaited, recordsWaited);
        }
    }
    std::printf("  new orders:  %d answered BOB, %d WOB (met the stopped server)\n", ordersBob, ordersWob);
    std::printf("  amendments:  %d sent, %d answered BOB, %d WOB (met the stopped server)\n",
                amendmentsDropped, amendBob, amendWob);
    std::printf("  of these WOB, written after the server accepted connections again: %d\n", wobAfterBack);
    std::printf("  silent (no answer): %d\n", silent);
    std::printf("  taken twice (more than one row): %d\n", duplicated);
    std::printf("  answered more than once, as the partner sees it: %d\n", answeredTwice);
    std::printf("  BOB without its row: %d\n", bobWithoutRow);
    std::printf("  BOB without exactly one TRANSACTIES row: %d\n", missingTransaction);
    std::printf("  amendment not applied exactly once: %d\n", notAppliedOnce);
    std::printf("  WOB with a change in the database: %d\n", wobWithChange);
    std::printf("  WOB while the server was running (more than %d s after it was back): %d\n",
                phase.secondsAfterRestart, wobOutsideOutage);
    const bool off = silent + duplicated + answeredTwice + bobWithoutRow + missingTransaction +
                             notAppliedOnce + wobWithChange + wobOutsideOutage >
                         0 ||
                     amendBob + amendWob != amendmentsDropped || (stalls && stalls->made == 0);
    std::printf("  %s\n", off ? "SOMETHING IS OFF" : "every document has exactly one outcome");
    if (off) {
        dir.setAutoRemove(false);
        std::printf("  the folders are kept for a look: %s\n", qPrintable(base));
        for (const auto& [name, answers] : partner.got) {
            if (answers.size() > 1) {
                std::printf("  %s answered %zu times:", qPrintable(name), answers.size());
                for (const auto& a : answers) {
                    std::printf(" %s at %s", a.kind.constData(),
                                qPrintable(a.writtenAt.toString(QStringLiteral("hh:mm:ss.zzz"))));
                }
                std::printf("\n");
            }
        }
        for (const auto& [order, rows] : rowsOf) {
            if (rows > 1) {
                std::printf("  order %d has %d rows\n", order, rows);
            }
        }
    }
    return off ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool postgres = argc > 1 && QByteArray(argv[1]) == "postgres";
    const int orders = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int amendments = std::min(orders, argc > 3 ? std::atoi(argv[3]) : 1000);
    const int kills = argc > 4 ? std::atoi(argv[4]) : 30;
    const unsigned seed = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : std::random_device{}();

    // A killed link is started anew and connects anew; the refusal of a document that met the
    // stopped server may be written once more by the next run's recovery, after the server is back
    // (the answer's file then carries the later time): hence the wider window.
    int failed = runPhase({"kills and restarts", postgres, orders, amendments, kills,
                           postgres ? std::vector<const char*>{"fast", "fast"} : std::vector<const char*>{},
                           15, 60, seed});
    if (postgres) {
        std::printf("\n");
        // documents keep arriving (250 a second) through both restarts
        failed |= runPhase({"restarts under one running link",
                            true,
                            orders,
                            amendments,
                            0,
                            {"fast", "immediate"},
                            2,
                            10,
                            seed + 1});
    }
    std::printf("\n");
    Phase outboundFull{
        "outbound folder full for a while", postgres, orders, amendments, kills / 3, {}, 15, 20, seed + 2};
    outboundFull.outboundFullSeconds = 5;
    failed |= runPhase(outboundFull);
    std::printf("\n");
    Phase twoLinks{
        "two links on one pair of folders", postgres, orders, amendments, kills, {}, 15, 60, seed + 3};
    twoLinks.links = 2;
    failed |= runPhase(twoLinks);
    std::printf("\n");
    // orders come slower here (75 a second), so that there are orders left to stall after each
    // stop and new run
    Phase stalled{"stalled commits", postgres, orders, amendments, 0, {}, 15, 3, seed + 4};
    stalled.stalls = 5;
    failed |= runPhase(stalled);
    std::printf("\n");
    Phase journalDisk{
        "journal on a small file system", postgres, orders, amendments, kills / 3, {}, 15, 20, seed + 5};
    journalDisk.journalDiskKiB = 128;
    journalDisk.journalFullSeconds = 3;
    failed |= runPhase(journalDisk);
    return failed;
}
