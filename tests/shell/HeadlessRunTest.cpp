/*
 * Runs the built client as a separate process over temporary program folders and checks what it
 * leaves: exit codes, output lines, exchange folders, the settings file, the lock file and the
 * embedded database. Tests that need a link that keeps running start it with QProcess, wait with
 * waitUntilReady until it is ready on its folder, then end it with SIGTERM or kill it; one-shot
 * runs go through runClient, which returns the exit code and both output streams. The last tests
 * use prepareExchangeFolders, MemorySettings and PollingTimer directly in this process, with no
 * client started.
 */
#include "platform/WindowPorts.h"
#include "process/CommandLine.h"
#include "process/ExchangeFolders.h"
#include "process/PollingTimer.h"
#include "settings/Settings.h"
#include "shell/ClientProcess.h"
#include "support/ExchangeFolders.h"
#include "support/Ports.h"
#include "support/TempFolder.h"

#include <QDate>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace vk {
namespace {

using test::exists;

using test::ProcessResult;
using test::runClient;
using test::waitUntilReady;

// Two runs on one fresh folder: the first, with nothing to handle, only creates the exchange
// folders and prints nothing; the second handles two documents and prints one line for each.
TEST(HeadlessRun, OneCycleOverAProgramFolderOfItsOwn) {
    test::TempFolder dir;
    // a first run creates the exchange folders
    ProcessResult r = runClient(
        {QStringLiteral("--headless"), QStringLiteral("--once"), QStringLiteral("--folder"), dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const char* folder : {"W2W", "W2W/S2C", "W2W/S2C/Backups", "W2W/C2S", "W2W/C2S/Backups"}) {
        EXPECT_TRUE(QFileInfo(dir.file(QString::fromLatin1(folder))).isDir()) << folder;
    }
    EXPECT_TRUE(r.out.isEmpty());

    dir.write(QStringLiteral("W2W/S2C/a.s2c"), "<kind>DEL</kind><id>1</id>");
    dir.write(QStringLiteral("W2W/S2C/b.s2c"), "<kind>ADD</kind><id>2</id>");
    // The second run leaves out --headless and uses the --folder=value form; with --once it must
    // still end with code 0.
    r = runClient({QStringLiteral("--once"), QStringLiteral("--folder=") + dir.path()});
    EXPECT_EQ(r.exitCode, 0);
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    // Exactly two lines, one per document: the DEL document is logged under its full absolute
    // path, and the ADD document gives the " - W2W XML: " line.
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral(" Verbinding W2W DEL XML: ") + QDir(dir.path()).absolutePath() +
                               QStringLiteral("/W2W/S2C/a.s2c")));
    EXPECT_TRUE(r.out.contains(QStringLiteral(" - W2W XML: ")));
    EXPECT_TRUE(exists(dir.file(QStringLiteral("W2W/S2C/Backups/a.s2c"))));
    // With no database set in this folder, the ADD document is still answered, with WOB.
    EXPECT_TRUE(test::readAll(dir.file(QStringLiteral("W2W/C2S/b.c2s"))).contains("<kind>WOB</kind>"));
    // the run's lines outlive it, in the file of the day
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // The day log, named after today's date, must equal standard output byte for byte, so every
    // printed line is also kept in the log and nothing else is.
    EXPECT_EQ(QString::fromUtf8(test::readAll(dir.file(QStringLiteral("Logboek/%1.log").arg(today)))), r.out);
}

