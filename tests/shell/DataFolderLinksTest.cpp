// Whoever may write the data folder may plant anything under the names the link uses there: a
// symbolic link to a file or folder elsewhere, or a pipe. The real program runs once on such a
// folder; nothing outside it changes, no pipe holds it up, it says what it refused, and the
// documents it could not safely handle stay where the partner put them.

#include "monitor/StatusFile.h"
#include "platform/KeptLog.h"
#include "process/ProgramFolderLock.h"
#include "settings/SettingsStorage.h"
#include "support/ParamName.h"
#include "support/TempFolder.h"
#include "w2w/DocumentJournal.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

namespace vk {
namespace {

using test::TempFolder;

constexpr int kPatienceMs = 30000;

const QByteArray kSettings =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Configuration><Hoofdscherm>"
    "<xLoginServer_Text>sqlite:planning.db</xLoginServer_Text>"
    "<Debiteur_Text>1024</Debiteur_Text><Gebruiker_Text>7</Gebruiker_Text>"
    "</Hoofdscherm></Configuration>";

const char* const kSamples[] = {"4711.s2c", "4712.s2c", "fout.s2c", "onbekend.s2c"};

enum class Planted {
    LinkToFile,    // a symbolic link to a file outside the data folder
    LinkToFolder,  // a symbolic link to a folder outside the data folder
    Pipe,          // a FIFO that nobody writes or reads
};

enum class Documents {
    Stay,      // the link could not safely take them: all still in the inbound folder
    Answered,  // handled as ever: answered in the outbound folder
    // No database to save into: as for any connect that fails, each order is refused (answered
    // "WOB") and its copy kept in Backups; none is gone without an answer.
    RefusedWithoutDatabase,
};

enum class Afterwards {
    LeftAlone,      // what was planted still stands under the name
    ReplacedByOwn,  // a plain file of the link's own took its place (a write that renames into place)
};

struct PlantedCase {
    const char* name;
    QString (*entry)();  // the name in the data folder
    Planted planted;
    QByteArray outsideBytes;  // what the file outside holds (for a folder: an old day log in it)
    Documents documents;
    Afterwards afterwards;
    const char* said;  // what the run's output says about it; empty when nothing is refused
};

void PrintTo(const PlantedCase& c, std::ostream* out) {
    *out << c.name;
}

QString journalName() {
    return w2w::DocumentJournal::kFileName.toString();
}
QString dayLogName() {
    return KeptLog::kFolderName.toString() + QDate::currentDate().toString(u"/yyyy-MM-dd") +
           QStringLiteral(".log");
}
QString logFolderName() {
    return KeptLog::kFolderName.toString();
}
QString statusName() {
    return StatusFile::kFileName.toString();
}
QString settingsName() {
    return SettingsStorage::kFileName.toString();
}
QString lockName() {
    return ProgramFolderLock::kFileName.toString();
}
QString databaseName() {
    return QStringLiteral("planning.db");
}

// Everything below folder as it stands, by relative path: each entry's kind, its bytes (by hash)
// and the time of its last change to the nanosecond; links are described, not followed.
std::map<std::string, std::string> lookAtAll(const QString& folder) {
    std::map<std::string, std::string> looks;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths{folder};
    while (it.hasNext()) {
        paths << it.next();
    }
    for (const QString& path : paths) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            looks[path.mid(folder.size()).toStdString()] = "gone while looked at";
            continue;
        }
        QString look = QStringLiteral("mode %1 size %2 changed %3.%4")
                           .arg(st.st_mode, 0, 8)
                           .arg(st.st_size)
                           .arg(st.st_mtim.tv_sec)
                           .arg(st.st_mtim.tv_nsec, 9, 10, QChar(u'0'));
        if (S_ISREG(st.st_mode)) {
            look +=
                u' ' + QString::fromLatin1(
                           QCryptographicHash::hash(test::readAll(path), QCryptographicHash::Sha256).toHex());
        } else if (S_ISLNK(st.st_mode)) {
            look += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
        }
        looks[path.mid(folder.size()).toStdString()] = look.toStdString();
    }
    return looks;
}

std::string describe(const std::map<std::string, std::string>& looks) {
    std::string text;
    for (const auto& [path, look] : looks) {
        text += "\n  " + (path.empty() ? std::string(".") : path) + ": " + look;
    }
    return text;
}

