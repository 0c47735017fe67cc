// A document's save holds a lock named after its key until its commit, and the look that decides
// what a stopped run left takes that lock first: a transaction of an earlier connection that is
// still open (its commit stalled on the way) is either finished or gone by the time the look is
// made, and the document is never saved twice.

#include "planning/SqlDialect.h"
#include "w2w/LinkRuns.h"

#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vk::w2w {
namespace {

using namespace test_runs;

// The save of an earlier connection of the link that has not committed: its transaction holds
// the document's lock and its row, as a session whose commit was sent but not yet carried out.
class StalledSave {
public:
    StalledSave(QSqlDatabase db, const QString& key, int orderNumber) : q_(db), db_(db) {
        EXPECT_TRUE(db_.transaction());
        q_.prepare(documentLockStatement(SqlDialect::PostgreSQL, std::chrono::milliseconds(1000)));
        q_.addBindValue(documentLockName(SqlDialect::PostgreSQL, key));
        EXPECT_TRUE(q_.exec()) << q_.lastError().text().toStdString();
        q_.finish();
        EXPECT_TRUE(q_.exec(QStringLiteral("INSERT INTO planning (pla_temp, pla_extern) VALUES ('%1', %2)")
                                .arg(key)
                                .arg(orderNumber)))
            << q_.lastError().text().toStdString();
        q_.finish();
    }
    void commit() { EXPECT_TRUE(db_.commit()); }
    void rollback() { EXPECT_TRUE(db_.rollback()); }

private:
    QSqlQuery q_;
    QSqlDatabase db_;
};

// The same save on a connection of its own thread, ended by that thread once the link waits for
// the document's lock: so the look finds the save either done or gone only when it takes the lock
// before it looks.
class SaveEndedDuringTheWait {
public:
    SaveEndedDuringTheWait(const QSqlDatabase& like, const QString& key, int orderNumber, bool commits)
        : driver_(like.driverName()),
          name_(like.databaseName()),
          user_(like.userName()),
          password_(like.password()),
          host_(like.hostName()),
          port_(like.port()),
          options_(like.connectOptions()) {
        thread_ = std::thread([=, this] { run(key, orderNumber, commits); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    ~SaveEndedDuringTheWait() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    SaveEndedDuringTheWait(const SaveEndedDuringTheWait&) = delete;
    SaveEndedDuringTheWait& operator=(const SaveEndedDuringTheWait&) = delete;

    // Whether the link was seen waiting for the lock before the save ended.
    bool sawTheWait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
        return sawWait_;
    }
    QString failure() const { return failure_; }

private:
    void run(const QString& key, int orderNumber, bool commits) {
        const QString connection = QStringLiteral("stalled-save-thread");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(driver_, connection);
            db.setDatabaseName(name_);
            db.setUserName(user_);
            db.setPassword(password_);
            db.setHostName(host_);
            db.setPort(port_);
            db.setConnectOptions(options_);
            QSqlQuery q(db);
            const bool ready =
                db.open() && db.transaction() &&
                q.prepare(documentLockStatement(SqlDialect::PostgreSQL, std::chrono::milliseconds(1000))) &&
                (q.addBindValue(documentLockName(SqlDialect::PostgreSQL, key)), q.exec()) &&
                (q.finish(),
                 q.exec(QStringLiteral("INSERT INTO planning (pla_temp, pla_extern) VALUES ('%1', %2)")
                            .arg(key)
                            .arg(orderNumber)));
            if (!ready) {
                failure_ = db.lastError().text() + u' ' + q.lastError().text();
            }
            q.finish();
            {
                const std::lock_guard lock(mutex_);
                started_ = true;
            }
            changed_.notify_all();
            // ends the save once another session waits for an advisory lock (the link's look)
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            bool waiting = false;
            while (ready && !waiting && std::chrono::steady_clock::now() < giveUp) {
                waiting = q.exec(QStringLiteral(
                              "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted")) &&
                          q.next() && q.value(0).toInt() > 0;
                q.finish();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (ready) {
                commits ? db.commit() : db.rollback();
            }
            {
                const std::lock_guard lock(mutex_);
                sawWait_ = waiting;
                ended_ = true;
            }
            changed_.notify_all();
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_; });
            q = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
    }

    QString driver_, name_, user_, password_, host_;
    int port_;
    QString options_;
    QString failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool ended_ = false;
    bool sawWait_ = false;
    bool stop_ = false;
    std::thread thread_;
};

class DocumentLock : public LinkRuns, public ::testing::WithParamInterface<bool> {
protected:
    DocumentLock() : LinkRuns(Backend::PostgreSQLOdbc) { waitLimit = std::chrono::milliseconds(1500); }

