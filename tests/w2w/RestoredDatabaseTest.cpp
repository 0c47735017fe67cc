// A database file put in place of the one a running link has open (a copy restored from a backup,
// renamed over it) is taken as it is: nothing of the old file's write-ahead log goes into it.

#include "planning/SqlDialect.h"
#include "w2w/LinkRuns.h"

#include <QFileInfo>
#include <QSqlDatabase>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace vk::w2w {
namespace {

using namespace test_runs;

QByteArray order(int id) {
    return test::newOrder(id);
}

// A connection of the test's own on one SQLite file; gone with the object.
class SqliteFile {
public:
    explicit SqliteFile(const QString& path) : name_(QStringLiteral("restored-%1").arg(++counter_)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
    }
    ~SqliteFile() {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    QSqlQuery query() const { return QSqlQuery(QSqlDatabase::database(name_, false)); }
    void exec(const QString& sql) const {
        QSqlQuery q = query();
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }
    std::set<int> orders() const {
        std::set<int> found;
        QSqlQuery q = query();
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT pla_extern FROM planning")));
        while (q.next()) {
            found.insert(q.value(0).toInt());
        }
        return found;
    }
    QString integrity() const {
        QSqlQuery q = query();
        return q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString()
                                                                            : QString();
    }

private:
    static inline int counter_ = 0;
    QString name_;
};

class RestoredDatabase : public LinkRuns {
protected:
    RestoredDatabase() : LinkRuns(Backend::SQLite) {
        waitLimit = std::chrono::milliseconds(300);
        link = std::make_unique<OrderImport>(ImportPorts{settings, packet, log, errors, pump, clock},
                                             db.programFolder(), waitLimit);
    }
    QString planningFile() const { return db.programFolder() + QStringLiteral("planning.db"); }

    // Three orders saved by the running link; their rows are still in the write-ahead log.
    void saveThreeOrders() {
        for (int id : {4701, 4702, 4703}) {
            drop(QStringLiteral("%1.s2c").arg(id), order(id));
        }
        link->engine.CheckXMLfiles();
        ASSERT_GT(QFileInfo(planningFile() + QStringLiteral("-wal")).size(), 0);
    }
    // Another complete database of the link's, with two orders of its own, ready beside the folder.
    QString completeDatabase() {
        const QString path = root.path() + QStringLiteral("/teruggezet.db");
        SqliteFile restored(path);
        for (const QString& statement : schemaStatements(SqlDialect::SQLite)) {
            restored.exec(statement);
        }
        restored.exec(
            QStringLiteral("INSERT INTO planning (pla_extern, pla_temp) VALUES (9001, 'eigen'), (9002, "
                           "'eigen')"));
        return path;
    }
    void putInPlace(const QString& path) {
        ASSERT_EQ(::rename(qPrintable(path), qPrintable(planningFile())), 0);
    }
    int linesSaying(const QString& text) const { return static_cast<int>(log.lines.filter(text).size()); }

    std::unique_ptr<OrderImport> link;
};

// The restored file's rows, and only they, are there afterwards, with the orders that came after it.
TEST_F(RestoredDatabase, ACompleteDatabaseRenamedOverTheFileKeepsOnlyItsOwnRows) {
    saveThreeOrders();
    putInPlace(completeDatabase());
    drop(QStringLiteral("4704.s2c"), order(4704));
    link->engine.CheckXMLfiles();
    drop(QStringLiteral("4705.s2c"), order(4705));
    link->engine.CheckXMLfiles();
    link.reset();

    EXPECT_TRUE(answer(QStringLiteral("4704.c2s")).contains("<kind>BOB</kind>"));
    EXPECT_TRUE(answer(QStringLiteral("4705.c2s")).contains("<kind>BOB</kind>"));
    SqliteFile now(planningFile());
    EXPECT_EQ(now.orders(), (std::set<int>{9001, 9002, 4704, 4705}));
    EXPECT_EQ(now.integrity(), QStringLiteral("ok"));
    EXPECT_EQ(linesSaying(QStringLiteral("Het databasebestand \"%1\" is vervangen door een ander bestand; de "
                                         "koppeling werkt verder met het nieuwe bestand")
                              .arg(planningFile())),
              1)
        << log.lines.join(u'\n').toStdString();
}

// A file that is no database is refused as such: the order is refused with a line that names it,
// and the file is left exactly as it was, not filled from the old file's log.
TEST_F(RestoredDatabase, ATextFileRenamedOverTheFileIsNoDatabase) {
    saveThreeOrders();
    const QByteArray text =
        "Dit is geen database, maar een tekst van genoeg regels.\n" + QByteArray(8192, 'x');
    const QString textFile = root.write(QStringLiteral("tekst.txt"), text);
    putInPlace(textFile);
    drop(QStringLiteral("4704.s2c"), order(4704));
    link->engine.CheckXMLfiles();
    link.reset();

    EXPECT_TRUE(answer(QStringLiteral("4704.c2s")).contains("<kind>WOB</kind>"));
    QFile now(planningFile());
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), text);
    EXPECT_EQ(linesSaying(QStringLiteral("het document \"%1/4704.s2c\" is geweigerd").arg(inbound)), 1)
        << log.lines.join(u'\n').toStdString();
}

// While another connection still reads the old file, its log cannot be emptied: the new file is not
// opened (one line, however many documents), and once the reader is gone the link goes on with the
// new file, which never sees the old rows.
TEST_F(RestoredDatabase, TheNewFileWaitsWhileTheOldLogCannotBeEmptied) {
    saveThreeOrders();
    const QString restored = completeDatabase();
    const QByteArray restoredBytes = [&] {
        QFile f(restored);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    {
        SqliteFile reader(planningFile());
        reader.exec(QStringLiteral("BEGIN"));
        EXPECT_EQ(reader.orders().size(), 3u);  // holds a read of the old file, with its log
        putInPlace(restored);
        drop(QStringLiteral("4704.s2c"), order(4704));
        link->engine.CheckXMLfiles();
        drop(QStringLiteral("4705.s2c"), order(4705));
        link->engine.CheckXMLfiles();
        reader.exec(QStringLiteral("COMMIT"));
    }
    // (looked at as bytes: a connection of the test's own would itself apply the old log)
    QFile untouched(planningFile());
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), restoredBytes) << "the link did not open the new file";
    EXPECT_EQ(log.lines.filter(QStringLiteral("konden nog niet worden afgesloten")).size() -
                  log.lines.filter(QStringLiteral("is geweigerd")).size(),
              1)
        << "said once; each refusal has its own line\n"
        << log.lines.join(u'\n').toStdString();

    drop(QStringLiteral("4706.s2c"), order(4706));
    link->engine.CheckXMLfiles();
    link.reset();
    EXPECT_TRUE(answer(QStringLiteral("4706.c2s")).contains("<kind>BOB</kind>"));
    SqliteFile now(planningFile());
    EXPECT_EQ(now.orders(), (std::set<int>{9001, 9002, 4706}));
    EXPECT_EQ(now.integrity(), QStringLiteral("ok"));
}

}  // namespace
}  // namespace vk::w2w
