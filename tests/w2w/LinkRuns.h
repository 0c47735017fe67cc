#pragma once

#include "support/Databases.h"
#include "support/ExchangeFolders.h"
#include "support/PartnerDocuments.h"
#include "support/Ports.h"
#include "support/TempFolder.h"
#include "w2w/OrderImport.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace vk::w2w::test_runs {

using test::Backend;

using test::partnerDocument;

inline const QByteArray kNewOrder = test::newOrder(4711);
inline const QByteArray kCancellation = test::cancellation(4711);

// The link as a run of the program has it: every part made anew for each run, as after a restart,
// over one program folder (with its journal) and one database.
class LinkRuns : public ::testing::Test, protected test::ExchangeFixture, protected test::RecordingPorts {
protected:
    explicit LinkRuns(Backend backend) : db(backend, settings) {
        settings.setText(Setting::Gebruiker, QStringLiteral("7"));
    }

    // One run with one cycle. `setUp` may reach into the run's parts; a fault point that throws
    // CycleInterrupted stops the run there, as a kill would.
    void run(const std::function<void(OrderImport&)>& setUp = {}, int cycles = 1) {
        OrderImport link({settings, packet, log, errors, pump, *clockOfRuns}, db.programFolder(), waitLimit);
        link.ado.open();  // the tables exist before the test looks at them
        if (setUp) {
            setUp(link);
        }
        try {
            for (int i = 0; i < cycles; ++i) {
                link.engine.CheckXMLfiles();
            }
        } catch (const CycleInterrupted&) {
        }
    }
    static std::function<void(OrderImport&)> stopAt(CyclePoint point) {
        return [point](OrderImport& link) {
            link.engine.faultPoint = [point](CyclePoint reached) {
                if (reached == point) {
                    throw CycleInterrupted{};
                }
            };
        };
    }

    int count(const QString& sql) {
        QSqlQuery q(db.inspect());
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        q.next();
        return q.value(0).toInt();
    }
    int rowsOf(int order) {
        return count(QStringLiteral("SELECT COUNT(*) FROM planning WHERE pla_extern = %1").arg(order));
    }
    int transactionsWith(int code) {
        return count(QStringLiteral("SELECT COUNT(*) FROM TRANSACTIES WHERE tra_code = %1").arg(code));
    }
    // The open records of the program folder's journal, by entry name.
    QStringList journal() {
        SystemClock anyClock;
        TemporaryKeys keys(anyClock);
        const DocumentJournal reader(db.programFolder() + DocumentJournal::kFileName.toString(), keys);
        QStringList names;
        for (const JournalRecord& r : reader.pending()) {
            names << r.entryName;
        }
        return names;
    }

    // how long the runs' connections wait for a lock or a statement
    std::chrono::milliseconds waitLimit = PlanningDatabase::kDefaultWaitLimit;
    test::TestDatabase db;
    SystemClock clock;
    // the runs' clock: the system's, or one that stands still
    ManualClock standingClock{QDateTime(QDate(2026, 3, 2), QTime(9, 30, 15))};
    const Clock* clockOfRuns = &clock;
};

}  // namespace vk::w2w::test_runs
