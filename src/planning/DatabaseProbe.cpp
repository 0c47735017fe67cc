/*
 * Runs one connect and SELECT 1 on a worker thread and hands the result back through a queued call
 * on the thread that owns receiver_. running_ keeps two probes from running at once: start claims
 * it, and the worker clears it before posting the result. probe makes a uniquely named Qt
 * connection, sets a timeout that suits its driver, and removes the connection once its
 * QSqlDatabase has gone out of scope.
 */
#include "planning/DatabaseProbe.h"

#include "planning/ConnectionHealth.h"
#include "planning/FailureClass.h"
#include "planning/PlanningDatabase.h"

#include <QMetaObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>

namespace vk {

// A waitLimit above kLongestWait is lowered to it: 8000 ms becomes 5000 ms.
DatabaseProbe::DatabaseProbe(std::chrono::milliseconds waitLimit)
    : waitLimit_(std::min(waitLimit, kLongestWait)), receiver_(std::make_unique<QObject>()) {}

DatabaseProbe::~DatabaseProbe() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool DatabaseProbe::start(const ConnectionTarget& target, std::function<void(const Result&)> done) {
    // exchange sets the flag and returns its old value, so when two calls race only one of them
    // gets true.
    if (running_.exchange(true)) {
        return false;
    }
    if (thread_.joinable()) {
        thread_.join();  // ended already: running_ was cleared as its last step
    }
    thread_ = std::thread([this, target, done = std::move(done)] {
        const Result result = probe(target, waitLimit_);
        running_.store(false);
        // delivered through the receiver's event loop (the receiver outlives this thread: the
        // destructor joins it first); a later start joins this thread before it begins
        QMetaObject::invokeMethod(
            receiver_.get(), [done, result] { done(result); }, Qt::QueuedConnection);
    });
    return true;
}

DatabaseProbe::Result DatabaseProbe::probe(const ConnectionTarget& target,
                                           std::chrono::milliseconds waitLimit) {
    // Qt's connection names hold for the whole process, so the atomic counter gives each probe,
    // including probes on threads running at the same time, a name of its own.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("vk-probe-%1").arg(++counter);
    Result result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(target.qtDriver, name);
        if (!db.isValid()) {
            result.failure =
                QStringLiteral("Het databasestuurprogramma %1 is niet beschikbaar").arg(target.qtDriver);
        } else {
            db.setDatabaseName(target.databaseName);
            if (target.qtDriver == u"QODBC") {
                // ODBC's login timeout is in whole seconds, with at least 1: 2500 ms gives 2, and
                // 500 ms gives 1.
                const auto seconds = std::max<long long>(1, waitLimit.count() / 1000);
                db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(seconds));
            } else if (target.qtDriver == u"QSQLITE") {
                // SQLite's busy timeout takes the limit in milliseconds.
                db.setConnectOptions(
                    QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(waitLimit.count()));
            }
            if (!db.open()) {
                result.failure = databaseErrorText(db.lastError());
                // Only a failed open is checked for a refused login; a failed SELECT stays
                // Unreachable.
                if (meansLoginRefused(result.failure)) {
                    result.outcome = Outcome::LoginRefused;
                }
            } else {
                QSqlQuery answer(db);
                if (answer.exec(QStringLiteral("SELECT 1")) && answer.next()) {
                    result.outcome = Outcome::Reached;
                } else {
                    result.failure = databaseErrorText(answer.lastError());
                }
            }
            db.close();
        }
    }
    // The connection is removed only after the block has destroyed db, so that no copy of it is
    // still in use.
    QSqlDatabase::removeDatabase(name);
    return result;
}

}  // namespace vk
