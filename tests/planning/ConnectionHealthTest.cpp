#include "planning/ConnectionHealth.h"
#include "planning/FailureClass.h"
#include "planning/PlanningDatabase.h"
#include "planning/PlanningRecord.h"
#include "planning/TemporaryKey.h"
#include "platform/Clock.h"
#include "support/Databases.h"
#include "support/PrivatePostgres.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace vk {
namespace {

using test::Backend;
using namespace std::chrono_literals;

// The server process of the connection's session.
int backendPid(PlanningDatabase& ado) {
    QSqlQuery& q = ado.execute(QStringLiteral("SELECT pg_backend_pid()"), {});
    const int pid = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    return pid;
}

// What the server last ran in a session, and when it started it, as another session sees it.
std::string lastStatementOf(test::TestDatabase& db, int pid) {
    QSqlQuery q(db.inspect());
    if (!q.exec(QStringLiteral("SELECT query || ' @ ' || query_start FROM pg_stat_activity WHERE pid = %1")
                    .arg(pid)) ||
        !q.next()) {
        ADD_FAILURE() << "no session " << pid << ": " << q.lastError().text().toStdString();
        return {};
    }
    return q.value(0).toString().toStdString();
}

int countRows(test::TestDatabase& db, const QString& table) {
    QSqlQuery q(db.inspect());
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) || !q.next()) {
        ADD_FAILURE() << q.lastError().text().toStdString();
        return -1;
    }
    return q.value(0).toInt();
}

// A statement that fails on a live connection leaves it open; one whose session the server ended
// closes it as lost.
TEST(SqlStates, ALostConnectionIsClosedALiveOneStays) {
    test::PrivatePostgres server;
    MemorySettings settings;
    server.fillLoginSettings(settings);
    PlanningDatabase ado(settings, QStringLiteral("/tmp/"));
    ado.open();
    try {
        ado.execute(QStringLiteral("SELECT * FROM no_such_table"), {});
        FAIL() << "the statement should fail";
    } catch (const ConnectionLost&) {
        FAIL() << "a failed statement on a live connection counts as a lost connection";
    } catch (const DatabaseError&) {
    }
    EXPECT_TRUE(ado.isOpen());

    server.terminateSessions();
    try {
        ado.execute(QStringLiteral("SELECT 2"), {});
        FAIL() << "the statement should fail";
    } catch (const ConnectionLost&) {
    }
    EXPECT_FALSE(ado.isOpen());
}

// The states are read from the failed statement's own diagnostic records, through the handle that
// Qt's ODBC driver really hands out, and the driver is asked whether the connection is dead.
TEST(SqlStates, OfARealFailureOnARealConnection) {
    test::PrivatePostgres server;
    const test::PostgresServer& pg = server.server();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("states"));
    db.setDatabaseName(
        pg.odbcServerSetting().mid(5) +
        QStringLiteral(";Database=%1;UID=%2;PWD=%3;").arg(pg.adminDatabase, pg.user, pg.password));
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
    {
        QSqlQuery q(db);
        ASSERT_FALSE(q.exec(QStringLiteral("SELECT * FROM no_such_table")));
        const QStringList unknownTable = odbcStatementStates(q);
        EXPECT_TRUE(unknownTable.contains(QStringLiteral("42P01"))) << unknownTable.join(u' ').toStdString();
        EXPECT_EQ(verdictOfSqlStates(unknownTable), ConnectionVerdict::Alive);
        EXPECT_EQ(odbcConnectionDead(db), std::optional<bool>(false));

        server.stop("fast");
        ASSERT_FALSE(q.exec(QStringLiteral("SELECT 1")));
        const QStringList states = odbcStatementStates(q);
        EXPECT_EQ(verdictOfSqlStates(states), ConnectionVerdict::Lost) << states.join(u' ').toStdString();
        EXPECT_EQ(odbcConnectionDead(db), std::optional<bool>(true));
        EXPECT_TRUE(odbcStatementStates(QSqlQuery()).isEmpty());
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("states"));
}

