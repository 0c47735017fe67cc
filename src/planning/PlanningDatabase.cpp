#include "planning/PlanningDatabase.h"

#include "planning/ConnectionHealth.h"
#include "platform/Errors.h"

#include <QDeadlineTimer>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace vk {

namespace {

QString newConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("vk-ado-%1").arg(++counter);
}

}  // namespace

PlanningDatabase::PlanningDatabase(const Settings& settings, QString programFolder,
                                   std::chrono::milliseconds waitLimit)
    : settings_(settings),
      programFolder_(std::move(programFolder)),
      waitLimit_(waitLimit),
      connectionName_(newConnectionName()) {}

PlanningDatabase::~PlanningDatabase() {
    Close();
    QSqlDatabase::removeDatabase(connectionName_);
}

ConnectionTarget PlanningDatabase::ADOBeforeConnect() const {
    const LoginSettings login{settings_.text(Setting::xLoginServer), settings_.text(Setting::xLoginDatabase),
                              settings_.text(Setting::xLoginSQL), settings_.text(Setting::xPaswoordSQL)};
    const bool needsDrivers = !login.server.startsWith(u"sqlite:", Qt::CaseInsensitive) &&
                              !login.server.startsWith(u"odbc:", Qt::CaseInsensitive);
    return connectionTarget(login, programFolder_, needsDrivers ? listOdbcDrivers() : QStringList());
}

bool PlanningDatabase::isOpen() const {
    return QSqlDatabase::contains(connectionName_) && connection().isOpen();
}

QSqlDatabase PlanningDatabase::connection() const {
    return QSqlDatabase::database(connectionName_, false);
}

FailureClass PlanningDatabase::classify(FailedCall call, const QSqlError& error,
                                        const QStringList& states) const {
    return classifyFailure(dialect_, call, FailureSigns::of(error, states));
}

void PlanningDatabase::fail(const QSqlError& error, const QStringList& states) {
    const FailureClass failure = classify(FailedCall::Statement, error, states);
    const QString text = databaseErrorText(error);
    if (failure == FailureClass::Full) {
        unit_.spoil(text);
        storageFull(text);
        throw StorageFull(text);
    }
    if (connectionLost(failure)) {
        Close();
        unit_.spoilByLoss(kUnitLostText.toString());
        throw ConnectionLost(text);
    }
    if (!isOpen()) {
        unit_.spoil(kUnitLostText.toString());
    }
    throw DatabaseError(text);
}

bool PlanningDatabase::connectionLost(FailureClass failure) {
    if (!isOpen()) {
        return false;  // a connect that failed: there was no connection to lose
    }
    if (failure == FailureClass::Lost) {
        return true;
    }
    if (connection().driverName() == u"QSQLITE") {
        return false;  // SQLite's codes tell it all
    }
    // The driver knows best whether its connection is dead. (Asking it clears the connection's
    // diagnostic records: the callers read them before.)
    if (odbcConnectionDead(connection()).value_or(false)) {
        return true;
    }
    if (failure != FailureClass::Unknown) {
        return false;
    }
    if (unit_.running()) {
        // A validation statement would be refused inside a unit that a failed statement aborted;
        // the unit goes on (a savepoint may undo the failure), and the next use outside it checks.
        checkDue_ = true;
        return false;
    }
    return !answersValidation();
}

bool PlanningDatabase::checkDue() const {
    return checkDue_ || std::chrono::steady_clock::now() - lastUse_ > kIdleBeforeCheck;
}

void PlanningDatabase::noteUse() {
    lastUse_ = std::chrono::steady_clock::now();
}

void PlanningDatabase::say(const QString& line) const {
    if (notice) {
        notice(line);
    }
}

