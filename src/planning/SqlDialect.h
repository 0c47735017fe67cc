#pragma once

#include "planning/PlanningColumns.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>

namespace vk {

// The differences between the databases the link reaches, in one place.
enum class SqlDialect {
    SqlServer,
    PostgreSQL,
    SQLite,
};

QString dialectName(SqlDialect dialect);

// The placeholder for a value of the column's type in an INSERT or UPDATE.
QString placeholderFor(SqlDialect dialect, ColumnType type);

// INSERT INTO planning (columns) VALUES (...) and what makes it return the new row's pla_id as
// its only result row.
QString insertReturningId(SqlDialect dialect, const QStringList& columns, const QStringList& placeholders);

// The rows of one order number, the one with the lowest pla_id first; one parameter.
QString selectByOrderNumber(SqlDialect dialect);

// Setting a savepoint inside a transaction, and going back to it.
QString savepointStatement(SqlDialect dialect, const QString& name);
QString rollbackToSavepointStatement(SqlDialect dialect, const QString& name);

// How a date and time is bound and read back (no zone: the date and time parts as they are).
QVariant bindableDateTime(SqlDialect dialect, const QDateTime& value);
QDateTime readDateTime(const QVariant& value);

// The lock that a document's transaction takes before it saves the document, named after the
// document's temporary key. It is held to the transaction's end, so that whoever asks whether the
// document was saved, and takes the same lock first, sees either the commit done or nothing. SQLite
// has none: a file has one writer at a time, and a connection that is gone holds nothing.
bool hasDocumentLocks(SqlDialect dialect);
// The lock's name as the statement takes it: the key itself (SQL Server), or a 64-bit digest of it
// (PostgreSQL's advisory locks are numbers).
QVariant documentLockName(SqlDialect dialect, const QString& key);
// Takes the lock, waiting at most `wait`; one parameter (the lock's name), one result row with one
// number.
QString documentLockStatement(SqlDialect dialect, std::chrono::milliseconds wait);
enum class LockOutcome {
    Held,
    Busy,    // another session held it for the whole wait (or the server chose this one to give way)
    Failed,  // the server refused the call itself
};
// What the number that documentLockStatement returned says.
LockOutcome documentLockOutcome(SqlDialect dialect, int result);

// CREATE statements for planning and TRANSACTIES with their indexes, one statement an entry.
QStringList schemaStatements(SqlDialect dialect);
// The same as a script, as kept in schema/<dialect>.sql.
QString schemaScript(SqlDialect dialect);

}  // namespace vk
