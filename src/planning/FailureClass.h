#pragma once

#include "planning/SqlDialect.h"

#include <QSqlError>
#include <QString>
#include <QStringList>

namespace vk {

// What a failed call left to read: the driver's native code, the server's and the driver's texts,
// and the SQLSTATEs of its diagnostic records (ODBC only; read right after the call).
struct FailureSigns {
    QString nativeCode;
    QString databaseText;
    QString driverText;
    QStringList states;

    static FailureSigns of(const QSqlError& error, QStringList states = {});
};

// The call that failed: the same signs mean different things after each.
enum class FailedCall {
    Statement,  // an ordinary statement, a begin, a savepoint, a connect
    LockWait,   // the wait for a document's lock (a statement that does nothing but wait)
    Commit,     // a unit's commit
};

// What a failure means to the link. Decided from the signs alone, per dialect, without a server:
// where they cannot tell, the answer is Unknown and only a look at the connection itself can.
enum class FailureClass {
    Full,            // the disk under the database is full: a cause that passes
    Lost,            // the connection is gone; nothing of its unit was committed
    Busy,            // another session held what was waited for, for the whole wait limit
    OutcomeUnknown,  // a commit that failed: whether it reached the database only a later look tells
    Other,           // the call failed for a reason of its own; the connection lives
    Unknown,         // nothing definite of the connection: ask it
};

FailureClass classifyFailure(SqlDialect dialect, FailedCall call, const FailureSigns& signs);

// What the diagnostics of a failed statement say of the connection it ran on.
enum class ConnectionVerdict {
    Lost,     // the connection is gone: the server ended it, restarted, or cannot be reached
    Alive,    // the statement failed for a reason of its own; the connection can go on
    Unknown,  // nothing definite: only a look at the connection itself can tell
};

// Judges the SQLSTATEs of a failed statement's diagnostic records. Class 08 (connection
// exception, e.g. SQL Server's and psqlODBC's 08S01 "Communication link failure") and
// PostgreSQL's 57P01 to 57P03 (the server shut down, crashed, or is starting up), 57P05 and 25P03
// (the server ended a session idle for too long, outside or inside a transaction) mean a lost
// connection; a general error (HY000) or warning (class 01) alone says nothing; any other state
// is a failure of the statement on a connection that lives.
ConnectionVerdict verdictOfSqlStates(const QStringList& states);

// Whether a failed connect's error says that the server refused the login (a wrong login name or
// password, a login that is not allowed in): trying again with the same settings cannot succeed,
// and repeated tries can lock the account. SQLSTATE class 28 where the driver gives it, and the
// servers' own words where it gives only a general state (psqlODBC answers 08001 for everything).
bool meansLoginRefused(const QString& errorText, const QStringList& states = {});

// A failure's text for the log, on one line: the server's text, led by the driver's where it adds
// something.
QString databaseErrorText(const QSqlError& error);

}  // namespace vk