// The kind of entry under path, its link not followed.
mode_t kindOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

class DataFolderEntry : public ::testing::TestWithParam<PlantedCase> {
protected:
    DataFolderEntry() {
        data = root.mkdir(QStringLiteral("programma"));
        outside = root.mkdir(QStringLiteral("buiten"));
        root.write(QStringLiteral("programma/") + settingsName(), kSettings);
        inbound = root.mkdir(QStringLiteral("programma/W2W/S2C"));
        outbound = root.mkdir(QStringLiteral("programma/W2W/C2S"));
        for (const char* name : kSamples) {
            const QString from = QStringLiteral(VK_SAMPLES_DIR "/new/") + QString::fromLatin1(name);
            EXPECT_TRUE(QFile::copy(from, inbound + u'/' + QString::fromLatin1(name))) << name;
        }
    }

    // Puts the case's entry in place under its name in the data folder.
    void plant(const PlantedCase& c) {
        const QString at = data + u'/' + c.entry();
        QDir().mkpath(QFileInfo(at).path());
        QFile::remove(at);  // the settings file the folder was given
        switch (c.planted) {
            case Planted::LinkToFile: {
                const QString target = root.write(QStringLiteral("buiten/doel"), c.outsideBytes);
                ASSERT_TRUE(QFile::link(target, at));
                break;
            }
            case Planted::LinkToFolder: {
                const QString target = root.mkdir(QStringLiteral("buiten/map"));
                // a day log old enough to be tidied away, were it the link's own
                root.write(QStringLiteral("buiten/map/2001-01-01.log"), c.outsideBytes);
                ASSERT_TRUE(QFile::link(target, at));
                break;
            }
            case Planted::Pipe:
                ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0) << at.toStdString();
                break;
        }
    }

    // One run, as a service manager or a person starts it; killed when it outlasts the patience.
    void runOnce() {
        QProcess link;
        link.setProcessChannelMode(QProcess::MergedChannels);
        link.start(QStringLiteral(VK_CLIENT_PATH), {QStringLiteral("--headless"), QStringLiteral("--once"),
                                                    QStringLiteral("--folder"), data});
        ended = link.waitForFinished(kPatienceMs);
        if (!ended) {
            link.kill();
            link.waitForFinished(kPatienceMs);
        }
        exitCode = link.exitCode();
        output = QString::fromUtf8(link.readAll());
    }

    std::string inboundDocuments() const {
        return QDir(inbound)
            .entryList({QStringLiteral("*.s2c")}, QDir::Files, QDir::Name)
            .join(u' ')
            .toStdString();
    }
    std::string answers() const {
        return QDir(outbound)
            .entryList({QStringLiteral("*.c2s")}, QDir::Files, QDir::Name)
            .join(u' ')
            .toStdString();
    }

    TempFolder root;
    QString data;
    QString outside;
    QString inbound;
    QString outbound;
    bool ended = false;
    int exitCode = -1;
    QString output;
};