TEST(HeadlessRun, StopsInOrderOnSigterm) {
    test::TempFolder dir;
    QProcess p;
    p.start(QStringLiteral(VK_CLIENT_PATH),
            {QStringLiteral("--headless"), QStringLiteral("--folder"), dir.path()});
    // SIGTERM is sent only once the link is ready on its folder, so the test exercises the orderly
    // stop of a running link rather than one still starting.
    ASSERT_TRUE(waitUntilReady(p, dir.path()));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

// The whole link as a process on a real folder with its embedded database.
TEST(HeadlessRun, NewOrdersAndAmendmentsReachTheDatabase) {
    test::TempFolder dir;
    // The database setting names planning.db without a path; the query below expects it in the
    // program folder itself.
    dir.write(QStringLiteral("VeloraKarvex.xml"),
              "<Configuration><Hoofdscherm><xLoginServer_Text>sqlite:planning.db</xLoginServer_Text>"
              "<Gebruiker_Text>7</Gebruiker_Text></Hoofdscherm></Configuration>");
    test::makeExchangeFolders(dir);
    // Costs are given in cents: 1250 must come out of the database as 12.50.
    dir.write(QStringLiteral("W2W/S2C/4711.s2c"),
              "<w2w><s2c><kind>ADD</kind><id>4711</id><ssec>201101071146</ssec><passenger>Mevr. de "
              "Vries</passenger>"
              "<costs>1250</costs></s2c></w2w>");
    ProcessResult r = runClient({QStringLiteral("--once"), QStringLiteral("--folder"), dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Verbinding W2W ADD XML:"))) << r.out.toStdString();
    EXPECT_TRUE(test::readAll(dir.file(QStringLiteral("W2W/C2S/4711.c2s"))).contains("<kind>BOB</kind>"));

    // A second run brings an UPD for the same id 4711 with canceled set; it must amend the
    // existing row (one row, status S, the cancellation remark) rather than add a new one.
    dir.write(QStringLiteral("W2W/S2C/4711-annulering.s2c"),
              "<w2w><s2c><kind>UPD</kind><id>4711</id><canceled>1</canceled></s2c></w2w>");
    r = runClient({QStringLiteral("--once"), QStringLiteral("--folder"), dir.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(
        test::readAll(dir.file(QStringLiteral("W2W/C2S/4711-annulering.c2s"))).contains("<kind>BOB</kind>"));

    {
        // A named connection keeps this check apart from any default connection; removeDatabase
        // waits until the block has closed because db and q must be destroyed before the
        // connection is removed.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("headless-check"));
        db.setDatabaseName(dir.file(QStringLiteral("planning.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec(QStringLiteral("SELECT pla_extern, pla_opmerking, pla_status, pla_bedrag FROM planning")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 4711);
        EXPECT_EQ(q.value(1).toString(), QStringLiteral("(VERWIJDERD DOOR OPDRACHTGEVER)"));
        EXPECT_EQ(q.value(2).toString(), QStringLiteral("S"));
        EXPECT_EQ(q.value(3).toString(), QStringLiteral("12.50"));
        EXPECT_FALSE(q.next());
        ASSERT_TRUE(
            q.exec(QStringLiteral("SELECT tra_gebruiker, tra_code FROM TRANSACTIES ORDER BY tra_id")));
        QStringList codes;
        while (q.next()) {
            codes << q.value(0).toString() + u':' + q.value(1).toString();
        }
        // Two transactions in id order, both for user 7 from Gebruiker_Text: code 91 first, then
        // 93.
        EXPECT_EQ(codes, (QStringList{QStringLiteral("7:91"), QStringLiteral("7:93")}));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("headless-check"));
}

// Without a display the window cannot open: one clear line that points to --headless, exit code 2,
// and no abort of the toolkit.
TEST(WindowRun, WithoutADisplayTheProgramSaysSoAndEnds) {
    test::TempFolder dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing all three variables leaves the toolkit no display and no chosen platform, so a
    // start without --headless cannot open its window.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VK_CLIENT_PATH), {QStringLiteral("--folder"), dir.path()});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("Geen beeldscherm gevonden"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("--headless")));
    // Exactly one newline on standard error: a single line, with no toolkit messages around it.
    EXPECT_EQ(err.count(u'\n'), 1);
    // A start that fails this early writes no settings file.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("VeloraKarvex.xml"))));
}

// The window as a process on the offscreen platform: it starts in the program folder given,
// prepares the exchange folders, and ends in order on SIGTERM with its settings written.
TEST(WindowRun, StartsInItsProgramFolderAndEndsInOrderOnSigterm) {
    test::TempFolder dir;
    QProcess p;
    // The offscreen platform lets the window run with no display.
    p.setProcessEnvironment(test::offscreenEnvironment());
    p.start(QStringLiteral(VK_CLIENT_PATH), {QStringLiteral("--folder"), dir.path()});
    ASSERT_TRUE(waitUntilReady(p, dir.path()));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("W2W/C2S/Backups"))).isDir());
    const QByteArray stored = test::readAll(dir.file(QStringLiteral("VeloraKarvex.xml")));
    // The settings written at the end hold the default interval of 10 and the inbound folder that
    // was prepared under this program folder.
    EXPECT_TRUE(stored.contains("<Interval_Text>10</Interval_Text>")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("W2W/S2C</w2wInkomende_Text>"));
}

// Two links on one folder would take the same documents: the second start ends at once with one
// line naming the folder and the holder's process, and writes nothing. A holder that died leaves
// no lock that counts.
TEST(ProgramFolderLock, OneLinkPerProgramFolder) {
    test::TempFolder dir;
    QProcess first;
    first.start(QStringLiteral(VK_CLIENT_PATH),
                {QStringLiteral("--headless"), QStringLiteral("--folder"), dir.path()});
    ASSERT_TRUE(waitUntilReady(first, dir.path()));

    const ProcessResult second =
        runClient({QStringLiteral("--once"), QStringLiteral("--folder"), dir.path()});
    // Exit code 3 is the refusal of a second link on a folder that is already held.
    EXPECT_EQ(second.exitCode, 3);
    // The message names the holder's process id, taken from the first QProcess.
    EXPECT_TRUE(second.err.contains(
        QStringLiteral("is al in gebruik door een andere koppeling (proces %1 op ").arg(first.processId())))
        << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QDir(dir.path()).absolutePath()));
    EXPECT_EQ(second.err.count(u'\n'), 1);
    // The refused start writes no settings file into the folder it does not hold.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("VeloraKarvex.xml"))));

    // SIGKILL gives the link no chance to remove its lock file; the check that follows makes sure
    // it stayed behind.
    first.kill();  // no orderly end: the lock file stays behind
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral(".VeloraKarvex.lock"))));
    // The third run takes the folder over despite the file left behind, writes its settings and
    // removes the lock file when it ends.
    const ProcessResult third = runClient({QStringLiteral("--once"), QStringLiteral("--folder"), dir.path()});
    EXPECT_EQ(third.exitCode, 0) << third.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("VeloraKarvex.xml"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral(".VeloraKarvex.lock")))) << "released at the end";
}

