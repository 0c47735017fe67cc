// A full disk under the journal delays the link and never blocks it. The program folder (with the
// journal) is a small file system of its own (tmpfs, mounted in this test process's own mounts),
// the exchange folders and the SQLite database lie elsewhere. A partner takes every answer as soon
// as it is there, so that an answer written twice shows as two.

#include "planning/PlanningDatabase.h"
#include "planning/PlanningRecord.h"
#include "planning/TemporaryKey.h"
#include "planning/TransactionLog.h"
#include "platform/Clock.h"
#include "support/Databases.h"
#include "support/ExchangeFolders.h"
#include "support/PartnerDocuments.h"
#include "support/Ports.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"
#include "w2w/DocumentJournal.h"
#include "w2w/ImportEngine.h"
#include "w2w/OrderHandlers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace vk::w2w {

// a room as the case names it (the enum belongs to the journal, so its printer stands here)
void PrintTo(JournalFile::Room room, std::ostream* os) {
    *os << (room == JournalFile::Room::Allocated ? "Allocated" : "Padding");
}

namespace {

using test::Backend;
using Room = JournalFile::Room;

QByteArray newOrder(int id) {
    return test::newOrder(
        id,
        "<ssec>201101071146</ssec><npassenger>1</npassenger><passenger>Mevr. de Vries</passenger>"
        "<splace>Stationsplein</splace><dplace>Ziekenhuislaan</dplace>\n");
}

// A deep outbound folder: an answer note then takes more than a page of the small disk, so that
// without the room kept for it, it could not slip into the slack of the journal's last page.
QString deepOutbound() {
    QString deep = QStringLiteral("W2W/C2S");
    for (int level = 0; level < 6; ++level) {
        deep += QStringLiteral("/uitgaand-%1").arg(level) + QString(230, u'u');
    }
    return deep;
}

// One run of the program: its parts as OrderImport wires them, the journal keeping its room as
// the test asks.
struct LinkRun {
    LinkRun(ImportPorts ports, const QString& programFolder, Room room)
        : ado(ports.settings, programFolder),
          keys(ports.clock),
          row(ado, ports.settings, keys, ports.clock),
          transactions(ado, ports.settings, ports.errors),
          handlers(row, keys, transactions),
          journal(programFolder + DocumentJournal::kFileName.toString(), keys, room),
          engine(ports, handlers, &journal) {}
    PlanningDatabase ado;
    TemporaryKeys keys;
    PlanningRecord row;
    TransactionLog transactions;
    OrderHandlers handlers;
    DocumentJournal journal;
    ImportEngine engine;
};

std::string nameOf(Room room) {
    return room == Room::Allocated ? "RoomAllocated" : "RoomPadded";
}

class JournalDisk : public ::testing::TestWithParam<Room>,
                    protected test::ExchangeFixture,
                    protected test::RecordingPorts {
protected:
    JournalDisk() : ExchangeFixture(QStringLiteral("W2W/S2C"), deepOutbound()) {
        settings.setText(Setting::Gebruiker, QStringLiteral("7"));
        settings.setChecked(Setting::Backups, true);
        // the database beside the folders, not on the small disk
        settings.setText(Setting::xLoginServer,
                         QStringLiteral("sqlite:") + db.programFolder() + QStringLiteral("planning.db"));
        pump.onPump = [this] {
            takeAnswers();
            if (full) {
                disk.fill();  // whatever the journal gives back is taken at once
            }
        };
    }

    void start() {
        run.reset();
        run = std::make_unique<LinkRun>(ImportPorts{settings, packet, log, errors, pump, clock},
                                        programFolder, GetParam());
    }
    void cycle() {
        if (!run) {
            start();
        }
        try {
            run->engine.CheckXMLfiles();
        } catch (const CycleInterrupted&) {
            run.reset();  // stopped as by a kill
        }
        takeAnswers();
        if (full) {
            disk.fill();
        }
    }
    void drop(int first, int count) const {
        for (int id = first; id < first + count; ++id) {
            QFile f(inbound + QStringLiteral("/%1.s2c").arg(id));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(newOrder(id));
        }
    }
    void takeAnswers() {
        for (const QString& name : QDir(outbound).entryList({QStringLiteral("*.c2s")}, QDir::Files)) {
            const QByteArray text = test::readAll(outbound + u'/' + name);
            answers[name].push_back(text.contains("<kind>BOB</kind>")   ? "BOB"
                                    : text.contains("<kind>WOB</kind>") ? "WOB"
                                                                        : text);
            QFile::remove(outbound + u'/' + name);
        }
    }
    int answerCount() const {
        int n = 0;
        for (const auto& [name, kinds] : answers) {
            n += static_cast<int>(kinds.size());
        }
        return n;
    }
    int waiting() const {
        return static_cast<int>(QDir(inbound).entryList({QStringLiteral("*.s2c")}, QDir::Files).size());
    }
    int takenFiles() const {
        return static_cast<int>(
            QDir(inbound).entryList({QStringLiteral(".*.vk-*")}, QDir::Files | QDir::Hidden).size());
    }
    int backupCount() const { return static_cast<int>(QDir(backups).entryList(QDir::Files).size()); }
    QStringList journalLines() const { return log.lines.filter(QStringLiteral("Het journaal")); }
    qint64 journalSize() const {
        return QFileInfo(programFolder + DocumentJournal::kFileName.toString()).size();
    }
    std::map<int, int> rowsByOrder() {
        std::map<int, int> rows;
        QSqlQuery q(db.inspect());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT pla_extern FROM planning")));
        while (q.next()) {
            ++rows[q.value(0).toInt()];
        }
        return rows;
    }
    // Every document of first .. first + count - 1 answered exactly once, "BOB", with one row.
    void expectEachAnsweredOnce(int first, int count) {
        const std::map<int, int> rows = rowsByOrder();
        int off = 0;
        for (int id = first; id < first + count; ++id) {
            const auto it = answers.find(QStringLiteral("%1.c2s").arg(id));
            const bool once = it != answers.end() && it->second.size() == 1 && it->second.front() == "BOB";
            const auto row = rows.find(id);
            if (!once || row == rows.end() || row->second != 1) {
                if (++off <= 5) {
                    ADD_FAILURE() << "document " << id << ": "
                                  << (it == answers.end() ? 0 : it->second.size()) << " answer(s), "
                                  << (row == rows.end() ? 0 : row->second) << " row(s)";
                }
            }
        }
        EXPECT_EQ(off, 0) << "documents without exactly one BOB and one row";
        EXPECT_EQ(answerCount(), count);
        EXPECT_EQ(waiting(), 0);
        EXPECT_EQ(takenFiles(), 0);
    }
    std::string logText() const { return log.lines.join(u'\n').toStdString(); }

    QString programFolder = root.mkdir(QStringLiteral("programma")) + u'/';
    test::SmallDisk disk{programFolder, 64};
    test::TestDatabase db{Backend::SQLite, settings};
    SystemClock clock;
    std::unique_ptr<LinkRun> run;
    std::map<QString, std::vector<QByteArray>> answers;  // as the partner took them
    bool full = false;  // the disk is kept full: whatever is freed on it is taken again
};

// A backlog far larger than the disk under the journal holds records: the journal is settled as
// often as its room asks, never full for long enough to be said, and ends empty.
TEST_P(JournalDisk, ABacklogLargerThanTheJournalsDiskIsAnsweredOnceEach) {
    ASSERT_TRUE(disk.mounted());
    constexpr int kDocuments = 600;
    disk.fill(12 * 1024);  // room for a few records at a time
    drop(1, kDocuments);
    for (int i = 0; i < 5 && waiting() > 0; ++i) {
        cycle();
    }
    expectEachAnsweredOnce(1, kDocuments);
    EXPECT_TRUE(journalLines().isEmpty()) << logText();
    EXPECT_EQ(journalSize(), 0);
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(u'\n').toStdString();
}

// The disk is full (another program filled it) while the journal is empty: no new document is
// taken, for several cycles (each looks at one document only, which stays where it is), and the
// outage is one line. Once there is room the link goes on by itself, with one line more.
TEST_P(JournalDisk, AFullDiskStopsTheTakingAndTheLinkGoesOnByItselfOnceThereIsRoom) {
    ASSERT_TRUE(disk.mounted());
    disk.fill(16 * 1024);
    drop(1, 100);
    cycle();
    ASSERT_EQ(answerCount(), 100);
    ASSERT_EQ(journalSize(), 0);

    full = true;
    disk.fill();
    drop(101, 200);
    const int backupsWhenFull = backupCount();
    for (int i = 0; i < 4; ++i) {
        cycle();
    }
    EXPECT_EQ(answerCount(), 100) << "nothing taken while the disk stays full";
    EXPECT_EQ(waiting(), 200) << "the documents stay in the inbound folder";
    EXPECT_EQ(takenFiles(), 0);
    EXPECT_LE(backupCount() - backupsWhenFull, 4) << "one document looked at in each cycle, not the listing";
    // the link's state names the cause, with every document it keeps waiting
    const HoldFound* held = run->engine.findings().find(Hold::JournalFull);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->documents, 200);
    ASSERT_EQ(journalLines().size(), 1) << logText();
    EXPECT_TRUE(journalLines().first().contains(
        QStringLiteral(
            " - W2W XML: Het journaal \"%1\" kan niet geschreven worden (geen ruimte meer op de schijf); "
            "de koppeling neemt geen nieuwe documenten aan tot het weer geschreven kan worden")
            .arg(programFolder + DocumentJournal::kFileName.toString())))
        << journalLines().first().toStdString();

