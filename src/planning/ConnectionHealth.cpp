/*
 * Reads SQLSTATEs and the dead-connection attribute straight from the ODBC handles that Qt's
 * driver hands out in a QVariant. odbcHandle checks the QVariant's size and type name before
 * unwrapping it, and diagnosticStates walks the handle's diagnostic records. The public functions
 * pick the statement or connection handle and give an empty list or nullopt wherever no handle can
 * be had.
 */
#include "planning/ConnectionHealth.h"

#include <QSqlDriver>
#include <QSqlResult>
#include <QString>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>

namespace vk {

namespace {

// The ODBC handle that Qt's driver hands out in a QVariant. Qt names its type after the typedef
// it was declared with, which differs between Qt versions ("SQLHANDLE", "void*").
std::optional<SQLHANDLE> odbcHandle(const QVariant& handle) {
    // The size check guards the raw read of constData as an SQLHANDLE further down.
    if (!handle.isValid() || handle.metaType().sizeOf() != static_cast<int>(sizeof(SQLHANDLE))) {
        return std::nullopt;
    }
    const QByteArrayView name(handle.typeName());
    if (name != "SQLHANDLE" && name != "void*" && name != "HSTMT" && name != "HDBC") {
        return std::nullopt;
    }
    SQLHANDLE h = *static_cast<const SQLHANDLE*>(handle.constData());
    return h == SQL_NULL_HANDLE ? std::nullopt : std::optional<SQLHANDLE>(h);
}

QStringList diagnosticStates(SQLSMALLINT type, SQLHANDLE handle) {
    QStringList states;
    // At most 32 records are read; the loop ends early at SQL_NO_DATA or on an error.
    for (SQLSMALLINT record = 1; record <= 32; ++record) {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER nativeError = 0;
        SQLSMALLINT length = 0;
        // The message buffer is null with length 0: only the five-character SQLSTATE is fetched,
        // not the text.
        const SQLRETURN r = SQLGetDiagRecA(type, handle, record, state, &nativeError, nullptr, 0, &length);
        if (r == SQL_NO_DATA || !(SQL_SUCCEEDED(r) || r == SQL_SUCCESS_WITH_INFO)) {
            break;
        }
        states << QString::fromLatin1(reinterpret_cast<const char*>(state));
    }
    return states;
}

bool isOdbc(const QSqlDatabase& db) {
    return db.isValid() && db.driverName() == u"QODBC";
}

}  // namespace

QStringList odbcStatementStates(const QSqlQuery& query) {
    const QSqlResult* result = query.result();
    if (result == nullptr) {
        return {};
    }
    // only an ODBC statement handle has a type of one of the names looked for
    if (const std::optional<SQLHANDLE> statement = odbcHandle(result->handle())) {
        return diagnosticStates(SQL_HANDLE_STMT, *statement);
    }
    return {};
}

QStringList odbcConnectionStates(const QSqlDatabase& db) {
    // Other drivers' handles are no ODBC handles, so they are turned away before
    // driver()->handle() is read.
    if (!isOdbc(db)) {
        return {};
    }
    if (const std::optional<SQLHANDLE> connection = odbcHandle(db.driver()->handle())) {
        return diagnosticStates(SQL_HANDLE_DBC, *connection);
    }
    return {};
}

std::optional<bool> odbcConnectionDead(const QSqlDatabase& db) {
    if (!isOdbc(db)) {
        return std::nullopt;
    }
    const std::optional<SQLHANDLE> connection = odbcHandle(db.driver()->handle());
    if (!connection) {
        return std::nullopt;
    }
    // When the attribute cannot be read, the answer is nullopt rather than this starting value.
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(*connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
        return std::nullopt;
    }
    return dead == SQL_CD_TRUE;
}

}  // namespace vk