// The connection is checked before its first use in a cycle: one that the server ended while the
// link was idle is replaced by a new one without any statement failing.
TEST(ConnectionCheck, ADeadConnectionIsReplacedBeforeItsNextUse) {
    test::PrivatePostgres server;
    MemorySettings settings;
    server.fillLoginSettings(settings);
    PlanningDatabase ado(settings, QStringLiteral("/tmp/"));
    ado.open();
    ASSERT_EQ(ado.connectionNumber(), 1);

    // nothing due: the open connection is used as it is
    ado.open();
    EXPECT_EQ(ado.connectionNumber(), 1);

    server.stop("immediate");
    server.start();
    ado.checkBeforeNextUse();
    ado.execute(QStringLiteral("SELECT 1"), {}).finish();
    EXPECT_EQ(ado.connectionNumber(), 2);

    // a live connection passes the check and stays
    ado.checkBeforeNextUse();
    ado.execute(QStringLiteral("SELECT 1"), {}).finish();
    EXPECT_EQ(ado.connectionNumber(), 2);
}

// SQLite: a database file removed or replaced under the running link is noticed at the check, and
// the next row goes into the file that is there now, not into the one that is gone.
TEST(ConnectionCheck, ASqliteFileRemovedOrReplacedIsOpenedAnew) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        MemorySettings settings;
        test::TestDatabase db(Backend::SQLite, settings);
        PlanningDatabase ado(settings, db.programFolder());
        ManualClock clock(QDateTime(QDate(2011, 11, 7), QTime(9, 5, 3)));
        TemporaryKeys keys(clock);
        PlanningRecord row(ado, settings, keys, clock);
        row.appendNew();
        row.save();
        const QString file = db.programFolder() + QStringLiteral("planning.db");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(file + QLatin1String(suffix));
        }
        if (replaced) {
            // another database with the link's tables and one row of its own, put in place
            const QString other = db.programFolder() + QStringLiteral("other.db");
            {
                MemorySettings otherSettings;
                otherSettings.setText(Setting::xLoginServer, QStringLiteral("sqlite:") + other);
                PlanningDatabase otherAdo(otherSettings, db.programFolder());
                PlanningRecord otherRow(otherAdo, otherSettings, keys, clock);
                otherRow.appendNew();
                otherRow.save();
            }
            ASSERT_TRUE(QFile::rename(other, file));
        }
        ado.checkBeforeNextUse();
        row.appendNew();
        row.save();
        EXPECT_EQ(ado.connectionNumber(), 2);

        QSqlDatabase look = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        look.setDatabaseName(file);
        ASSERT_TRUE(look.open());
        {
            QSqlQuery q(look);
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM planning")));
            ASSERT_TRUE(q.next());
            EXPECT_EQ(q.value(0).toInt(), replaced ? 2 : 1);
        }
        look.close();
        look = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
    }
}

// Without the check at the start of a cycle: a connection that has not been used for longer than
// kIdleBeforeCheck is checked before its next use all the same. One whose session the server ended
// while it was idle is replaced before the unit starts, and the unit runs on the new one without
// any error; one that lives passes the check and stays. A connection used within that time is used
// as it is, without a statement of the check.
TEST(ConnectionCheck, AConnectionIdleForLongerThanTheLimitIsCheckedBeforeItsNextUse) {
    MemorySettings settings;
    test::TestDatabase db(Backend::PostgreSQLOdbc, settings);
    PlanningDatabase ended(settings, db.programFolder());
    PlanningDatabase living(settings, db.programFolder());
    const int endedPid = backendPid(ended);
    const int livingPid = backendPid(living);
    ASSERT_NE(endedPid, 0);
    ASSERT_NE(livingPid, 0);

    const std::string used = lastStatementOf(db, livingPid);
    living.open();
    ended.open();
    EXPECT_EQ(lastStatementOf(db, livingPid), used) << "a connection used just now was checked";

    // longer than the five seconds after which a connection is checked before its next use
    std::this_thread::sleep_for(6s);
    db.exec(QStringLiteral("SELECT pg_terminate_backend(%1, 10000)").arg(endedPid));

    ManualClock clock(QDateTime(QDate(2011, 11, 7), QTime(9, 5, 3)));
    TemporaryKeys keys(clock);
    PlanningRecord record(ended, settings, keys, clock);
    try {
        PlanningUnit unit(ended);
        record.appendNew();
        record.save();
        unit.commit();
    } catch (const DatabaseError& e) {
        ADD_FAILURE() << "the dead connection reached the unit: " << e.message().toStdString();
    }
    EXPECT_EQ(ended.connectionNumber(), 2);
    EXPECT_NE(backendPid(ended), endedPid);
    EXPECT_EQ(countRows(db, QStringLiteral("planning")), 1);

    living.open();
    EXPECT_NE(lastStatementOf(db, livingPid), used) << "an idle connection was used unchecked";
    EXPECT_EQ(living.connectionNumber(), 1);
    EXPECT_EQ(backendPid(living), livingPid);
}

