// Only the link's own database session stops while its commit is on the way (the server goes on
// serving every other session), the link is stopped, and a new run starts while that session
// still holds its transaction. The new run must not save the document a second time: it waits for
// the stalled transaction to end and then sees its row, or no row and saves the document itself.

#include "process/StopSignals.h"
#include "settings/Settings.h"
#include "shell/ClientProcess.h"
#include "support/ExchangeFolders.h"
#include "support/PartnerDocuments.h"
#include "support/PrivatePostgres.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace vk {
namespace {

using test::exists;
using test::readAll;

QByteArray newOrder(int id) {
    return test::newOrder(id, test::kPaidTrip);
}

using test::answeredBob;
using test::deliver;

// A server process stopped with SIGSTOP, let go again however the test ends.
class StoppedBackend {
public:
    explicit StoppedBackend(pid_t pid) : pid_(pid) { EXPECT_EQ(::kill(pid_, SIGSTOP), 0); }
    ~StoppedBackend() { letGo(); }
    StoppedBackend(const StoppedBackend&) = delete;
    StoppedBackend& operator=(const StoppedBackend&) = delete;
    void letGo() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            pid_ = 0;
        }
    }

private:
    pid_t pid_;
};

TEST(StalledCommit, ANewRunWaitsForTheStalledTransactionAndSavesTheOrderOnce) {
    test::PrivatePostgres pg;
    test::TempFolder dir;
    MemorySettings settings;
    pg.fillLoginSettings(settings);
    settings.setText(Setting::Interval, QStringLiteral("1"));
    settings.setChecked(Setting::Automatisch, true);
    test::writeSettingsFile(dir.path(), settings);
    test::makeExchangeFolders(dir);
    // The commit of order 4711 takes three seconds on the server (a deferred trigger runs at the
    // commit): long enough to find the session with its COMMIT in hand and stop it there.
    pg.exec(
        QStringLiteral("CREATE FUNCTION slow_commit() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(3); "
                       "RETURN NULL; END $$ LANGUAGE plpgsql"));
    pg.exec(
        QStringLiteral("CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON planning DEFERRABLE "
                       "INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.pla_extern = 4711) EXECUTE FUNCTION "
                       "slow_commit()"));
    deliver(dir, QStringLiteral("4710.s2c"), newOrder(4710));

    QProcess link;
    link.start(QStringLiteral(VK_CLIENT_PATH),
               {QStringLiteral("--headless"), QStringLiteral("--folder"), dir.path()});
    ASSERT_TRUE(link.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answeredBob(dir, QStringLiteral("4710.c2s")); }, 60000))
        << link.readAllStandardError().toStdString();

    deliver(dir, QStringLiteral("4711.s2c"), newOrder(4711));
    pid_t committing = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            committing = static_cast<pid_t>(
                pg.value(QStringLiteral("SELECT COALESCE(MAX(pid), 0) FROM pg_stat_activity WHERE datname = "
                                        "current_database() AND pid <> pg_backend_pid() AND state = 'active' "
                                        "AND query ILIKE 'COMMIT%'"))
                    .toInt());
            return committing > 0;
        },
        30000))
        << "the link's session never showed its commit";
    StoppedBackend stalled(committing);

    link.terminate();
    ASSERT_TRUE(link.waitForFinished(30000));
    EXPECT_EQ(link.exitCode(), kStopTimeoutExitCode) << "the link hung in its commit";
    EXPECT_FALSE(exists(dir.file(QStringLiteral("W2W/C2S/4711.c2s"))));

    QProcess next;
    next.start(QStringLiteral(VK_CLIENT_PATH), {QStringLiteral("--headless"), QStringLiteral("--once"),
                                                QStringLiteral("--folder"), dir.path()});
    ASSERT_TRUE(next.waitForStarted());
    // The new run either waits for a lock of the stalled transaction, or (when nothing makes it
    // wait) ends; then the stalled session goes on and its commit ends one way or the other.
    const bool waited = QTest::qWaitFor(
        [&] {
            return next.state() == QProcess::NotRunning ||
                   pg.value(QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE NOT granted")).toInt() > 0;
        },
        40000);
    stalled.letGo();
    ASSERT_TRUE(next.state() == QProcess::NotRunning || next.waitForFinished(60000));
    const QString out = QString::fromUtf8(next.readAllStandardOutput());
    EXPECT_TRUE(waited);
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
    // what the stalled transaction makes of it has to be over before the rows are counted
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return pg.value(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = %1")
                                .arg(committing))
                       .toInt() == 0;
        },
        30000));
    EXPECT_TRUE(answeredBob(dir, QStringLiteral("4711.c2s"))) << out.toStdString();
    EXPECT_EQ(pg.value(QStringLiteral("SELECT COUNT(*) FROM planning WHERE pla_extern = 4711")).toInt(), 1)
        << out.toStdString();
    EXPECT_EQ(pg.value(QStringLiteral("SELECT COUNT(*) FROM TRANSACTIES WHERE tra_code = 91")).toInt(), 2);
}

}  // namespace
}  // namespace vk