    full = false;
    disk.empty();
    for (int i = 0; i < 5 && waiting() > 0; ++i) {
        cycle();
    }
    expectEachAnsweredOnce(1, 300);
    EXPECT_EQ(run->engine.findings().find(Hold::JournalFull), nullptr);
    ASSERT_EQ(journalLines().size(), 2) << logText();
    EXPECT_TRUE(journalLines().last().endsWith(
        QStringLiteral(
            "Het journaal \"%1\" kan weer geschreven worden; de koppeling neemt weer documenten aan")
            .arg(programFolder + DocumentJournal::kFileName.toString())))
        << journalLines().last().toStdString();
    EXPECT_EQ(journalSize(), 0);
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(u'\n').toStdString();
}

// The outage lines come in pairs: as many starts as ends, once the disk has room again.
void expectOutagesEnded(const QStringList& lines) {
    EXPECT_EQ(lines.filter(QStringLiteral("kan niet geschreven worden")).size(),
              lines.filter(QStringLiteral("kan weer geschreven worden")).size())
        << lines.join(u'\n').toStdString();
}

// The disk fills between a document's record and its answer: the room kept with the record takes
// its answer note, the done-mark needs none, and the document is answered in the same cycle while
// the disk stays full. The journal, emptied, may take a few more documents in the room it had;
// then the link waits, with at most one line, until there is room.
TEST_P(JournalDisk, ADocumentInFlightWhenTheDiskFillsIsAnsweredFromTheRoomKeptForIt) {
    ASSERT_TRUE(disk.mounted());
    constexpr int kDocuments = 40;
    drop(1, kDocuments);
    start();
    int records = 0;
    run->engine.faultPoint = [&](CyclePoint point) {
        if (point == CyclePoint::AfterRecord && ++records == 8) {
            full = true;
            disk.fill();
        }
    };
    cycle();
    cycle();
    ASSERT_TRUE(full);
    EXPECT_GE(answerCount(), 8) << logText();
    EXPECT_EQ(answerCount() + waiting(), kDocuments) << "every document taken is answered on the full disk";
    EXPECT_EQ(takenFiles(), 0);
    EXPECT_TRUE(run->journal.pending().empty()) << "everything in flight is settled on the full disk";
    EXPECT_LE(journalLines().size(), 1) << logText();
    EXPECT_TRUE(log.lines.filter(QStringLiteral("Cannot create file")).isEmpty()) << logText();

    full = false;
    disk.empty();
    cycle();
    expectEachAnsweredOnce(1, kDocuments);
    expectOutagesEnded(journalLines());
    EXPECT_EQ(journalSize(), 0);
}