// The connection leaves a replaced file: closed once the old file's log is empty, so that the next
// use opens the new file as it is. While the log cannot be emptied, the connection stays on the
// old file for a later try, and the new file is not opened: a DatabaseError says why.
void PlanningDatabase::leaveReplacedSqliteFile() {
    QString movingOn;
    try {
        movingOn = sqliteFile_.leave(connection());
    } catch (const DatabaseError&) {
        checkDue_ = true;
        throw;
    }
    Close();
    say(movingOn);
}

void PlanningDatabase::storageFull(const QString& why) {
    if (!std::exchange(storageFullSaid_, true)) {
        say(QStringLiteral("De schijf van de planningdatabase is vol (%1); de documenten wachten tot er weer "
                           "ruimte is")
                .arg(why));
    }
}

void PlanningDatabase::storageHasRoom() {
    if (std::exchange(storageFullSaid_, false)) {
        say(QStringLiteral("De planningdatabase heeft weer ruimte; de wachtende documenten worden bewaard"));
    }
}

// A statement that any live connection answers; the server's statement time-out bounds it.
bool PlanningDatabase::answersValidation() {
    QSqlQuery q(connection());
    return q.exec(QStringLiteral("SELECT 1")) && q.next();
}

bool PlanningDatabase::checkConnection() {
    if (!isOpen() || unit_.running()) {
        return isOpen();
    }
    checkDue_ = false;
    if (sqliteFile_.replaced()) {
        leaveReplacedSqliteFile();
        return false;
    }
    if (!answersValidation()) {
        Close();
        return false;
    }
    noteUse();
    return true;
}

void PlanningDatabase::open() {
    if (isOpen() && (unit_.running() || !checkDue() || checkConnection())) {
        return;
    }
    if (unit_.running()) {
        // a new connection would commit what follows on its own, apart from what went before
        unit_.spoil(kUnitLostText.toString());
        throw ConnectionLost(unit_.failure());
    }
    ++connectAttempts_;
    try {
        connect();
    } catch (const std::exception& error) {
        connectFailure_ = errorMessage(error);
        loginRefused_ = meansLoginRefused(*connectFailure_);
        throw;
    }
    connectFailure_.reset();
    loginRefused_ = false;
}

void PlanningDatabase::connect() {
    const ConnectionTarget target = ADOBeforeConnect();
    Close();
    QSqlDatabase::removeDatabase(connectionName_);
    QSqlDatabase db = QSqlDatabase::addDatabase(target.qtDriver, connectionName_);
    if (!db.isValid()) {
        throw DatabaseError(
            QStringLiteral("Het databasestuurprogramma %1 is niet beschikbaar").arg(target.qtDriver));
    }
    db.setDatabaseName(target.databaseName);
    if (target.qtDriver == u"QODBC") {
        // a server that takes no logins fails the connect instead of hanging it
        const auto seconds = std::max<long long>(1, waitLimit_.count() / 1000);
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(seconds));
    }
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db.close();
        fail(error);
    }
    ++connectionNumber_;
    checkDue_ = false;
    noteUse();
    if (target.dialect) {
        dialect_ = *target.dialect;
    } else {
        switch (db.driver()->dbmsType()) {
            case QSqlDriver::PostgreSQL:
                dialect_ = SqlDialect::PostgreSQL;
                break;
            case QSqlDriver::SQLite:
                dialect_ = SqlDialect::SQLite;
                break;
            default:
                dialect_ = SqlDialect::SqlServer;
        }
    }
    try {
        limitWaits(db);
        if (target.kind == ConnectionTarget::Kind::Sqlite) {
            createSqliteSchemaIfEmpty();
            // known once the connection has made the file
            sqliteFile_.watch(target.databaseName);
        }
    } catch (...) {
        Close();
        throw;
    }
}