    // A new order taken and recorded by a run that stopped before it saved anything; its key.
    QString recordedButNotSaved() {
        drop(QStringLiteral("4711.s2c"), kNewOrder);
        run(stopAt(CyclePoint::AfterDelete));
        SystemClock anyClock;
        TemporaryKeys keys(anyClock);
        const DocumentJournal reader(db.programFolder() + DocumentJournal::kFileName.toString(), keys);
        const std::vector<JournalRecord> open = reader.pending();
        EXPECT_EQ(open.size(), 1u);
        return open.empty() ? QString() : open.front().key;
    }
};

// While the earlier save's transaction is open, the record waits (one line, however many
// cycles) and nothing is saved or answered. Once that transaction ends, the next cycle decides:
// committed, the row is the document's and only the answer is written; rolled back, the document
// is saved now. Either way: one row, one "BOB".
TEST_P(DocumentLock, AStalledSaveIsWaitedForAndTheDocumentSavedOnce) {
    const bool stalledSaveCommits = GetParam();
    const QString key = recordedButNotSaved();
    ASSERT_FALSE(key.isEmpty());
    StalledSave stalled(db.inspect(), key, 4711);

    run({}, 3);
    EXPECT_EQ(answer(QStringLiteral("4711.c2s")), "(geen)");
    EXPECT_EQ(journal().size(), 1);
    EXPECT_EQ(log.lines.filter(QStringLiteral("Het onafgemaakte document")).size(), 1)
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.lines
                  .filter(QStringLiteral("wacht: Een andere verbinding met de planningdatabase houdt het "
                                         "document langer dan"))
                  .size(),
              1)
        << log.lines.join(u'\n').toStdString();

    if (stalledSaveCommits) {
        stalled.commit();
    } else {
        stalled.rollback();
    }
    run();
    EXPECT_TRUE(answer(QStringLiteral("4711.c2s")).contains("<kind>BOB</kind>"))
        << answer(QStringLiteral("4711.c2s")).toStdString();
    EXPECT_EQ(rowsOf(4711), 1);
    // the stalled save wrote no transaction row of its own
    EXPECT_EQ(transactionsWith(91), stalledSaveCommits ? 0 : 1);
    EXPECT_TRUE(journal().isEmpty());
}

// The earlier save ends while the look waits for its lock: the look, made once it has the lock,
// sees the save done (the answer only) or gone (the document saved now); one row either way.
TEST_P(DocumentLock, ASaveThatEndsDuringTheWaitIsSeenAsItEnded) {
    const bool stalledSaveCommits = GetParam();
    const QString key = recordedButNotSaved();
    ASSERT_FALSE(key.isEmpty());
    SaveEndedDuringTheWait stalled(db.inspect(), key, 4711, stalledSaveCommits);
    ASSERT_TRUE(stalled.failure().isEmpty()) << stalled.failure().toStdString();

    run();
    EXPECT_TRUE(stalled.sawTheWait()) << "the link did not wait for the document's lock";
    EXPECT_TRUE(answer(QStringLiteral("4711.c2s")).contains("<kind>BOB</kind>"))
        << answer(QStringLiteral("4711.c2s")).toStdString() << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(rowsOf(4711), 1);
    EXPECT_EQ(transactionsWith(91), stalledSaveCommits ? 0 : 1);
    EXPECT_TRUE(journal().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(StalledSaveEnds, DocumentLock, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Committed" : "RolledBack"; });

// Every key has a lock of its own, the same in every run; PostgreSQL's is a number.
TEST(DocumentLockNames, AreOnePerKeyAndFitEachServer) {
    const QVariant a = documentLockName(SqlDialect::PostgreSQL, QStringLiteral("20110107114642000001"));
    const QVariant b = documentLockName(SqlDialect::PostgreSQL, QStringLiteral("20110107114642000002"));
    EXPECT_EQ(a.typeId(), QMetaType::LongLong);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, documentLockName(SqlDialect::PostgreSQL, QStringLiteral("20110107114642000001")));
    EXPECT_EQ(documentLockName(SqlDialect::SqlServer, QStringLiteral("k1")).toString(),
              QStringLiteral("vk-document:k1"));
    EXPECT_FALSE(hasDocumentLocks(SqlDialect::SQLite));
}

// sp_getapplock answers a lock it could not get by its return value, not by an error: every
// negative value but the wrong call's keeps the document waiting.
TEST(DocumentLockNames, TheServersAnswerIsRead) {
    const QString sql = documentLockStatement(SqlDialect::SqlServer, std::chrono::milliseconds(30000));
    EXPECT_TRUE(sql.contains(QStringLiteral("@LockOwner = 'Transaction'")));
    EXPECT_TRUE(sql.contains(QStringLiteral("@LockTimeout = 30000")));
    EXPECT_TRUE(sql.contains(QStringLiteral("EXEC @vk_lock = sp_getapplock")));
    EXPECT_TRUE(sql.endsWith(QStringLiteral("SELECT @vk_lock")));
    const std::pair<int, LockOutcome> cases[] = {
        {0, LockOutcome::Held},  {1, LockOutcome::Held},  {-1, LockOutcome::Busy},
        {-2, LockOutcome::Busy}, {-3, LockOutcome::Busy}, {-999, LockOutcome::Failed},
    };
    for (const auto& [code, outcome] : cases) {
        EXPECT_EQ(documentLockOutcome(SqlDialect::SqlServer, code), outcome) << code;
    }
}

}  // namespace
}  // namespace vk::w2w
