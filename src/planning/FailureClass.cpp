#include "planning/FailureClass.h"

#include <algorithm>
#include <iterator>

namespace vk {

namespace {

// SQLite's result codes: the disk is full; the database is locked by another connection; the file
// can no longer be read or written, cannot be opened, or is no database any more.
constexpr int kSqliteFull = 13;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteIoError = 10;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteNotADatabase = 26;

bool textHas(const FailureSigns& signs, QLatin1String words) {
    return signs.databaseText.contains(words, Qt::CaseInsensitive) ||
           signs.driverText.contains(words, Qt::CaseInsensitive);
}

bool textHasAny(const FailureSigns& signs, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* w) { return textHas(signs, QLatin1String(w)); });
}

// SQLite's SQLITE_FULL (a failed commit comes without its code, with SQLite's text); PostgreSQL's
// disk_full; SQL Server's full file group (1105) and full log (9002).
bool meansFull(SqlDialect dialect, const FailureSigns& signs) {
    if (dialect == SqlDialect::SQLite) {
        return signs.nativeCode == QString::number(kSqliteFull) ||
               signs.databaseText.contains(QLatin1String("database or disk is full"), Qt::CaseInsensitive);
    }
    return signs.states.contains(QStringLiteral("53100")) || signs.nativeCode == u"1105" ||
           signs.nativeCode == u"9002" ||
           signs.databaseText.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive) ||
           signs.databaseText.contains(QLatin1String("could not extend file"), Qt::CaseInsensitive);
}

// PostgreSQL ends the wait for an advisory lock at the session's lock_timeout (55P03) or its
// statement_timeout (57014, the same limit counted from a moment earlier).
bool meansLockWaitOver(const FailureSigns& signs) {
    return signs.states.contains(QStringLiteral("55P03")) || signs.states.contains(QStringLiteral("57014")) ||
           signs.databaseText.contains(QLatin1String("lock timeout"), Qt::CaseInsensitive) ||
           signs.databaseText.contains(QLatin1String("statement timeout"), Qt::CaseInsensitive);
}

bool meansLostState(QStringView state) {
    return state.startsWith(u"08") || state == u"57P01" || state == u"57P02" || state == u"57P03" ||
           state == u"57P05" || state == u"25P03";
}

bool saysNothing(QStringView state) {
    return state.isEmpty() || state == u"HY000" || state == u"S1000" || state.startsWith(u"01");
}

}  // namespace

FailureSigns FailureSigns::of(const QSqlError& error, QStringList states) {
    return {error.nativeErrorCode(), error.databaseText(), error.driverText(), std::move(states)};
}

FailureClass classifyFailure(SqlDialect dialect, FailedCall call, const FailureSigns& signs) {
    if (meansFull(dialect, signs)) {
        return FailureClass::Full;
    }
    if (call == FailedCall::Commit) {
        // whatever else the database made of it, the commit may or may not have reached it
        return FailureClass::OutcomeUnknown;
    }
    if (dialect == SqlDialect::SQLite) {
        const int code = signs.nativeCode.toInt();
        if (code == kSqliteIoError || code == kSqliteCantOpen || code == kSqliteNotADatabase) {
            return FailureClass::Lost;
        }
        return code == kSqliteBusy ? FailureClass::Busy : FailureClass::Other;
    }
    if (call == FailedCall::LockWait && meansLockWaitOver(signs)) {
        return FailureClass::Busy;
    }
    switch (verdictOfSqlStates(signs.states)) {
        case ConnectionVerdict::Lost:
            return FailureClass::Lost;
        case ConnectionVerdict::Alive:
            return FailureClass::Other;
        case ConnectionVerdict::Unknown:
            break;
    }
    // the texts of drivers that give no state, as a last resort
    if (textHasAny(signs,
                   {"server closed the connection", "no connection to the server",
                    "could not send data to server", "could not receive data from server",
                    "terminating connection", "Communication link failure", "connection is dead",
                    "connection has been lost", "connection lost", "TCP Provider", "SSL SYSCALL error"})) {
        return FailureClass::Lost;
    }
    return FailureClass::Unknown;
}

ConnectionVerdict verdictOfSqlStates(const QStringList& states) {
    bool definite = false;
    for (const QString& state : states) {
        if (meansLostState(state)) {
            return ConnectionVerdict::Lost;
        }
        definite = definite || !saysNothing(state);
    }
    return definite ? ConnectionVerdict::Alive : ConnectionVerdict::Unknown;
}

bool meansLoginRefused(const QString& errorText, const QStringList& states) {
    if (std::any_of(states.cbegin(), states.cend(),
                    [](const QString& state) { return state.startsWith(u"28"); })) {
        return true;
    }
    static const char16_t* const kWords[] = {
        u"password authentication failed",  // PostgreSQL
        u"authentication failed for user",  // PostgreSQL (other methods)
        u"no pg_hba.conf entry",            // PostgreSQL: this login may not come in from here
        u"Login failed for user",           // SQL Server (error 18456)
        u"Cannot open database",            // SQL Server: the login may not use this database
    };
    return std::any_of(std::begin(kWords), std::end(kWords), [&](const char16_t* words) {
        return errorText.contains(QStringView(words), Qt::CaseInsensitive);
    });
}

QString databaseErrorText(const QSqlError& error) {
    // on one line: a driver's or server's text may carry line breaks and tabs
    const QString database = error.databaseText().simplified();
    const QString driver = error.driverText().simplified();
    if (database.isEmpty()) {
        return driver;
    }
    if (driver.isEmpty() || database.contains(driver)) {
        return database;
    }
    return driver + QStringLiteral(": ") + database;
}

}  // namespace vk