// PostgreSQL ends a session that stays idle for longer than idle_session_timeout (57P05), and one
// idle inside a transaction for longer than idle_in_transaction_session_timeout (25P03); psqlODBC
// gives the state twice and marks its connection dead.
TEST(DeadConnection, ASessionTheServerEndedForIdlingIsLost) {
    const test::PostgresServer pg = test::PostgresServer::fromEnvironment();
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "idle in a transaction" : "idle");
        const QString name = QStringLiteral("idling");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            db.setDatabaseName(
                pg.odbcServerSetting().mid(5) +
                QStringLiteral(";Database=%1;UID=%2;PWD=%3;").arg(pg.adminDatabase, pg.user, pg.password));
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
            QSqlQuery q(db);
            if (inTransaction) {
                ASSERT_TRUE(q.exec(QStringLiteral("SET idle_in_transaction_session_timeout = 500")));
                ASSERT_TRUE(db.transaction());
                ASSERT_TRUE(q.exec(QStringLiteral("SELECT 1")));
            } else {
                ASSERT_TRUE(q.exec(QStringLiteral("SET idle_session_timeout = 500")));
            }
            EXPECT_EQ(odbcConnectionDead(db), std::optional<bool>(false));
            std::this_thread::sleep_for(1200ms);
            ASSERT_FALSE(q.exec(QStringLiteral("SELECT 2")));
            const QStringList states = odbcStatementStates(q);
            EXPECT_TRUE(states.contains(inTransaction ? QStringLiteral("25P03") : QStringLiteral("57P05")))
                << states.join(u' ').toStdString();
            EXPECT_EQ(verdictOfSqlStates(states), ConnectionVerdict::Lost) << states.join(u' ').toStdString();
            EXPECT_EQ(odbcConnectionDead(db), std::optional<bool>(true));
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

// The link's own statements are prepared ones inside psqlODBC's savepoints: the failure of the first
// statement after the server ended the session says only "general error" (S1000), outside a unit
// with the server's text, inside one with "internal SAVEPOINT failed". Outside a unit the text and
// the validation statement also tell that the connection is gone; inside one only the driver's dead
// flag does. Either way the failure is a lost connection: the connection is closed, the next use
// opens a new one, and a unit that was cut off is done again on it.
TEST(DeadConnection, ASessionEndedForIdlingIsALostConnection) {
    MemorySettings settings;
    test::TestDatabase db(Backend::PostgreSQLOdbc, settings);
    PlanningDatabase ado(settings, db.programFolder());
    ManualClock clock(QDateTime(QDate(2011, 11, 7), QTime(9, 5, 3)));
    TemporaryKeys keys(clock);
    PlanningRecord record(ado, settings, keys, clock);

    // outside a unit, well within the time after which the connection is checked first
    ado.execute(QStringLiteral("SET idle_session_timeout = 500"), {}).finish();
    std::this_thread::sleep_for(1200ms);
    EXPECT_THROW(ado.execute(QStringLiteral("SELECT 1"), {}), ConnectionLost);
    EXPECT_FALSE(ado.isOpen());
    ado.execute(QStringLiteral("SELECT 1"), {}).finish();
    EXPECT_EQ(ado.connectionNumber(), 2);

    // inside a unit, between two rows
    ado.execute(QStringLiteral("SET idle_in_transaction_session_timeout = 500"), {}).finish();
    ado.beginUnit();
    record.appendNew();
    record.save();
    std::this_thread::sleep_for(1200ms);
    EXPECT_THROW(
        {
            record.appendNew();
            record.save();
        },
        ConnectionLost);
    EXPECT_FALSE(ado.isOpen());
    EXPECT_THROW(ado.commitUnit(), ConnectionLost);
    EXPECT_FALSE(ado.inUnit());
    EXPECT_EQ(countRows(db, QStringLiteral("planning")), 0);

    {
        PlanningUnit unit(ado);
        for (int i = 0; i < 2; ++i) {
            record.appendNew();
            record.save();
        }
        unit.commit();
    }
    EXPECT_EQ(ado.connectionNumber(), 3);
    EXPECT_EQ(countRows(db, QStringLiteral("planning")), 2);
}

}  // namespace
}  // namespace vk
