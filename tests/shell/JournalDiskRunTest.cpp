// The real program, polling without its window, with its program folder (and so its journal) on a
// small file system of its own that another program fills for a while: the link takes no new
// document while no record can be written, says so in one line when it starts and in one when it
// ends, and goes on by itself once there is room, without a restart. A partner takes every answer
// as soon as it is there, so that an answer written twice shows as two.

#include "support/ExchangeFolders.h"
#include "support/PartnerDocuments.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"
#include "w2w/DocumentJournal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace vk {
namespace {

QByteArray newOrder(int id) {
    return test::newOrder(
        id, "<ssec>201101071146</ssec><npassenger>1</npassenger><passenger>Dhr. Jansen</passenger>\n");
}

TEST(JournalDiskRun, APollingLinkWaitsForRoomOnItsJournalsDiskAndGoesOnByItself) {
    constexpr int kDocuments = 600;
    test::TempFolder root;
    const QString program = root.mkdir(QStringLiteral("programma"));
    test::SmallDisk disk(program, 128);
    ASSERT_TRUE(disk.mounted());
    const QString inbound = root.mkdir(QStringLiteral("W2W/S2C"));
    root.mkdir(QStringLiteral("W2W/S2C/Backups"));
    const QString outbound = root.mkdir(QStringLiteral("W2W/C2S"));
    const QString database = root.file(QStringLiteral("planning.db"));
    // The day's log file lives in the program folder too; here it is kept elsewhere, so that the
    // small disk's room is the journal's alone.
    ASSERT_TRUE(QFile::link(root.mkdir(QStringLiteral("logboek")), program + QStringLiteral("/Logboek")));
    {
        QFile settings(program + QStringLiteral("/VeloraKarvex.xml"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Configuration><Hoofdscherm>"
            "<xLoginServer_Text>sqlite:" +
            QFile::encodeName(database) + "</xLoginServer_Text><w2wInkomende_Text>" +
            QFile::encodeName(inbound) + "</w2wInkomende_Text><w2wUitgaande_Text>" +
            QFile::encodeName(outbound) +
            "</w2wUitgaande_Text><Gebruiker_Text>7</Gebruiker_Text><Interval_Text>1</Interval_Text>"
            "<Automatisch_Checked>TRUE</Automatisch_Checked></Hoofdscherm></Configuration>");
    }
    for (int id = 1; id <= kDocuments; ++id) {
        QFile f(inbound + QStringLiteral("/%1.s2c").arg(id));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(newOrder(id));
    }
    disk.fill(24 * 1024);

    std::map<QString, std::vector<QByteArray>> answers;
    int answered = 0;
    const auto takeAnswers = [&] {
        for (const QString& name : QDir(outbound).entryList({QStringLiteral("*.c2s")}, QDir::Files)) {
            const QByteArray text = test::readAll(outbound + u'/' + name);
            answers[name].push_back(text.contains("<kind>BOB</kind>") ? "BOB" : text);
            QFile::remove(outbound + u'/' + name);
            ++answered;
        }
    };
    const auto waiting = [&] {
        return QDir(inbound).entryList({QStringLiteral("*.s2c")}, QDir::Files).size();
    };

    QProcess link;
    link.setProcessChannelMode(QProcess::MergedChannels);
    link.start(QStringLiteral(VK_CLIENT_PATH),
               {QStringLiteral("--headless"), QStringLiteral("--folder"), program});
    ASSERT_TRUE(link.waitForStarted());
    const QDeadlineTimer patience(120000);
    // full once the link has taken 100 documents, for three seconds: whatever is freed on the
    // disk meanwhile is taken at once, as by a program that writes as fast as it can. A thread of
    // its own watches and fills, so that a slow look of the test at the folders never lets the
    // link run through the whole backlog first, nor leaves room to it while the disk is full.
    struct Filler {
        Filler(test::SmallDisk& d, std::function<bool()> when) : disk(d), due(std::move(when)) {
            thread = std::thread([this] {
                while (on && !this->due()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                if (on) {
                    disk.fill();
                    filled = true;
                }
                while (on) {
                    disk.fill();
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }
        void stop() {
            on = false;
            if (thread.joinable()) {
                thread.join();
            }
        }
        ~Filler() { stop(); }
        test::SmallDisk& disk;
        std::function<bool()> due;
        std::atomic<bool> on{true};
        std::atomic<bool> filled{false};
        std::thread thread;
    } filler(disk, [&] { return waiting() <= kDocuments - 100; });
    bool full = false;
    bool wasFull = false;
    QElapsedTimer fullFor;
    int answeredMidway = -1;
    qsizetype waitingAtFull = -1;
    qsizetype waitingMidway = 0;
    while (!patience.hasExpired() && (answered < kDocuments || waiting() > 0 || !wasFull)) {
        takeAnswers();
        if (!wasFull && filler.filled) {
            wasFull = full = true;
            fullFor.start();
            waitingAtFull = waiting();
            ASSERT_GT(waitingAtFull, 0) << "the link took every document before the disk was full";
        }
        if (full) {
            // by half way what was in flight when the disk filled is answered, and nothing moves
            if (answeredMidway < 0 && fullFor.elapsed() >= 1500) {
                answeredMidway = answered;
                waitingMidway = waiting();
            }
            if (fullFor.elapsed() >= 3000) {
                EXPECT_EQ(answered, answeredMidway) << "nothing answered while the disk stays full";
                EXPECT_EQ(waiting(), waitingMidway) << "nothing taken while the disk stays full";
                full = false;
                filler.stop();
                disk.empty();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(link.state(), QProcess::Running) << link.readAll().toStdString();
    }
    ASSERT_TRUE(wasFull && !full) << "answered " << answered << ", waiting " << waiting() << " ("
                                  << waitingAtFull << " when the disk filled), full " << full << "\n"
                                  << link.readAll().toStdString();
    takeAnswers();
    // The last answers are settled after the partner may have taken them (their slice's flush, then
    // their done-marks): the journal is emptied by the end of their cycle at the latest.
    const QString journalFile = program + u'/' + w2w::DocumentJournal::kFileName.toString();
    qint64 journalSize = QFileInfo(journalFile).size();
    for (const QDeadlineTimer settled(10000); journalSize != 0 && !settled.hasExpired();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        journalSize = QFileInfo(journalFile).size();
    }
    link.terminate();
    ASSERT_TRUE(link.waitForFinished(30000));
    EXPECT_EQ(link.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(link.readAll()).split(u'\n');

    int off = 0;
    for (int id = 1; id <= kDocuments; ++id) {
        const auto it = answers.find(QStringLiteral("%1.c2s").arg(id));
        if (it == answers.end() || it->second != std::vector<QByteArray>{"BOB"}) {
            ++off;
        }
    }
    EXPECT_EQ(off, 0) << "documents without exactly one BOB";
    EXPECT_EQ(answered, kDocuments);
    std::map<int, int> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("kijk"));
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT pla_extern FROM planning")));
        while (q.next()) {
            ++rows[q.value(0).toInt()];
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("kijk"));
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kDocuments));
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.second == 1; }));

    const QStringList journal = lines.filter(QStringLiteral("Het journaal"));
    ASSERT_EQ(journal.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(
        journal[0].contains(QStringLiteral("kan niet geschreven worden (geen ruimte meer op de schijf)")));
    EXPECT_TRUE(journal[1].contains(QStringLiteral("kan weer geschreven worden")));
    // no answer failed for the full disk; the status file, on the same disk, may have: said once
    const QStringList notCreated = lines.filter(QStringLiteral("Cannot create file"));
    EXPECT_TRUE(std::all_of(notCreated.cbegin(), notCreated.cend(), [](const QString& line) {
        return line.contains(QStringLiteral("Het statusbestand"));
    })) << lines.join(u'\n').toStdString();
    EXPECT_LE(lines.filter(QStringLiteral("Het statusbestand kan niet geschreven worden")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("Het statusbestand kan niet geschreven worden")).size(),
              lines.filter(QStringLiteral("Het statusbestand kan weer geschreven worden")).size());
    EXPECT_EQ(journalSize, 0);
}

}  // namespace
}  // namespace vk