TEST_P(DataFolderEntry, LeadsTheLinkNowhereElse) {
    const PlantedCase& c = GetParam();
    plant(c);
    if (HasFatalFailure()) {
        return;
    }
    const QString at = data + u'/' + c.entry();
    const mode_t planted = kindOf(at);
    const std::map<std::string, std::string> before = lookAtAll(outside);

    runOnce();

    ASSERT_TRUE(ended) << "the run did not end within " << kPatienceMs << " ms:\n" << output.toStdString();
    const std::map<std::string, std::string> after = lookAtAll(outside);
    EXPECT_TRUE(after == before) << "outside the data folder, before:" << describe(before)
                                 << "\nafter:" << describe(after) << "\nthe run said:\n"
                                 << output.toStdString();
    switch (c.afterwards) {
        case Afterwards::LeftAlone:
            EXPECT_EQ(kindOf(at), planted) << "what was planted is left as it is";
            break;
        case Afterwards::ReplacedByOwn:
            EXPECT_EQ(kindOf(at), static_cast<mode_t>(S_IFREG)) << "a file of the link's own in its place";
            break;
    }
    if (*c.said != '\0') {
        EXPECT_TRUE(output.contains(QString::fromUtf8(c.said)))
            << "not said: " << c.said << "\nthe run said:\n"
            << output.toStdString();
    }
    switch (c.documents) {
        case Documents::Stay:
            EXPECT_EQ(inboundDocuments(), "4711.s2c 4712.s2c fout.s2c onbekend.s2c") << output.toStdString();
            EXPECT_EQ(answers(), "") << output.toStdString();
            break;
        case Documents::Answered:
            EXPECT_EQ(exitCode, 0) << output.toStdString();
            EXPECT_EQ(inboundDocuments(), "") << output.toStdString();
            // the unknown kind is taken without an answer
            EXPECT_EQ(answers(), "4711.c2s 4712.c2s fout.c2s") << output.toStdString();
            break;
        case Documents::RefusedWithoutDatabase:
            EXPECT_EQ(inboundDocuments(), "") << output.toStdString();
            ASSERT_EQ(answers(), "4711.c2s 4712.c2s fout.c2s") << output.toStdString();
            for (const char* answer : {"4711.c2s", "4712.c2s", "fout.c2s"}) {
                EXPECT_TRUE(
                    test::readAll(outbound + u'/' + QString::fromLatin1(answer)).contains("<kind>WOB</kind>"))
                    << answer;
            }
            EXPECT_EQ(
                QDir(inbound + QStringLiteral("/Backups")).entryList(QDir::Files, QDir::Name).join(u' '),
                QStringLiteral("4711.s2c 4712.s2c fout.s2c onbekend.s2c"));
            break;
    }
}

constexpr const char* kLinkNotFollowed = "Het bestand is een symbolische koppeling en wordt niet gevolgd";
constexpr const char* kFolderLinkNotFollowed = "De map is een symbolische koppeling en wordt niet gevolgd";
constexpr const char* kNoPlainFile = "Het is geen gewoon bestand";

INSTANTIATE_TEST_SUITE_P(
    Names, DataFolderEntry,
    ::testing::Values(PlantedCase{"JournalLinkedOutside", journalName, Planted::LinkToFile, "vertrouwelijk\n",
                                  Documents::Stay, Afterwards::LeftAlone, kLinkNotFollowed},
                      PlantedCase{"JournalAsPipe", journalName, Planted::Pipe, QByteArray(), Documents::Stay,
                                  Afterwards::LeftAlone, kNoPlainFile},
                      PlantedCase{"DayLogLinkedOutside", dayLogName, Planted::LinkToFile, "vertrouwelijk\n",
                                  Documents::Answered, Afterwards::LeftAlone, kLinkNotFollowed},
                      PlantedCase{"DayLogAsPipe", dayLogName, Planted::Pipe, QByteArray(),
                                  Documents::Answered, Afterwards::LeftAlone, kNoPlainFile},
                      PlantedCase{"LogFolderLinkedOutside", logFolderName, Planted::LinkToFolder,
                                  "een oud logboek\n", Documents::Answered, Afterwards::LeftAlone,
                                  kFolderLinkNotFollowed},
                      // written by a rename into place: the link is replaced, never written through
                      PlantedCase{"StatusFileLinkedOutside", statusName, Planted::LinkToFile, "{}\n",
                                  Documents::Answered, Afterwards::ReplacedByOwn, ""},
                      // a settings file that the link would use were it followed: refused, the run has only
                      // its defaults (no database to save into), and writes them in its place at the end
                      PlantedCase{"SettingsFileLinkedOutside", settingsName, Planted::LinkToFile, kSettings,
                                  Documents::RefusedWithoutDatabase, Afterwards::ReplacedByOwn,
                                  kLinkNotFollowed},
                      PlantedCase{"SettingsFileAsPipe", settingsName, Planted::Pipe, QByteArray(),
                                  Documents::RefusedWithoutDatabase, Afterwards::ReplacedByOwn, kNoPlainFile},
                      PlantedCase{"LockFileLinkedOutside", lockName, Planted::LinkToFile, "12345\n",
                                  Documents::Stay, Afterwards::LeftAlone, kLinkNotFollowed},
                      // an empty file is a new database to SQLite: it would be filled
                      PlantedCase{"DatabaseLinkedOutside", databaseName, Planted::LinkToFile, QByteArray(),
                                  Documents::RefusedWithoutDatabase, Afterwards::LeftAlone,
                                  "is een symbolische koppeling en wordt niet gevolgd"}),
    test::ParamName());

}  // namespace
}  // namespace vk