// What a killed link may leave as its lock file holds nothing: the system's lock ended with the
// process. Each start takes the folder over, and ends with its lock file gone.
TEST(ProgramFolderLock, ALockFileThatAKilledLinkLeftHoldsNothing) {
    // Each leftover is written as the lock file's content before a run. The garbage bytes get an
    // explicit length so the embedded zero byte does not cut the array short. The live process is
    // this test itself, with a matching program name and this host, so the file alone cannot
    // decide.
    const std::pair<const char*, QByteArray> leftovers[] = {
        {"empty", QByteArray()},
        {"cut short", "4"},
        {"a dead process", "999999999\nVeloraKarvexClient\nelders\n"},
        // a live process that is no link (this test): the system's lock decides, not the file
        {"a live process", QByteArray::number(::getpid()) + "\nVeloraKarvexClient\n" +
                               QSysInfo::machineHostName().toUtf8() + "\n"},
        {"garbage", QByteArray("\xFF\x00\x01 geen slot", 14)},
    };
    // SCOPED_TRACE labels every failure with the leftover's name, and each case gets a fresh
    // folder so no lock file carries over.
    for (const auto& [name, bytes] : leftovers) {
        SCOPED_TRACE(name);
        test::TempFolder dir;
        dir.write(ProgramFolderLock::kFileName.toString(), bytes);
        const ProcessResult run =
            runClient({QStringLiteral("--once"), QStringLiteral("--folder"), dir.path()});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("VeloraKarvex.xml"))));
        EXPECT_FALSE(QFileInfo::exists(dir.file(ProgramFolderLock::kFileName.toString())));
    }
}