// Right after every connect: a lock held by another session, or a statement the server does not
// finish, fails after the wait limit instead of holding the link.
void PlanningDatabase::limitWaits(QSqlDatabase& db) {
    const QString ms = QString::number(waitLimit_.count());
    QStringList limits;
    switch (dialect_) {
        case SqlDialect::SQLite:
            // WAL with full synchronous commits: an acknowledged order survives a power cut. The wait
            // comes first: turning a new file to WAL needs a lock that another link may hold.
            limits = {QStringLiteral("PRAGMA busy_timeout=") + ms, QStringLiteral("PRAGMA journal_mode=WAL"),
                      QStringLiteral("PRAGMA synchronous=FULL")};
            break;
        case SqlDialect::PostgreSQL:
            limits = {QStringLiteral("SET statement_timeout = ") + ms,
                      QStringLiteral("SET lock_timeout = ") + ms};
            break;
        case SqlDialect::SqlServer:
            limits = {QStringLiteral("SET LOCK_TIMEOUT ") + ms};
            break;
    }
    QSqlQuery q(db);
    for (const QString& statement : limits) {
        // Turning a file to WAL takes a lock without SQLite's own wait: while another link holds it
        // (making the tables of the same new file), this link waits here, up to the wait limit.
        QDeadlineTimer patience(waitLimit_);
        while (!q.exec(statement)) {
            const bool busy = dialect_ == SqlDialect::SQLite &&
                              classify(FailedCall::Statement, q.lastError(), {}) == FailureClass::Busy;
            if (!busy || patience.hasExpired()) {
                fail(q.lastError(), odbcStatementStates(q));
            }
            QThread::msleep(10);
        }
    }
}

// A new file, or one without any table, gets the link's tables, all of them or none. A file that
// has tables of its own is left as it is: what is missing there is reported when it is used. Two
// links that open the same new file at once make the tables once: the write lock is taken before
// the file is looked at again, and the second finds the tables of the first.
void PlanningDatabase::createSqliteSchemaIfEmpty() {
    QSqlDatabase db = connection();
    if (!db.tables(QSql::Tables).isEmpty()) {
        return;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        fail(q.lastError());
    }
    const auto giveUp = [&](const QSqlError& error) {
        q.finish();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        fail(error);
    };
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'")) || !q.next()) {
        giveUp(q.lastError());
    }
    if (q.value(0).toInt() == 0) {
        for (const QString& statement : schemaStatements(SqlDialect::SQLite)) {
            if (!q.exec(statement)) {
                giveUp(q.lastError());
            }
        }
    }
    q.finish();
    if (!q.exec(QStringLiteral("COMMIT"))) {
        giveUp(q.lastError());
    }
}

void PlanningDatabase::Close() {
    unit_.spoil(kUnitLostText.toString());  // closing discards what the unit had not committed
    prepared_.clear();
    if (!unit_.running() && sqliteFile_.replaced()) {
        SqliteFileWatch::emptyLog(connection());  // as far as it can be done now: the connection goes anyway
    }
    sqliteFile_.forget();
    if (QSqlDatabase::contains(connectionName_)) {
        QSqlDatabase db = connection();
        db.close();
    }
}

QSqlQuery& PlanningDatabase::prepared(const QString& sql) {
    open();
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        auto query = std::make_unique<QSqlQuery>(connection());
        query->setForwardOnly(true);
        query->setNumericalPrecisionPolicy(QSql::HighPrecision);
        if (!query->prepare(sql)) {
            fail(query->lastError(), odbcStatementStates(*query));
        }
        it = prepared_.emplace(sql, std::move(query)).first;
    }
    return *it->second;
}

QSqlQuery& PlanningDatabase::execute(const QString& sql, const QVariantList& values) {
    QSqlQuery& query = prepared(sql);
    for (int i = 0; i < values.size(); ++i) {
        query.bindValue(i, values[i]);
    }
    if (recordStatements) {
        statements << sql;
    }
    if (!query.exec()) {
        // a statement that failed is prepared anew next time
        const QSqlError error = query.lastError();
        const QStringList states = odbcStatementStates(query);
        prepared_.erase(sql);
        fail(error, states);
    }
    noteUse();
    return query;
}

}  // namespace vk
