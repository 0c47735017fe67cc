// The unit of work on the planning database's connection: begin, the document's lock, savepoints,
// commit and undo. Where the unit stands is kept in UnitState; what a failure means, in
// FailureClass.
#include "planning/ConnectionHealth.h"
#include "planning/PlanningDatabase.h"
#include "platform/Errors.h"

#include <QSqlError>
#include <QVariant>

#include <optional>

namespace vk {

// The connection is opened (or checked and replaced when due) before the transaction starts, so
// every statement of the unit runs on this one connection.
void PlanningDatabase::beginUnit() {
    open();
    QSqlDatabase db = connection();
    if (!db.transaction()) {
        fail(db.lastError(), odbcConnectionStates(db));
    }
    // The unit is marked running only after the driver accepted the transaction, so a failed begin
    // leaves no unit behind.
    unit_.begin();
}

// With no unit running there is nothing to commit: a second commit, or one after a rollback,
// returns quietly.
void PlanningDatabase::commitUnit() {
    if (!unit_.running()) {
        return;
    }
    // A spoiled unit or a closed connection is rolled back, never committed: ConnectionLost when
    // the connection went, otherwise a DatabaseError with the unit's own failure text.
    if (unit_.spoiled() || !isOpen()) {
        const QString why = unit_.spoiled() ? unit_.failure() : kUnitLostText.toString();
        const bool lost = unit_.lost() || !isOpen();
        rollbackUnit();
        if (lost) {
            throw ConnectionLost(why);
        }
        throw DatabaseError(why);
    }
    // The hook runs after that check, so whatever it does to the connection meets the commit
    // itself.
    if (beforeCommit) {
        beforeCommit();
    }
    if (sqliteFile_.replaced()) {
        // committed now, the unit would go into the file that is no longer the database
        rollbackUnit();
        // The next use outside a unit passes through checkConnection, which leaves the replaced
        // file.
        checkDue_ = true;
        throw ConnectionLost(
            QStringLiteral("Het databasebestand \"%1\" is vervangen tijdens het bewaren; er is "
                           "niets bewaard")
                .arg(sqliteFile_.file()));
    }
    QSqlDatabase db = connection();
    const bool committed = db.commit();
    // The unit ends whatever the commit returns, so a later rollbackUnit (as from PlanningUnit's
    // destructor) does nothing.
    unit_.end();
    if (committed) {
        noteUse();
        // A successful commit ends a full-disk spell, said once through notice.
        storageHasRoom();
        return;
    }
    const QSqlError error = db.lastError();
    // The error and the connection's states are read before Close, which drops the connection they
    // come from.
    const FailureClass failure = classify(FailedCall::Commit, error, odbcConnectionStates(db));
    // whatever the database made of it, a connection in doubt is not used again
    Close();
    // A full disk gives StorageFull, itself an OutcomeUnknown; every other failed commit gives
    // OutcomeUnknown.
    if (failure == FailureClass::Full) {
        storageFull(databaseErrorText(error));
        throw StorageFull(QStringLiteral("Het bewaren is niet bevestigd door de database (%1)")
                              .arg(databaseErrorText(error)));
    }
    throw OutcomeUnknown(QStringLiteral("Het bewaren is niet bevestigd door de database (%1); of de rit "
                                        "bewaard is, blijkt bij de volgende ronde")
                             .arg(databaseErrorText(error)));
}

// Never raises: the unit ends first, a rollback the driver refuses closes the connection instead,
// and a closed connection is left as it is.
void PlanningDatabase::rollbackUnit() noexcept {
    if (!unit_.running()) {
        return;
    }
    unit_.end();
    if (isOpen()) {
        QSqlDatabase db = connection();
        if (!db.rollback()) {
            Close();
        }
    }
}

// Runs on the current connection without opening one, so a savepoint never lands outside the
// unit's connection.
void PlanningDatabase::savepoint(const QString& name) {
    QSqlQuery q(connection());
    if (!q.exec(savepointStatement(dialect_, name))) {
        fail(q.lastError(), odbcStatementStates(q));
    }
}

void PlanningDatabase::rollbackToSavepoint(const QString& name) {
    QSqlQuery q(connection());
    if (!q.exec(rollbackToSavepointStatement(dialect_, name))) {
        // what the unit still holds is no longer known: it commits nothing
        const QSqlError error = q.lastError();
        const QStringList states = odbcStatementStates(q);
        // Spoiled before fail raises, so commitUnit refuses the unit even when the caller catches
        // the error.
        unit_.spoil(
            QStringLiteral("Het bewaren is mislukt (%1); er is niets bewaard").arg(databaseErrorText(error)));
        fail(error, states);
    }
}

void PlanningDatabase::lockDocument(const QString& key) {
    if (!unit_.running()) {
        throw DatabaseError(
            QStringLiteral("Een document kan alleen binnen een bewaaractie vergrendeld worden"));
    }
    // SQLite takes no document lock: the call returns at once.
    if (!hasDocumentLocks(dialect_)) {
        return;
    }
    const QString sql = documentLockStatement(dialect_, waitLimit_);
    // prepared calls open, which inside a running unit keeps the connection or raises
    // ConnectionLost, never reconnecting.
    QSqlQuery& query = prepared(sql);
    query.bindValue(0, documentLockName(dialect_, key));
    if (recordStatements) {
        statements << sql;
    }
    // Spoils the unit and builds the error; the wait limit shows in whole seconds, 30000 ms giving
    // "30".
    const auto busy = [&] {
        // the unit's transaction may no longer commit anything (PostgreSQL aborts it)
        unit_.spoil(QStringLiteral("Het document is vergrendeld door een andere verbinding"));
        return DocumentBusy(QStringLiteral("Een andere verbinding met de planningdatabase houdt het document "
                                           "langer dan %1 s vast")
                                .arg(waitLimit_.count() / 1000.0, 0, 'f', 0));
    };
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        const QStringList states = odbcStatementStates(query);
        prepared_.erase(sql);
        // A lock wait the signs judge Busy becomes DocumentBusy; any other failure goes through
        // fail.
        if (classify(FailedCall::LockWait, error, states) == FailureClass::Busy) {
            throw busy();
        }
        fail(error, states);
    }
    noteUse();
    // A statement that returns no row counts as Failed below.
    const std::optional<int> result =
        query.next() ? std::optional<int>(query.value(0).toInt()) : std::nullopt;
    query.finish();
    switch (result ? documentLockOutcome(dialect_, *result) : LockOutcome::Failed) {
        case LockOutcome::Held:
            return;
        case LockOutcome::Busy:
            throw busy();
        case LockOutcome::Failed:
            break;
    }
    // The unit is spoiled so it cannot commit; the message carries the returned number or "geen
    // antwoord".
    unit_.spoil(QStringLiteral("De vergrendeling van het document is geweigerd"));
    throw DatabaseError(QStringLiteral("De database weigerde de vergrendeling van het document (%1)")
                            .arg(result ? QString::number(*result) : QStringLiteral("geen antwoord")));
}

}  // namespace vk
