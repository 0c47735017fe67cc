// Every crash state of a document's road, checked against the real program.
//
// A workload of one document of each kind (two new orders, an amendment and a cancellation of
// orders saved before, a new order refused with "WOB", a file refused for good into "Geweigerd",
// and a document of an unknown kind) is given to the link, on SQLite and on the PostgreSQL server
// of the test run, as a --once run and as a polling run stopped by SIGTERM. The run is recorded by
// the crash simulator (vk_crashsim) and stopped before each of its state-changing file calls in
// turn; for each such point k the states a cut there can leave are laid out, and the link is
// started again on each (--once, under a new boot id after a power cut; once more when the first
// run left anything to do) while a partner takes every answer. The embedded database is part of
// the layout, so on SQLite every point is laid out from one recorded run; the server's tables are
// not, so on PostgreSQL the run goes to each point again. Then every document must have exactly one answer as
// the partner sees it (none for the unknown kind), the database must hold what a run without a cut leaves,
// nothing may be left in the inbound folder or under a claim name, no temporary file anywhere, the journal
// empty, and right after the cut the status file and the settings file must be whole.
//
// The states of a cut at k (see CrashModel.h):
//   - a kill of the process: every call before k happened;
//   - a power cut, strict: each file as of its last flush, each folder's entries as of its last
//     flush, a file never flushed empty;
//   - a power cut on a file system in ordered mode: any flush also makes every earlier create,
//     rename and unlink durable;
//   - a power cut where write-back had already kept one step that was not yet flushed (each such
//     step alone, the rest lost);
// each with a partner that took nothing before the cut, and with one that took every answer
// visible at the cut and flushed the outbound folder (which makes the link's renames there durable
// too). The embedded database keeps what its own commits left; the PostgreSQL server keeps what it
// committed.
//
// Not covered: a write torn within a block, a disk that lies about its flushes, and the database
// server's own durability; a partner that reads an answer before any flush of the folder (such an
// answer can come back whatever the link does).

#include "crashsim/CrashModel.h"
#include "settings/Settings.h"
#include "settings/SettingsStorage.h"
#include "support/Databases.h"
#include "support/TempFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace vk {
namespace {

using crashsim::Cut;
using crashsim::LayoutOptions;
using crashsim::Model;
using test::Backend;

constexpr int kShards = 4;
constexpr int kPatienceMs = 60000;
const QString kInbound = QStringLiteral("W2W/S2C");
const QString kOutbound = QStringLiteral("W2W/C2S");

enum class RunKind { Once, Polling };

void PrintTo(RunKind kind, std::ostream* os) {
    *os << (kind == RunKind::Once ? "Once" : "Polling");
}

QByteArray sample(const char* name) {
    return test::readAll(QStringLiteral(VK_SAMPLES_DIR "/") + QString::fromLatin1(name));
}

QByteArray newOrder(int id) {
    QByteArray text = sample("new/4711.s2c");
    return text.replace("<id>4711</id>", "<id>" + QByteArray::number(id) + "</id>");
}

// The documents of the workload, by inbound name, and the answer each must get ("" for none).
struct Document {
    const char* name;
    QByteArray text;
    const char* answer;
};
std::vector<Document> workload() {
    return {
        {"4713.s2c", newOrder(4713), "BOB"},
        {"4714.s2c", newOrder(4714), "BOB"},
        {"4711-wijziging.s2c", sample("updates/4711-wijziging.s2c"), "BOB"},
        {"4712-annulering.s2c", sample("updates/4712-annulering.s2c"), "BOB"},
        {"fout.s2c", sample("new/fout.s2c"), "WOB"},
        // a byte-order mark before bytes that are no UTF-8: refused for good
        {"kapot.s2c", QByteArray("\xEF\xBB\xBF<w2w>\xFF\xFE</w2w>"), "WOB"},
        {"onbekend.s2c", sample("new/onbekend.s2c"), ""},
    };
}

QString answerName(const QString& inboundName) {
    return inboundName.left(inboundName.size() - 4) + QStringLiteral(".c2s");
}

QString kindOf(const QByteArray& answer) {
    if (answer.contains("<kind>BOB</kind>")) {
        return QStringLiteral("BOB");
    }
    return answer.contains("<kind>WOB</kind>") ? QStringLiteral("WOB") : QStringLiteral("?");
}

void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString target = to + info.filePath().mid(from.size());
        if (info.isDir()) {
            QDir().mkpath(target);
        } else {
            QFile::copy(info.filePath(), target);
        }
    }
}

