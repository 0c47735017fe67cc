// A full disk under the SQLite database makes the documents wait, never refuses them, and is said
// once when it starts and once when it ends. The database file lies on a small file system of its
// own (tmpfs, mounted in this test process's own mounts); the program folder with the journal and
// the exchange folders lie elsewhere.

#include "support/SmallDisk.h"
#include "w2w/LinkRuns.h"

#include <gtest/gtest.h>

#include <memory>

namespace vk::w2w {
namespace {

using namespace test_runs;

QByteArray order(int id) {
    return partnerDocument("ADD", QByteArray::number(id),
                           "<ssec>201101071146</ssec><passenger>Dhr. Jansen</passenger><extra>" +
                               QByteArray(600, 'x') + "</extra>");
}

class DatabaseDiskFull : public LinkRuns {
protected:
    DatabaseDiskFull() : LinkRuns(Backend::SQLite), disk(root.mkdir(QStringLiteral("schijf")), 4096) {
        settings.setText(Setting::xLoginServer,
                         QStringLiteral("sqlite:") + disk.folder() + QStringLiteral("/planning.db"));
        link = std::make_unique<OrderImport>(ImportPorts{settings, packet, log, errors, pump, clock},
                                             db.programFolder(), std::chrono::milliseconds(300));
    }
    int answersWith(const char* kind) const {
        int n = 0;
        for (const QString& name : QDir(outbound).entryList({QStringLiteral("*.c2s")}, QDir::Files)) {
            QFile f(outbound + u'/' + name);
            n += f.open(QIODevice::ReadOnly) && f.readAll().contains(QByteArray("<kind>") + kind + "</kind>")
                     ? 1
                     : 0;
        }
        return n;
    }
    int rowsOnDisk(int id) {
        QSqlDatabase check =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("disk-check"));
        check.setDatabaseName(disk.folder() + QStringLiteral("/planning.db"));
        int n = -1;
        if (check.open()) {
            QSqlQuery q(check);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM planning WHERE pla_extern = %1").arg(id)) &&
                q.next()) {
                n = q.value(0).toInt();
            }
        }
        check = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("disk-check"));
        return n;
    }
    int linesSaying(const QString& text) const { return static_cast<int>(log.lines.filter(text).size()); }

    test::SmallDisk disk;
    std::unique_ptr<OrderImport> link;
};

TEST_F(DatabaseDiskFull, DocumentsWaitForSpaceAndAreSavedOnceItComesBack) {
    ASSERT_TRUE(disk.mounted());
    drop(QStringLiteral("4700.s2c"), order(4700));
    link->engine.CheckXMLfiles();
    ASSERT_EQ(answersWith("BOB"), 1) << log.lines.join(u'\n').toStdString();

    disk.fill();
    constexpr int kOrders = 40;
    for (int id = 4701; id <= 4700 + kOrders; ++id) {
        drop(QStringLiteral("%1.s2c").arg(id), order(id));
    }
    for (int cycle = 0; cycle < 5; ++cycle) {
        link->engine.CheckXMLfiles();
    }
    EXPECT_EQ(answersWith("WOB"), 0) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(linesSaying(QStringLiteral("De schijf van de planningdatabase is vol")), 1)
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.lines.size(), 2) << "the first order's line and the start of the wait\n"
                                   << log.lines.join(u'\n').toStdString();
    // while the disk is full, no document is taken beyond the one that found it full
    EXPECT_GE(QDir(inbound).entryList({QStringLiteral("*.s2c")}, QDir::Files).size(), kOrders - 1);

    disk.empty();
    for (int cycle = 0; cycle < 3 && answersWith("BOB") < kOrders + 1; ++cycle) {
        link->engine.CheckXMLfiles();
    }
    EXPECT_EQ(answersWith("BOB"), kOrders + 1) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(answersWith("WOB"), 0);
    EXPECT_EQ(
        linesSaying(QStringLiteral("De planningdatabase heeft weer ruimte; de wachtende documenten worden "
                                   "bewaard")),
        1)
        << log.lines.join(u'\n').toStdString();
    link.reset();
    for (int id = 4700; id <= 4700 + kOrders; ++id) {
        EXPECT_EQ(rowsOnDisk(id), 1) << id;
    }
    EXPECT_TRUE(journal().isEmpty());
}

}  // namespace
}  // namespace vk::w2w
