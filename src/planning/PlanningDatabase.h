#pragma once

#include "planning/ConnectionTarget.h"
#include "planning/FailureClass.h"
#include "planning/SqlDialect.h"
#include "planning/SqliteFileWatch.h"
#include "planning/UnitState.h"
#include "platform/Errors.h"
#include "settings/Settings.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vk {

// A commit whose outcome the link cannot know: the connection went while the database was
// committing. The saved document may or may not be there; only a later look can tell.
class OutcomeUnknown : public DatabaseError {
    using DatabaseError::DatabaseError;
};

// The connection was found dead (the server restarted or ended the session, the network went, the
// database file was removed) and has been closed; nothing of the unit it ran in was committed. The
// next use opens a new connection, so the work can be done once more from its start.
class ConnectionLost : public DatabaseError {
    using DatabaseError::DatabaseError;
};

// The disk under the database is full: nothing of the unit was kept (a commit that met the full
// disk is taken as one whose outcome a later look decides). A cause that passes: the documents
// wait for space, and the connection says when it starts and when it ends (notice).
class StorageFull : public OutcomeUnknown {
    using OutcomeUnknown::OutcomeUnknown;
};

// A document's lock stayed with another session for the whole wait limit: an earlier connection's
// transaction may still save the document (a commit in flight whose connection stalled). Nothing
// can be told of the document now; a later look, once that transaction has ended, can.
class DocumentBusy : public DatabaseError {
    using DatabaseError::DatabaseError;
};

// "ADO": the one connection to the planning database. It is not opened at the start; it opens
// by itself when something needs it (with the login settings as they are at that moment) and
// then stays open until it is closed. Every statement commits by itself, outside a unit of work.
//
// It conducts three parts: what a failure means (FailureClass, from the signs alone), the watch
// for a replaced SQLite file (SqliteFileWatch), and the unit of work (UnitState; its calls are in
// PlanningUnitOfWork.cpp). This file keeps the connection's life: connect, check, close.
class PlanningDatabase {
public:
    // How long a connect, a lock or a statement may make the link wait before it fails.
    static constexpr std::chrono::milliseconds kDefaultWaitLimit{30000};

    // programFolder: where a relative SQLite path is taken from
    PlanningDatabase(const Settings& settings, QString programFolder,
                     std::chrono::milliseconds waitLimit = kDefaultWaitLimit);
    ~PlanningDatabase();
    PlanningDatabase(const PlanningDatabase&) = delete;
    PlanningDatabase& operator=(const PlanningDatabase&) = delete;

    // A connection that has not been used for this long is checked before its next use.
    static constexpr std::chrono::seconds kIdleBeforeCheck{5};

    // Opens the connection when it is closed; raises a DatabaseError with the driver's message
    // when the connect fails (the connection then stays closed). An open connection that is due
    // for a check (see checkBeforeNextUse) is checked first, outside a unit, and replaced by a new
    // one when it is dead.
    void open();
    bool isOpen() const;
    // Closes the connection and every statement on it; closing a closed one does nothing.
    void Close();

    // The next use checks the connection first: the import engine asks this at the start of every
    // cycle, so that a server restarted while the link was idle costs no document anything.
    void checkBeforeNextUse() { checkDue_ = true; }
    // Checks the open connection now (outside a unit): a dead one is closed. Returns whether the
    // connection is open afterwards.
    bool checkConnection();

    // Why the last connect failed, while no later one succeeded: the database cannot be reached.
    const std::optional<QString>& connectFailure() const { return connectFailure_; }
    // The last connect failed because the server refused the login: the same settings cannot succeed.
    bool loginRefused() const { return loginRefused_; }
    // Counts the link's own tries to connect, failed or not.
    int connectAttempts() const { return connectAttempts_; }
    // Another connection reached the database since the last connect failed (a probe): the
    // failure no longer holds. The connection stays closed until something needs it.
    void forgetConnectFailure() {
        connectFailure_.reset();
        loginRefused_ = false;
    }
    // The disk under the database was found full, and no commit has succeeded since.
    bool storageFull() const { return storageFullSaid_; }

    // Runs just before every connect: the target built from the login settings as they are now.
    ConnectionTarget ADOBeforeConnect() const;