// A run stops (as by a kill) after a save whose record was written just before the disk filled;
// the next run starts on the still full disk: what the stopped run had in flight is answered from
// the room its records kept, once each.
TEST_P(JournalDisk, ARestartOnAFullDiskSettlesWhatWasInFlightAndLosesNothing) {
    ASSERT_TRUE(disk.mounted());
    constexpr int kDocuments = 40;
    drop(1, kDocuments);
    start();
    int records = 0;
    int saves = 0;
    run->engine.faultPoint = [&](CyclePoint point) {
        if (point == CyclePoint::AfterRecord && ++records == 8) {
            full = true;
            disk.fill();
        }
        if (point == CyclePoint::AfterSave && ++saves == 8) {
            throw CycleInterrupted();
        }
    };
    cycle();
    ASSERT_TRUE(full);
    ASSERT_FALSE(run) << "the run was stopped";
    // the answers of a slice are put in place together, at its end: the stop came before
    EXPECT_EQ(answerCount(), 0);

    cycle();  // a new run, on the full disk
    cycle();
    EXPECT_GE(answerCount(), 8) << "the saved document in flight is answered on the full disk\n" << logText();
    EXPECT_EQ(answerCount() + waiting(), kDocuments) << logText();
    EXPECT_EQ(takenFiles(), 0);
    EXPECT_TRUE(run->journal.pending().empty());
    EXPECT_LE(journalLines().size(), 1) << logText();
    EXPECT_TRUE(log.lines.filter(QStringLiteral("Cannot create file")).isEmpty()) << logText();

    full = false;
    disk.empty();
    cycle();
    expectEachAnsweredOnce(1, kDocuments);
    expectOutagesEnded(journalLines());
    EXPECT_EQ(journalSize(), 0);
}

struct RoomName {
    std::string operator()(const ::testing::TestParamInfo<Room>& p) const { return nameOf(p.param); }
};

INSTANTIATE_TEST_SUITE_P(Rooms, JournalDisk, ::testing::Values(Room::Allocated, Room::Padding), RoomName());

}  // namespace
}  // namespace vk::w2w