// The lock file is the owner's alone while a link holds it: an account that could read it could
// hold a lock on it and keep every link off the folder. One that an earlier version left readable
// by all is made so as well.
TEST(ProgramFolderLock, TheLockFileIsTheOwnersAlone) {
    // Once with no lock file, and once with an old one set to 0644; both must end up 0600 while
    // the link holds the folder.
    for (const bool leftReadable : {false, true}) {
        SCOPED_TRACE(leftReadable ? "left readable by all" : "new");
        test::TempFolder dir;
        const QByteArray lockFile = QFile::encodeName(dir.file(ProgramFolderLock::kFileName.toString()));
        if (leftReadable) {
            dir.write(ProgramFolderLock::kFileName.toString(), "999999999\nVeloraKarvexClient\nelders\n");
            ASSERT_EQ(::chmod(lockFile.constData(), 0644), 0);
        }
        QProcess link;
        link.start(QStringLiteral(VK_CLIENT_PATH),
                   {QStringLiteral("--headless"), QStringLiteral("--folder"), dir.path()});
        // held once the file names this process
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QFile file(QFile::decodeName(lockFile));
                return file.open(QIODevice::ReadOnly) &&
                       file.readLine().trimmed().toLongLong() == link.processId();
            },
            30000));
        struct stat st {};
        ASSERT_EQ(::stat(lockFile.constData(), &st), 0);
        // Masking with 07777 also catches set-id and sticky bits, not only the read and write
        // bits.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The link is ended and awaited before the folder goes, so no running process keeps files
        // in it.
        link.terminate();
        ASSERT_TRUE(link.waitForFinished(10000));
    }
}

// A lock file that cannot be opened (a folder stands in its place) is not a link that runs: the
// start says why, in one line, with its own exit code.
TEST(ProgramFolderLock, ALockFileThatCannotBeOpenedEndsTheStartWithCode4) {
    test::TempFolder dir;
    // A folder under the lock file's name makes the lock impossible to open.
    ASSERT_TRUE(QDir(dir.path()).mkdir(ProgramFolderLock::kFileName.toString()));
    const ProcessResult run = runClient({QStringLiteral("--once"), QStringLiteral("--folder"), dir.path()});
    EXPECT_EQ(run.exitCode, 4);
    // The whole of standard error is compared: one line giving the absolute lock path and the
    // cause "(is een map)".
    EXPECT_EQ(
        run.err,
        QStringLiteral("Het slot %1/%2 van de programmamap kan niet geopend worden (is een map); geen "
                       "koppeling gebruikt het, maar deze koppeling kan het niet overnemen en start niet.\n")
            .arg(QDir(dir.path()).absolutePath(), ProgramFolderLock::kFileName.toString()));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("VeloraKarvex.xml"))));
}

// A program folder that the link's account may not write (the tests run as root, whom no folder
// refuses, so the link runs here as "nobody", from a copy that account can reach). A lock file that
// a killed link left there is taken over: the run starts, and says that it cannot keep its
// settings. A lock file that the account may not even open ends the start with exit code 4.
TEST(ProgramFolderLock, AStaleLockInAReadOnlyFolderIsTakenOver) {
    test::TempFolder dir;
    // 0755 on the temporary folder lets the unprivileged account reach the copied client and the
    // program folder inside it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString client = dir.file(QStringLiteral("VeloraKarvexClient"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VK_CLIENT_PATH), client));
    ASSERT_EQ(::chmod(QFile::encodeName(client).constData(), 0755), 0);
    const QString folder = dir.mkdir(QStringLiteral("programma"));
    const QString lock =
        dir.write(QStringLiteral("programma/.VeloraKarvex.lock"), "999999999\nVeloraKarvexClient\nelders\n");
    // 0555 makes the program folder unwritable for the unprivileged account, while the lock file
    // in it is still readable.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const auto runAsNobody = [&] {
        QProcess p;
        // that account may not reach the sanitizer build's suppressions; leaks are not the point here
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Leak detection is turned off and LSAN_OPTIONS removed, since the account may not reach
        // the suppressions the sanitizer build names.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.remove(QStringLiteral("LSAN_OPTIONS"));
        p.setProcessEnvironment(env);
        // setpriv switches real and effective user and group to 65534 and clears supplementary
        // groups before it runs the copied client.
        p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                            QStringLiteral("--clear-groups"), client,
                                            QStringLiteral("--once"), QStringLiteral("--folder"), folder});
        // EXPECT rather than ASSERT because this lambda returns a value, and gtest's ASSERT macros
        // only work in functions returning void.
        EXPECT_TRUE(p.waitForFinished(60000));
        return ProcessResult{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                             QString::fromUtf8(p.readAllStandardError())};
    };

    const ProcessResult run = runAsNobody();
    // The stale lock is taken over without the "in use" refusal; the settings cannot be saved in
    // the read-only folder, and the run says so.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("in gebruik"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("Instellingen niet bewaard"))) << run.err.toStdString();

    // Once the root-owned lock file is 0600, the unprivileged account cannot open it at all, and
    // the start ends with code 4 and "(geen toegang)".
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0600), 0);
    const ProcessResult refused = runAsNobody();
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_EQ(refused.err,
              QStringLiteral("Het slot %1/.VeloraKarvex.lock van de programmamap kan niet geopend worden "
                             "(geen toegang); geen koppeling gebruikt het, maar deze koppeling kan "
                             "het niet overnemen en start niet.\n")
                  .arg(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);  // for the clean-up
}

