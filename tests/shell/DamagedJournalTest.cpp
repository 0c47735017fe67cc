// A journal damaged after it was written (bytes flipped, the file cut short, a stretch repeated or
// moved elsewhere, a stretch zeroed) is given to the real program. The journal comes from a real
// run killed on a document's road (VELORA_LINK_FAULT), with a partner that takes every answer as
// soon as it is there; the next run then meets the damage. Whatever the damage: no document is
// lost (each is answered, or kept in "Geweigerd" for a person, or still waits in the inbound
// folder), none is answered twice, no order is saved twice, and when a document is kept aside the
// log says that the journal was damaged.

#include "shell/ClientProcess.h"
#include "support/ExchangeFolders.h"
#include "support/PartnerDocuments.h"
#include "support/TempFolder.h"
#include "w2w/DocumentJournal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace vk {
namespace {

constexpr int kDocuments = 6;
constexpr int kPatienceMs = 60000;

QByteArray newOrder(int id) {
    return test::newOrder(
        id, "<ssec>201101071146</ssec><npassenger>1</npassenger><passenger>Dhr. Jansen</passenger>\n");
}

QString documentName(int id) {
    return QStringLiteral("%1.s2c").arg(id);
}

enum class Damage { Flipped, Cut, Repeated, Spliced, Zeroed };

const char* nameOf(Damage d) {
    switch (d) {
        case Damage::Flipped:
            return "flipped";
        case Damage::Cut:
            return "cut";
        case Damage::Repeated:
            return "repeated";
        case Damage::Spliced:
            return "spliced";
        case Damage::Zeroed:
            return "zeroed";
    }
    return "?";
}

// The journal's bytes up to its last entry (what follows is room kept for marks to come).
qsizetype entriesEnd(const QByteArray& bytes) {
    qsizetype end = bytes.size();
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) {
        --end;
    }
    return end;
}

// The damage of one kind at a place given as a fraction of the entries, with a few more bytes
// chosen by the generator.
QByteArray damaged(QByteArray bytes, Damage damage, double at, std::mt19937& random) {
    const qsizetype end = entriesEnd(bytes);
    const auto place = [&](double fraction) {
        return std::clamp<qsizetype>(static_cast<qsizetype>(fraction * static_cast<double>(end)), 0,
                                     std::max<qsizetype>(end - 1, 0));
    };
    const qsizetype from = place(at);
    const qsizetype length = std::min<qsizetype>(1 + static_cast<qsizetype>(random() % 90), end - from);
    switch (damage) {
        case Damage::Flipped:
            bytes[from] = static_cast<char>(bytes[from] ^ static_cast<char>(1 + random() % 255));
            break;
        case Damage::Cut:
            bytes.truncate(from);
            break;
        case Damage::Repeated:
            bytes.insert(from + length, bytes.mid(from, length));
            break;
        case Damage::Spliced: {
            const QByteArray piece = bytes.mid(from, length);
            bytes.remove(from, length);
            const qsizetype to = static_cast<qsizetype>(
                random() % static_cast<unsigned>(std::max<qsizetype>(bytes.size() - 1, 1)));
            bytes.insert(to, piece);
            break;
        }
        case Damage::Zeroed:
            bytes.replace(from, length, QByteArray(length, '\0'));
            break;
    }
    return bytes;
}

// The answers the partner took, by name, with how often each came.
using Taken = std::map<std::string, int>;