    // The dialect of the open connection.
    SqlDialect dialect() const { return dialect_; }
    // Counts the connects, so that what was learnt of one connection is asked again on the next.
    int connectionNumber() const { return connectionNumber_; }

    // A unit of work: the statements between beginUnit and commitUnit reach the database together
    // or not at all. The connection is opened before the unit starts; nothing inside it opens one,
    // so that the statements of a unit never end up on two connections. Raises a DatabaseError.
    void beginUnit();
    // Commits the unit. A connection that was lost inside the unit committed nothing: a
    // DatabaseError. A connection lost during the commit itself: OutcomeUnknown.
    void commitUnit();
    // Undoes the unit; never fails.
    void rollbackUnit() noexcept;
    bool inUnit() const { return unit_.running(); }
    // A point inside the unit to go back to, so that a statement that fails undoes only itself.
    void savepoint(const QString& name);
    void rollbackToSavepoint(const QString& name);

    // Takes the lock of the document with this temporary key for the rest of the unit (on the
    // servers; SQLite needs none), waiting at most the wait limit. Raises DocumentBusy when another
    // session holds it that long, a DatabaseError when it cannot be asked.
    void lockDocument(const QString& key);

    // What the link should hear of the connection: the database file was replaced, the disk under
    // the database filled up or has room again. One line for each such event.
    std::function<void(const QString&)> notice;

    // Runs just before a unit's commit is sent; tests end the connection here.
    std::function<void()> beforeCommit;

    // A statement prepared once per connection and reused. The connection is opened first.
    QSqlQuery& prepared(const QString& sql);
    // Runs a prepared statement with the values bound in order; raises a DatabaseError.
    QSqlQuery& execute(const QString& sql, const QVariantList& values);

    // Names the database's ODBC drivers; replaceable so that tests can name others.
    std::function<QStringList()> listOdbcDrivers = installedOdbcDrivers;

    // The SQL of every statement this connection ran, when recording is on (tests).
    bool recordStatements = false;
    QStringList statements;

private:
    // Whether a failure the signs cannot judge means that the connection is gone: the driver is
    // asked first, then, outside a unit, the connection itself with a validation statement.
    bool connectionLost(FailureClass failure);
    void connect();
    void createSqliteSchemaIfEmpty();
    void limitWaits(QSqlDatabase& db);
    bool checkDue() const;
    bool answersValidation();
    void leaveReplacedSqliteFile();
    void storageFull(const QString& why);
    void storageHasRoom();
    void say(const QString& line) const;
    void noteUse();
    QSqlDatabase connection() const;
    FailureClass classify(FailedCall call, const QSqlError& error, const QStringList& states) const;
    // Raises the error as a DatabaseError, closing the connection first when it is gone
    // (a ConnectionLost then). states: the SQLSTATEs of the failed statement, read right after it.
    [[noreturn]] void fail(const QSqlError& error, const QStringList& states = {});

    const Settings& settings_;
    QString programFolder_;
    std::chrono::milliseconds waitLimit_;
    QString connectionName_;
    SqlDialect dialect_ = SqlDialect::SqlServer;
    int connectionNumber_ = 0;
    UnitState unit_;
    bool checkDue_ = false;
    std::chrono::steady_clock::time_point lastUse_{};
    SqliteFileWatch sqliteFile_{[this](const QString& line) { say(line); }};
    // said once for each full-disk spell
    bool storageFullSaid_ = false;
    std::optional<QString> connectFailure_;
    bool loginRefused_ = false;
    int connectAttempts_ = 0;
    std::map<QString, std::unique_ptr<QSqlQuery>> prepared_;
};

// A unit of work for the lifetime of the object: undone unless committed.
class PlanningUnit {
public:
    explicit PlanningUnit(PlanningDatabase& ado) : ado_(ado) { ado_.beginUnit(); }
    ~PlanningUnit() { ado_.rollbackUnit(); }
    PlanningUnit(const PlanningUnit&) = delete;
    PlanningUnit& operator=(const PlanningUnit&) = delete;
    void commit() { ado_.commitUnit(); }

private:
    PlanningDatabase& ado_;
};

}  // namespace vk