// The settings file that a run leaves, as a process leaves it on disk: after --once and after SIGTERM.
TEST(HeadlessRun, TheSettingsFileAfterARunIsWholeAndInOrder) {
    test::TempFolder dir;
    // A settings file with only Debiteur_Text set; the run must keep that value and fill in every
    // other key.
    dir.write(QStringLiteral("VeloraKarvex.xml"),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Configuration><Hoofdscherm>"
              "<Debiteur_Text>1024</Debiteur_Text></Hoofdscherm></Configuration>");
    const QString base = QDir(dir.path()).absolutePath();
    // The expected file has CRLF line ends, two-space indentation, every key in a fixed order with
    // its default, and the exchange folders as absolute paths under the program folder.
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n"
        "    <Debiteur_Text>1024</Debiteur_Text>\r\n    <FormVersion>0</FormVersion>\r\n"
        "    <xLoginDatabase_Text/>\r\n    <xLoginServer_Text/>\r\n    <xLoginSQL_Text/>\r\n"
        "    <xPaswoordSQL_Text/>\r\n    <w2wInkomende_Text>" +
        base.toUtf8() + "/W2W/S2C</w2wInkomende_Text>\r\n    <w2wUitgaande_Text>" + base.toUtf8() +
        "/W2W/C2S</w2wUitgaande_Text>\r\n    <Automatisch_Checked>FALSE</Automatisch_Checked>\r\n"
        "    <Backups_Checked>TRUE</Backups_Checked>\r\n    <Bedrijf_Text>0</Bedrijf_Text>\r\n"
        "    <SV_Text>Z</SV_Text>\r\n    <Interval_Text>10</Interval_Text>\r\n"
        "    <kor_oprek_Checked>TRUE</kor_oprek_Checked>\r\n    <costs2_Checked>FALSE</costs2_Checked>\r\n"
        "    <Gebruiker_Text>0</Gebruiker_Text>\r\n    <Tariefcode_Text>0</Tariefcode_Text>\r\n"
        "    <costs_Checked>FALSE</costs_Checked>\r\n    <Scoot_Checked>FALSE</Scoot_Checked>\r\n"
        "  </Hoofdscherm>\r\n</Configuration>\r\n";
    const ProcessResult once = runClient({QStringLiteral("--once"), QStringLiteral("--folder"), dir.path()});
    ASSERT_EQ(once.exitCode, 0) << once.err.toStdString();
    const QByteArray afterOnce = test::readAll(dir.file(QStringLiteral("VeloraKarvex.xml")));
    EXPECT_EQ(afterOnce, expected) << afterOnce.toStdString();

    QProcess polling;
    polling.start(QStringLiteral(VK_CLIENT_PATH),
                  {QStringLiteral("--headless"), QStringLiteral("--folder"), dir.path()});
    // A polling run that ends on SIGTERM must rewrite the file to the very same bytes as after
    // --once.
    ASSERT_TRUE(waitUntilReady(polling, dir.path()));
    polling.terminate();
    ASSERT_TRUE(polling.waitForFinished(10000));
    EXPECT_EQ(polling.exitCode(), 0);
    EXPECT_EQ(test::readAll(dir.file(QStringLiteral("VeloraKarvex.xml"))), afterOnce)
        << "the same file again";
}

// One command-line case: the arguments given to runClient, the exit code expected, and a text that
// must appear in the run's output.
struct OptionCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* inOutput;
};

class CommandLineOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CommandLineOptions, AnswerAsUsual) {
    const auto& c = GetParam();
    const ProcessResult r = runClient(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Output and error are joined, so the text may appear on either stream.
    EXPECT_TRUE((r.out + r.err).contains(QString::fromUtf8(c.inOutput))) << (r.out + r.err).toStdString();
}

// Makes gtest print a case by its name instead of dumping its raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

// The name generator turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineOptions,
    ::testing::Values(OptionCase{"help", {QStringLiteral("--help")}, 0, "--headless"},
                      OptionCase{
                          "version", {QStringLiteral("--version")}, 0, "Vindo Velora Karvex koppeling"},
                      OptionCase{"unknown", {QStringLiteral("--fast")}, 2, "Onbekende optie: --fast"},
                      OptionCase{"folder_without_value",
                                 {QStringLiteral("--headless"), QStringLiteral("--folder")},
                                 2,
                                 "--folder verwacht een map"}),
    [](const auto& p) { return std::string(p.param.name); });