void emptyFolder(const QString& folder) {
    QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (info.isDir() && !info.isSymLink()) {
            QDir(info.filePath()).removeRecursively();
        } else {
            QFile::remove(info.filePath());
        }
    }
}

class PowerCuts : public ::testing::TestWithParam<std::tuple<Backend, RunKind, int>> {
protected:
    PowerCuts() : db(std::get<0>(GetParam()), settings) {}

    void SetUp() override {
        // In memory: the states are laid out by the model, and a flush there costs nothing.
        ASSERT_TRUE(memory.isValid());
        root = memory.path();
        QDir(root).mkpath(kInbound);
        QDir(root).mkpath(kOutbound);
        settings.setText(Setting::Gebruiker, QStringLiteral("7"));
        settings.setText(Setting::Debiteur, QStringLiteral("1024"));
        settings.setText(Setting::Interval, QStringLiteral("1"));
        settings.setChecked(Setting::Automatisch, true);
        SystemClock clock;
        SettingsStorage storage(root + u'/' + SettingsStorage::kFileName.toString(), clock);
        storage.SaveSettings(settings);
        ASSERT_FALSE(storage.WriteSettingsFile().has_value());

        // The orders that the amendment and the cancellation change, saved and answered before.
        for (const char* name : {"4711.s2c", "4712.s2c"}) {
            QFile file(root + u'/' + kInbound + u'/' + QString::fromLatin1(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(sample((std::string("new/") + name).c_str()));
        }
        ASSERT_EQ(runLink({QStringLiteral("--once")}, {}), 0);
        emptyFolder(root + u'/' + kOutbound);
        for (const Document& d : workload()) {
            QFile file(root + u'/' + kInbound + u'/' + QString::fromLatin1(d.name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(d.text);
        }
        initialTree = saved.path() + QStringLiteral("/tree");
        copyTree(root, initialTree);
        if (postgres()) {
            for (const char* table : {"planning", "TRANSACTIES"}) {
                db.exec(
                    QStringLiteral("CREATE TABLE vk_start_%1 AS SELECT * FROM %1").arg(QLatin1String(table)));
            }
        }
        options.databaseNames = {QStringLiteral("planning.db"), QStringLiteral("planning.db-wal"),
                                 QStringLiteral("planning.db-journal")};
        options.shmNames = {QStringLiteral("planning.db-shm")};
    }

    bool postgres() const { return std::get<0>(GetParam()) == Backend::PostgreSQLOdbc; }
    RunKind runKind() const { return std::get<1>(GetParam()); }

    // The link as a process on the program folder; extra: the simulator's variables. Returns its
    // exit code, or -SIGKILL when the simulator stopped it.
    int runLink(const QStringList& arguments, const QMap<QString, QString>& extra) {
        QProcess link;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!extra.isEmpty()) {
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VK_CRASHSIM_LIBRARY));
            env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                           QStringLiteral(":verify_asan_link_order=0"));
        }
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
            env.insert(it.key(), it.value());
        }
        link.setProcessEnvironment(env);
        link.setProcessChannelMode(QProcess::MergedChannels);
        link.start(QStringLiteral(VK_CLIENT_PATH),
                   QStringList{QStringLiteral("--headless"), QStringLiteral("--folder"), root} + arguments);
        if (!link.waitForStarted(kPatienceMs)) {
            ADD_FAILURE() << "the link did not start";
            return -1;
        }
        if (arguments.contains(QStringLiteral("--once"))) {
            if (!link.waitForFinished(kPatienceMs)) {
                link.kill();
                link.waitForFinished();
                ADD_FAILURE() << "a --once run did not end";
                return -1;
            }
        } else {
            // polling: until every answer is there and the journal is empty, then a stop signal
            const QDeadlineTimer deadline(kPatienceMs);
            while (!link.waitForFinished(20)) {
                if (allAnswered() || deadline.hasExpired()) {
                    link.terminate();
                    if (!link.waitForFinished(kPatienceMs)) {
                        link.kill();
                        link.waitForFinished();
                    }
                    break;
                }
            }
        }
        lastOutput = QString::fromUtf8(link.readAll());
        if (link.exitStatus() == QProcess::CrashExit) {
            return link.exitCode() == SIGKILL ? -SIGKILL : -1000 - link.exitCode();
        }
        return link.exitCode();
    }

    // Whether a run would find anything to do: a file in the inbound folder (also under a claim
    // name), a temporary file, or a journal that is not empty.
    bool leftToDo() const {
        if (!QDir(root + u'/' + kInbound).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty() ||
            QFileInfo(root + QStringLiteral("/.vk-journaal")).size() != 0) {
            return true;
        }
        QDirIterator temporary(root, {QStringLiteral(".vk-tmp-*")}, QDir::Files | QDir::Hidden | QDir::System,
                               QDirIterator::Subdirectories);
        return temporary.hasNext();
    }

    // The polling run is done: five answers, the journal empty.
    bool allAnswered() const {
        const QStringList answers =
            QDir(root + u'/' + kOutbound).entryList({QStringLiteral("*.c2s")}, QDir::Files);
        return answers.size() >= 6 && QFileInfo(root + QStringLiteral("/.vk-journaal")).size() == 0;
    }

    // The workload's run from its start, recorded, stopped before step k (none: to its end).
    crashsim::Trace recordedRun(std::optional<int> stopAt, crashsim::Snapshot* start) {
        emptyFolder(root);
        copyTree(initialTree, root);
        if (postgres()) {
            restoreTables(QStringLiteral("vk_start_"));
        }
        *start = crashsim::Snapshot::take(root);
        const QString trace = saved.path() + QStringLiteral("/trace");
        QFile::remove(trace);
        QMap<QString, QString> extra{{QStringLiteral("VK_CRASHSIM_ROOT"), root},
                                     {QStringLiteral("VK_CRASHSIM_TRACE"), trace},
                                     {QStringLiteral("VK_CRASHSIM_BOOT_ID"), QStringLiteral("boot-1")}};
        if (stopAt) {
            extra.insert(QStringLiteral("VK_CRASHSIM_STOP"), QString::number(*stopAt));
        }
        const int ended = runLink(
            runKind() == RunKind::Once ? QStringList{QStringLiteral("--once")} : QStringList{}, extra);
        if (stopAt) {
            EXPECT_TRUE(ended == -SIGKILL || ended == 0) << "k=" << *stopAt << " ended " << ended;
        } else {
            EXPECT_EQ(ended, 0) << lastOutput.toStdString();
        }
        return crashsim::Trace::read(trace);
    }

    void restoreTables(const QString& prefix) {
        for (const char* table : {"planning", "TRANSACTIES"}) {
            db.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
            db.exec(QStringLiteral("INSERT INTO %1 SELECT * FROM %2%1").arg(QLatin1String(table), prefix));
        }
    }
    void keepTables(const QString& prefix) {
        for (const char* table : {"planning", "TRANSACTIES"}) {
            db.exec(QStringLiteral("DROP TABLE IF EXISTS %2%1").arg(QLatin1String(table), prefix));
            db.exec(
                QStringLiteral("CREATE TABLE %2%1 AS SELECT * FROM %1").arg(QLatin1String(table), prefix));
        }
    }

    // What the database holds that a cut must not change: each order's rows with the columns the
    // workload sets, and the transaction rows by code.
    QString databaseState() {
        QSqlDatabase inspect = db.inspect();
        if (!postgres()) {
            // the link's own file: a connection of the test's, opened afresh for each look
            inspect = QSqlDatabase::database(QStringLiteral("powercut-sqlite"), false);
            if (!inspect.isValid()) {
                inspect =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("powercut-sqlite"));
            }
            inspect.close();
            inspect.setDatabaseName(root + QStringLiteral("/planning.db"));
            if (!inspect.open()) {
                return QStringLiteral("(no database)");
            }
        }
        QString state;
        QSqlQuery q(inspect);
        if (!q.exec(QStringLiteral("SELECT pla_extern, pla_status, pla_lopers, pla_datum FROM planning "
                                   "ORDER BY pla_extern, pla_id"))) {
            return q.lastError().text();
        }
        while (q.next()) {
            state += QStringLiteral("%1/%2/%3/%4 ")
                         .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                              q.value(3).toString());
        }
        if (!q.exec(QStringLiteral(
                "SELECT tra_code, COUNT(*) FROM TRANSACTIES GROUP BY tra_code ORDER BY tra_code"))) {
            return q.lastError().text();
        }
        while (q.next()) {
            state += QStringLiteral("T%1x%2 ").arg(q.value(0).toString(), q.value(1).toString());
        }
        if (!postgres()) {
            inspect.close();
        }
        return state;
    }

    // The partner takes every answer in the outbound folder.
    void partnerTakes(QMap<QString, QStringList>& taken) {
        const QString outbound = root + u'/' + kOutbound;
        for (const QString& name : QDir(outbound).entryList({QStringLiteral("*.c2s")}, QDir::Files)) {
            taken[name] << kindOf(test::readAll(outbound + u'/' + name));
            QFile::remove(outbound + u'/' + name);
        }
    }

    // The backup copies by name, each with a digest of its bytes.
    QString backups() const {
        const QString folder = root + u'/' + kInbound + QStringLiteral("/Backups");
        QStringList copies;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            copies << name + u':' + QString::number(qChecksum(test::readAll(folder + u'/' + name)));
        }
        return copies.join(u' ');
    }

    // What is wrong right after the cut: the status file and the settings file must be whole.
    QStringList wholeFiles() {
        QStringList wrong;
        const QString status = root + QStringLiteral("/status.json");
        if (QFileInfo::exists(status)) {
            const QJsonDocument json = QJsonDocument::fromJson(test::readAll(status));
            if (!json.isObject() || json.object().isEmpty()) {
                wrong << QStringLiteral("status.json is not whole (%1 bytes)").arg(QFileInfo(status).size());
            }
        }
        SystemClock clock;
        SettingsStorage storage(root + u'/' + SettingsStorage::kFileName.toString(), clock);
        if (const std::optional<QString> problem = storage.LoadSettingsFile()) {
            wrong << QStringLiteral("the settings file is not whole: ") + *problem;
        } else {
            MemorySettings read;
            storage.RestoreSettings(read);
            if (read.text(Setting::Gebruiker) != u"7") {
                wrong << QStringLiteral("the settings file lost its settings");
            }
        }
        return wrong;
    }

    // What is wrong once the link has run again after the cut.
    QStringList outcome(const QMap<QString, QStringList>& taken) {
        QStringList wrong;
        for (const Document& d : workload()) {
            const QString name = answerName(QString::fromLatin1(d.name));
            const QStringList got = taken.value(name);
            const QStringList expected =
                *d.answer ? QStringList{QString::fromLatin1(d.answer)} : QStringList{};
            if (got != expected) {
                wrong << QStringLiteral("%1 answered [%2], not [%3]")
                             .arg(name, got.join(u','), expected.join(u','));
            }
        }
        const QString state = databaseState();
        if (state != referenceState) {
            wrong << QStringLiteral("database: %1 instead of %2").arg(state, referenceState);
        }
        const QString copies = backups();
        if (copies != referenceBackups) {
            wrong << QStringLiteral("backup copies: %1 instead of %2").arg(copies, referenceBackups);
        }
        const QString inbound = root + u'/' + kInbound;
        const QStringList left = QDir(inbound).entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (!left.isEmpty()) {
            wrong << QStringLiteral("left in the inbound folder: ") + left.join(u',');
        }
        const QStringList refused = QDir(inbound + QStringLiteral("/Geweigerd")).entryList(QDir::Files);
        if (refused != QStringList{QStringLiteral("kapot.s2c")}) {
            wrong << QStringLiteral("in Geweigerd: [%1]").arg(refused.join(u','));
        }
        QDirIterator all(root, {QStringLiteral(".vk-tmp-*")}, QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
        while (all.hasNext()) {
            wrong << QStringLiteral("temporary file left: ") + all.next().mid(root.size() + 1);
        }
        const qint64 journal = QFileInfo(root + QStringLiteral("/.vk-journaal")).size();
        if (journal != 0) {
            wrong << QStringLiteral("the journal holds %1 bytes").arg(journal);
        }
        return wrong;
    }

    MemorySettings settings;
    test::TestDatabase db;
    QTemporaryDir memory{QStringLiteral("/dev/shm/vk-powercut-XXXXXX")};
    QString root;
    test::TempFolder saved;
    QString initialTree;
    LayoutOptions options;
    QString referenceState;
    QString referenceBackups;
    QString lastOutput;
};

