#include "planning/FailureClass.h"

#include <QSqlError>

#include <gtest/gtest.h>

#include <vector>

namespace vk {
namespace {

// What a failure means, judged from its signs alone, as the drivers give them for real failures:
// no server is needed to tell a full disk from a lost connection, a lock wait that ran out or a
// statement of its own.
struct FailureCase {
    const char* what;
    SqlDialect dialect;
    FailedCall call;
    FailureSigns signs;
    FailureClass expected;
};

TEST(FailureClassification, TellsEachFailureByItsSigns) {
    using enum FailureClass;
    const SqlDialect lite = SqlDialect::SQLite;
    const SqlDialect pg = SqlDialect::PostgreSQL;
    const SqlDialect mssql = SqlDialect::SqlServer;
    const FailedCall stmt = FailedCall::Statement;
    const FailedCall lock = FailedCall::LockWait;
    const FailedCall commit = FailedCall::Commit;
    const std::vector<FailureCase> cases = {
        // a full disk, in any call: a cause that passes
        {"SQLite: SQLITE_FULL",
         lite,
         stmt,
         {"13", "database or disk is full", "Unable to execute statement", {}},
         Full},
        {"SQLite: a commit that met a full disk (no code)",
         lite,
         commit,
         {"", "database or disk is full", "Unable to commit transaction", {}},
         Full},
        {"PostgreSQL: disk_full",
         pg,
         stmt,
         {"", "ERROR: could not extend file \"base/16384/16385\": No space left on device", "", {"53100"}},
         Full},
        {"PostgreSQL: disk_full known by its text only",
         pg,
         commit,
         {"", "could not write to file \"pg_wal/xlogtemp\": No space left on device", "", {"HY000"}},
         Full},
        {"SQL Server: full file group",
         mssql,
         stmt,
         {"1105", "Could not allocate space", "", {"42000"}},
         Full},
        {"SQL Server: full log", mssql, commit, {"9002", "The transaction log is full", "", {"HY000"}}, Full},
        // a lost connection
        {"SQLite: the file can no longer be read", lite, stmt, {"10", "disk I/O error", "", {}}, Lost},
        {"SQLite: the file cannot be opened",
         lite,
         stmt,
         {"14", "unable to open database file", "", {}},
         Lost},
        {"SQLite: no database any more", lite, stmt, {"26", "file is not a database", "", {}}, Lost},
        {"PostgreSQL: the server shut down",
         pg,
         stmt,
         {"", "terminating connection due to administrator command", "", {"57P01", "08S01"}},
         Lost},
        {"SQL Server: communication link failure",
         mssql,
         stmt,
         {"", "TCP Provider: An existing connection was forcibly closed", "", {"08S01"}},
         Lost},
        {"a driver without a state, by its words",
         pg,
         stmt,
         {"", "server closed the connection unexpectedly", "", {"HY000"}},
         Lost},
        {"a driver's own words for it", mssql, stmt, {"", "", "Communication link failure", {}}, Lost},
        // a lock wait that ran out
        {"PostgreSQL: lock_timeout",
         pg,
         lock,
         {"", "canceling statement due to lock timeout", "", {"55P03"}},
         Busy},
        {"PostgreSQL: statement_timeout during the lock wait",
         pg,
         lock,
         {"", "canceling statement due to statement timeout", "", {"57014"}},
         Busy},
        {"PostgreSQL: the same without its state",
         pg,
         lock,
         {"", "ERROR: canceling statement due to lock timeout", "", {"HY000"}},
         Busy},
        {"SQLite: the file is locked by another connection",
         lite,
         stmt,
         {"5", "database is locked", "", {}},
         Busy},
        // the same states outside a lock wait are a statement's own failure
        {"PostgreSQL: a statement time-out elsewhere",
         pg,
         stmt,
         {"", "canceling statement due to statement timeout", "", {"57014"}},
         Other},
        // a commit that failed otherwise: only a later look tells
        {"SQLite: a commit that failed",
         lite,
         commit,
         {"", "cannot commit - no transaction is active", "", {}},
         OutcomeUnknown},
        {"PostgreSQL: the connection went during the commit",
         pg,
         commit,
         {"", "server closed the connection unexpectedly", "", {"08S01"}},
         OutcomeUnknown},
        // a statement's own failure on a live connection
        {"SQLite: a unique key",
         lite,
         stmt,
         {"2067", "UNIQUE constraint failed: planning.pla_id", "", {}},
         Other},
        {"PostgreSQL: a unique key", pg, stmt, {"", "duplicate key value", "", {"23505"}}, Other},
        {"SQL Server: an unknown column", mssql, stmt, {"207", "Invalid column name", "", {"42S22"}}, Other},
        // nothing definite: the connection itself must be asked
        {"a general error with no words of a connection",
         pg,
         stmt,
         {"", "something went wrong", "", {"HY000"}},
         Unknown},
        {"no record at all", mssql, stmt, {}, Unknown},
    };
    for (const FailureCase& c : cases) {
        EXPECT_EQ(classifyFailure(c.dialect, c.call, c.signs), c.expected) << c.what;
    }
}

// The signs are read from Qt's error as it comes.
TEST(FailureClassification, ReadsTheSignsOfAQtError) {
    const QSqlError error(QStringLiteral("Unable to execute"), QStringLiteral("database or disk is full"),
                          QSqlError::StatementError, QStringLiteral("13"));
    const FailureSigns signs = FailureSigns::of(error, {QStringLiteral("HY000")});
    EXPECT_EQ(signs.nativeCode, QStringLiteral("13"));
    EXPECT_EQ(signs.databaseText, QStringLiteral("database or disk is full"));
    EXPECT_EQ(signs.driverText, QStringLiteral("Unable to execute"));
    EXPECT_EQ(signs.states, QStringList{QStringLiteral("HY000")});
    EXPECT_EQ(classifyFailure(SqlDialect::SQLite, FailedCall::Statement, signs), FailureClass::Full);
}

TEST(FailureClassification, KnowsARefusedLogin) {
    struct Case {
        const char* what;
        QString text;
        QStringList states;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"PostgreSQL: wrong password",
         QStringLiteral("FATAL: password authentication failed for user \"vk\""),
         {QStringLiteral("08001")},
         true},
        {"PostgreSQL: not allowed in from here",
         QStringLiteral("FATAL: no pg_hba.conf entry for host"),
         {},
         true},
        {"SQL Server: login failed",
         QStringLiteral("Login failed for user 'vk'."),
         {QStringLiteral("28000")},
         true},
        {"class 28 alone", QString(), {QStringLiteral("28P01")}, true},
        {"SQL Server: the login may not use the database",
         QStringLiteral("Cannot open database \"Planning\" requested by the login"),
         {QStringLiteral("42000")},
         true},
        {"the server cannot be reached",
         QStringLiteral("could not connect to server: Connection refused"),
         {QStringLiteral("08001")},
         false},
        {"a time-out", QStringLiteral("Login timeout expired"), {QStringLiteral("HYT00")}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(meansLoginRefused(c.text, c.states), c.refused) << c.what;
    }
}

// A driver's or server's text goes into one log line.
TEST(FailureClassification, PutsTheTextOnOneLine) {
    const QSqlError error(QStringLiteral("[unixODBC]\tdriver"),
                          QStringLiteral("ERROR:  relation\n\"x\" does not exist"),
                          QSqlError::StatementError);
    EXPECT_EQ(databaseErrorText(error),
              QStringLiteral("[unixODBC] driver: ERROR: relation \"x\" does not exist"));
    EXPECT_EQ(databaseErrorText(QSqlError(QString(), QStringLiteral("only the server"))),
              QStringLiteral("only the server"));
}

// The diagnostic records of real failures, as the ODBC drivers give them, and what each says of
// the connection.
struct StatesCase {
    const char* what;
    QStringList states;
    ConnectionVerdict verdict;
};

TEST(SqlStates, TellALostConnectionFromAFailedStatement) {
    const std::vector<StatesCase> cases = {
        // psqlODBC, the first statement after the server was stopped ("terminating connection due to
        // administrator command", then "The connection has been lost")
        {"server shut down", {"57P01", "08S01"}, ConnectionVerdict::Lost},
        // psqlODBC, every later statement ("SQLPrepareW unable due to the connection lost")
        {"connection lost", {"08S01"}, ConnectionVerdict::Lost},
        {"server crashed", {"57P02"}, ConnectionVerdict::Lost},
        {"server starting up", {"57P03"}, ConnectionVerdict::Lost},
        // psqlODBC, a session the server ended for idling: idle_session_timeout, and
        // idle_in_transaction_session_timeout
        {"idle session ended", {"57P05", "57P05"}, ConnectionVerdict::Lost},
        {"idle transaction ended", {"25P03", "25P03"}, ConnectionVerdict::Lost},
        // SQL Server, both ODBC drivers: "Communication link failure", "TCP Provider: ..."
        {"communication link failure", {"08S01"}, ConnectionVerdict::Lost},
        {"connection does not exist", {"08003"}, ConnectionVerdict::Lost},
        {"unable to connect", {"08001"}, ConnectionVerdict::Lost},
        {"after a warning", {"01000", "08S01"}, ConnectionVerdict::Lost},
        {"duplicate key", {"23505"}, ConnectionVerdict::Alive},
        {"unknown table", {"42P01"}, ConnectionVerdict::Alive},
        {"unknown column (SQL Server)", {"42S22"}, ConnectionVerdict::Alive},
        {"aborted transaction", {"25P02"}, ConnectionVerdict::Alive},
        {"statement time-out", {"57014"}, ConnectionVerdict::Alive},
        {"lock time-out", {"55P03"}, ConnectionVerdict::Alive},
        {"driver time-out", {"HYT00"}, ConnectionVerdict::Alive},
        {"deadlock victim", {"40001"}, ConnectionVerdict::Alive},
        {"text too long after a warning", {"01004", "22001"}, ConnectionVerdict::Alive},
        {"no record", {}, ConnectionVerdict::Unknown},
        {"general error", {"HY000"}, ConnectionVerdict::Unknown},
        {"general error after a warning", {"01000", "HY000"}, ConnectionVerdict::Unknown},
    };
    for (const StatesCase& c : cases) {
        EXPECT_EQ(verdictOfSqlStates(c.states), c.verdict) << c.what;
    }
}

}  // namespace
}  // namespace vk