class DamagedJournal : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        program = root.mkdir(QStringLiteral("programma"));
        base = root.path() + QStringLiteral("/basis");
    }

    // The folder as a run killed at the fault point leaves it, once the partner took its answers;
    // kept aside, so that each case starts from the same state at the same place.
    void prepare(const char* fault) {
        root.write(QStringLiteral("programma/VeloraKarvex.xml"),
                   "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Configuration><Hoofdscherm>"
                   "<xLoginServer_Text>sqlite:planning.db</xLoginServer_Text>"
                   "<Debiteur_Text>1024</Debiteur_Text><Gebruiker_Text>7</Gebruiker_Text>"
                   "</Hoofdscherm></Configuration>");
        const QString inbound = root.mkdir(QStringLiteral("programma/W2W/S2C"));
        root.mkdir(QStringLiteral("programma/W2W/S2C/Backups"));
        root.mkdir(QStringLiteral("programma/W2W/C2S"));
        for (int id = 1; id <= kDocuments; ++id) {
            root.write(QStringLiteral("programma/W2W/S2C/") + documentName(id), newOrder(id));
        }
        run(fault);
        takeAnswers(firstTaken);
        ASSERT_TRUE(QFileInfo::exists(journal())) << fault;
        ASSERT_GT(entriesEnd(test::readAll(journal())), 0) << "nothing in flight at " << fault;
        ASSERT_TRUE(QDir().rename(program, base));
    }

    void restore() {
        QDir(program).removeRecursively();
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), base, program}), 0);
    }

    void run(const char* fault = nullptr) {
        QProcess link;
        link.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (fault != nullptr) {
            env.insert(QStringLiteral("VELORA_LINK_FAULT"), QString::fromLatin1(fault));
        }
        link.setProcessEnvironment(env);
        link.start(QStringLiteral(VK_CLIENT_PATH), {QStringLiteral("--headless"), QStringLiteral("--once"),
                                                    QStringLiteral("--folder"), program});
        ASSERT_TRUE(link.waitForFinished(kPatienceMs));
        output = QString::fromUtf8(link.readAll());
    }

    void takeAnswers(Taken& taken) const {
        const QString outbound = program + QStringLiteral("/W2W/C2S");
        for (const QString& name : QDir(outbound).entryList({QStringLiteral("*.c2s")}, QDir::Files)) {
            ++taken[name.toStdString()];
            QFile::remove(outbound + u'/' + name);
        }
    }

    QString journal() const { return program + u'/' + w2w::DocumentJournal::kFileName.toString(); }

    // The log of the run: its output and its day files.
    QString logText() const {
        QString text = output;
        QDirIterator it(program + QStringLiteral("/Logboek"), {QStringLiteral("*.log")}, QDir::Files);
        while (it.hasNext()) {
            text += QString::fromUtf8(test::readAll(it.next()));
        }
        return text;
    }

    std::map<int, int> rowsPerOrder() const {
        std::map<int, int> rows;
        const QString connection = QStringLiteral("damaged-journal");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(program + QStringLiteral("/planning.db"));
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT pla_extern FROM planning")));
            while (q.next()) {
                ++rows[q.value(0).toInt()];
            }
        }
        QSqlDatabase::removeDatabase(connection);
        return rows;
    }

    test::TempFolder root;
    QString program;
    QString base;
    QString output;
    Taken firstTaken;
};

// Every damage of the table, each from the same killed run.
TEST_P(DamagedJournal, LosesAndRepeatsNothing) {
    prepare(GetParam());
    if (HasFatalFailure()) {
        return;
    }
    const QByteArray pristine = test::readAll(base + u'/' + w2w::DocumentJournal::kFileName.toString());
    std::mt19937 random(4711);
    int keptAside = 0;
    int cases = 0;
    for (const Damage damage :
         {Damage::Flipped, Damage::Cut, Damage::Repeated, Damage::Spliced, Damage::Zeroed}) {
        // spread over the whole journal, its last record included
        for (const double at : {0.02, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 0.97}) {
            restore();
            const QByteArray bytes = damaged(pristine, damage, at, random);
            const std::string label = std::string(nameOf(damage)) + " at " + std::to_string(at);
            {
                QFile f(journal());
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(bytes);
            }
            run();
            Taken taken = firstTaken;
            takeAnswers(taken);
            ++cases;
            const QString log = logText();
            const QString refused = program + QStringLiteral("/W2W/S2C/Geweigerd");
            const QStringList aside = QDir(refused).entryList(QDir::Files);
            const QStringList waiting =
                QDir(program + QStringLiteral("/W2W/S2C")).entryList({QStringLiteral("*.s2c")}, QDir::Files);
            for (int id = 1; id <= kDocuments; ++id) {
                const std::string name = QStringLiteral("%1.c2s").arg(id).toStdString();
                const int answers = taken.count(name) != 0 ? taken.at(name) : 0;
                EXPECT_LE(answers, 1) << label << ": " << name << " answered twice\n" << log.toStdString();
                const bool isAside = aside.contains(documentName(id));
                const bool isWaiting = waiting.contains(documentName(id));
                EXPECT_TRUE(answers == 1 || isAside || isWaiting)
                    << label << ": " << documentName(id).toStdString() << " lost\n"
                    << log.toStdString();
                keptAside += isAside ? 1 : 0;
            }
            if (!aside.isEmpty()) {
                EXPECT_TRUE(log.contains(QStringLiteral("is beschadigd"))) << label << '\n'
                                                                           << log.toStdString();
                EXPECT_TRUE(log.contains(QStringLiteral("een medewerker moet ze nakijken")))
                    << label << '\n'
                    << log.toStdString();
            }
            for (const auto& [order, rows] : rowsPerOrder()) {
                EXPECT_EQ(rows, 1) << label << ": order " << order;
            }
            // nothing left under a taken name or as a temporary answer
            const QStringList hidden = QDir(program + QStringLiteral("/W2W/S2C"))
                                           .entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden) +
                                       QDir(program + QStringLiteral("/W2W/C2S"))
                                           .entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
            EXPECT_TRUE(hidden.isEmpty()) << label << ": " << hidden.join(u' ').toStdString();
        }
    }
    RecordProperty("cases", cases);
    RecordProperty("keptAside", keptAside);
    std::printf("%s: %d damaged journals, %d documents kept aside\n", GetParam(), cases, keptAside);
}

INSTANTIATE_TEST_SUITE_P(KilledAt, DamagedJournal,
                         ::testing::Values("after-commit", "answer-noted", "after-acknowledgement"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string name = p.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace vk
