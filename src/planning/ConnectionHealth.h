#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <optional>

namespace vk {

// The ODBC driver's own view of a failure and of its connection, read through the handles that
// Qt's ODBC driver hands out. What the states mean is judged in FailureClass.

// The SQLSTATEs of the ODBC diagnostic records of a statement that just failed, read before
// anything else runs on it; empty when the query is not on an ODBC connection.
QStringList odbcStatementStates(const QSqlQuery& query);
// The same for the connection itself (a failed begin, commit or rollback).
QStringList odbcConnectionStates(const QSqlDatabase& db);

// Asks the ODBC driver whether its connection is dead (SQL_ATTR_CONNECTION_DEAD); nothing when
// the connection is not an ODBC one or the driver cannot say.
std::optional<bool> odbcConnectionDead(const QSqlDatabase& db);

}  // namespace vk