QString modelName(const Cut& cut) {
    switch (cut.model) {
        case Model::ProcessKill:
            return QStringLiteral("kill");
        case Model::Strict:
            return QStringLiteral("strict");
        case Model::Ordered:
            return QStringLiteral("ordered");
        case Model::KeptAlone:
            return QStringLiteral("kept %1").arg(cut.keptStep);
    }
    return {};
}

TEST_P(PowerCuts, EveryDocumentGetsExactlyOneOutcomeWhereverTheRunIsCut) {
    const int shard = std::get<2>(GetParam());
    crashsim::Snapshot start;
    // the run without a cut: its steps, and what it leaves in the database
    const crashsim::Trace full = recordedRun(std::nullopt, &start);
    ASSERT_GT(full.steps(), 20);
    {
        QMap<QString, QStringList> taken;
        partnerTakes(taken);
        ASSERT_EQ(runLink({QStringLiteral("--once")}, {}), 0);
        partnerTakes(taken);
        referenceState = databaseState();
        referenceBackups = backups();
        const QStringList wrong = outcome(taken);
        ASSERT_TRUE(wrong.isEmpty()) << "without a cut: " << wrong.join(u'\n').toStdString();
    }

    std::set<QByteArray> seen;  // states already checked (SQLite: the database is in the layout)
    QStringList failures;
    int points = 0;
    int states = 0;
    for (int k = shard; k < full.steps(); k += kShards) {
        // The embedded database is in the layout: every point is laid out from the one recorded run.
        // The server's tables are not: the run goes to the point again, and the server keeps what it
        // committed on the way.
        crashsim::Snapshot rerunStart;
        const crashsim::Trace rerun = postgres() ? recordedRun(k, &rerunStart) : crashsim::Trace();
        const crashsim::Snapshot& snapshot = postgres() ? rerunStart : start;
        const crashsim::Trace& trace = postgres() ? rerun : full;
        if (trace.steps() < k) {
            continue;  // this run took another road and ended before k
        }
        ++points;
        if (postgres()) {
            keepTables(QStringLiteral("vk_cut_"));
            seen.clear();
        }
        std::vector<Cut> cuts{{k, Model::ProcessKill, -1}, {k, Model::Strict, -1}, {k, Model::Ordered, -1}};
        for (const int step : crashsim::notDurableAt(snapshot, trace, k, options)) {
            cuts.push_back({k, Model::KeptAlone, step});
        }
        for (const Cut& cut : cuts) {
            for (const bool partnerTook : {false, true}) {
                LayoutOptions layoutOptions = options;
                if (partnerTook) {
                    layoutOptions.partnerFolder = kOutbound;
                }
                const crashsim::Layout look = crashsim::lookAt(snapshot, trace, cut, layoutOptions);
                if (!seen.insert(look.digest).second) {
                    continue;
                }
                ++states;
                const crashsim::Layout layout = crashsim::layOut(snapshot, trace, cut, root, layoutOptions);
                if (postgres()) {
                    restoreTables(QStringLiteral("vk_cut_"));
                }
                QMap<QString, QStringList> taken;
                for (auto it = layout.taken.cbegin(); it != layout.taken.cend(); ++it) {
                    taken[it.key()] << kindOf(it.value());
                }
                QStringList wrong = wholeFiles();
                const QString boot =
                    cut.model == Model::ProcessKill ? QStringLiteral("boot-1") : QStringLiteral("boot-2");
                const QMap<QString, QString> bootOnly{{QStringLiteral("VK_CRASHSIM_BOOT_ID"), boot}};
                // a second run where the first left anything to do: it must not answer again
                for (int run = 0; run < 2 && (run == 0 || leftToDo()); ++run) {
                    const int ended = runLink({QStringLiteral("--once")}, bootOnly);
                    if (ended != 0) {
                        wrong << QStringLiteral("the run after the cut ended with %1: %2")
                                     .arg(ended)
                                     .arg(lastOutput);
                    }
                    partnerTakes(taken);
                }
                wrong += outcome(taken);
                if (!wrong.isEmpty()) {
                    failures << QStringLiteral("cut before %1 (%2%3%4): %5")
                                    .arg(k < full.steps() ? full.describe(k) : QString::number(k),
                                         modelName(cut),
                                         cut.model == Model::KeptAlone
                                             ? QStringLiteral(": ") + trace.describe(cut.keptStep)
                                             : QString(),
                                         partnerTook ? QStringLiteral(", the partner took the answers")
                                                     : QString(),
                                         wrong.join(QStringLiteral("; ")));
                }
            }
        }
    }
    std::printf("[ powercut ] %d of %d points, %d states, %lld failing\n", points, full.steps(), states,
                static_cast<long long>(failures.size()));
    EXPECT_GT(points, 0);
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " states fail, the first of them:\n"
                                    << failures.mid(0, 15).join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCuts,
                         ::testing::Combine(::testing::Values(Backend::SQLite, Backend::PostgreSQLOdbc),
                                            ::testing::Values(RunKind::Once, RunKind::Polling),
                                            ::testing::Range(0, kShards)),
                         [](const auto& p) {
                             return test::backendName(std::get<0>(p.param)) +
                                    (std::get<1>(p.param) == RunKind::Once ? "_Once_" : "_Polling_") +
                                    std::to_string(std::get<2>(p.param));
                         });

}  // namespace
}  // namespace vk