// A stored inbound folder is kept even though it does not exist; only the empty outbound setting
// is filled.
TEST(ExchangeFolders, AStoredFolderIsNeverReplacedAnEmptyOneIsFilled) {
    test::TempFolder dir;
    MemorySettings settings;
    settings.setText(Setting::w2wInkomende, QStringLiteral("/nowhere/S2C"));
    // The trailing slash on the program folder is why the filled path is programFolder plus
    // "W2W/C2S" with no slash between them.
    const QString programFolder = dir.path() + u'/';
    prepareExchangeFolders(programFolder, settings);
    EXPECT_EQ(settings.text(Setting::w2wInkomende), QStringLiteral("/nowhere/S2C"));
    EXPECT_EQ(settings.text(Setting::w2wUitgaande), programFolder + QStringLiteral("W2W/C2S"));
}

class PollingTimerTest : public ::testing::Test {
protected:
    MemorySettings settings;
    test::RecordingLog log;
    int cycles = 0;
    // The timer is declared after settings, log and cycles, so those exist before it is
    // constructed with them; each cycle only raises the counter.
    PollingTimer timer{settings, log, [this] { ++cycles; }};
};

TEST_F(PollingTimerTest, IsArmedWithTheIntervalAndZeroMeansNoTicks) {
    timer.arm();
    // With no interval set, the default of 10 seconds gives 10000 ms.
    EXPECT_EQ(timer.intervalMs(), 10000);
    EXPECT_TRUE(timer.isTicking());
    // Zero, a non-number and a negative interval all leave the timer armed but not ticking.
    for (const char* text : {"0", "abc", "-5"}) {
        settings.setText(Setting::Interval, QString::fromLatin1(text));
        timer.arm();
        EXPECT_TRUE(timer.isArmed());
        EXPECT_FALSE(timer.isTicking()) << text;
    }
}

TEST_F(PollingTimerTest, ATickRunsACycleOnlyWhileAutomatischIsTicked) {
    settings.setText(Setting::Interval, QStringLiteral("5"));
    timer.arm();
    // Without Automatisch ticked, a tick runs no cycle.
    timer.W2WTimerTimer();
    EXPECT_EQ(cycles, 0);
    settings.setChecked(Setting::Automatisch, true);
    timer.W2WTimerTimer();
    EXPECT_EQ(cycles, 1);
    // Once a cycle runs, an interval of "5" reads as 5000 ms.
    EXPECT_EQ(timer.intervalMs(), 5000);
    settings.setText(Setting::Interval, QStringLiteral("0"));
    // After the interval is set to "0", a tick still runs the cycle, and intervalMs reports the
    // 10000 ms default again.
    timer.W2WTimerTimer();
    EXPECT_EQ(timer.intervalMs(), 10000);
    EXPECT_EQ(cycles, 2);
}

TEST_F(PollingTimerTest, RealTicksArriveAtTheInterval) {
    settings.setText(Setting::Interval, QStringLiteral("1"));
    settings.setChecked(Setting::Automatisch, true);
    timer.arm();
    // With a 1-second interval, two real cycles must come within 5 seconds; qWaitFor keeps the
    // event loop running so the timer can fire.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cycles >= 2; }, 5000));
}

TEST_F(PollingTimerTest, AnErrorOfTheTickIsAppendedAndTheLinesStay) {
    log.appendLine(QStringLiteral("earlier"));
    // The callback throws an Error on every tick.
    PollingTimer failing(settings, log, [] { throw Error(QStringLiteral("Not enough timers available")); });
    settings.setChecked(Setting::Automatisch, true);
    failing.W2WTimerTimer();
    // The error's message is appended after the earlier line without removing it, and the
    // exception does not leave W2WTimerTimer.
    EXPECT_EQ(log.lines,
              (QStringList{QStringLiteral("earlier"), QStringLiteral("Not enough timers available")}));
}

}  // namespace
}  // namespace vk
