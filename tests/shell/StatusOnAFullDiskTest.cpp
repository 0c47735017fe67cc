// --status of a link whose data folder lies on a full disk: the status file there cannot be
// replaced and goes on saying what it said before the disk filled, but the running link answers
// --status itself, with its state as it is now.

#include "monitor/StatusCommand.h"
#include "shell/ClientProcess.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(StatusOnAFullDisk, TheRunningLinkSaysItWaitsWhileItsFileCannotBeReplaced) {
    test::TempFolder root;
    const QString program = root.mkdir(QStringLiteral("programma"));
    // The program folder is put on a small disk of its own, so that filling it later makes writes
    // inside that folder fail while the other folders under root stay writable.
    test::SmallDisk disk(program, 128);
    ASSERT_TRUE(disk.mounted());
    const QString inbound = root.mkdir(QStringLiteral("W2W/S2C"));
    const QString outbound = root.mkdir(QStringLiteral("W2W/C2S"));
    // The Logboek entry in the program folder links to a folder under root, which lies outside the
    // small disk.
    ASSERT_TRUE(QFile::link(root.mkdir(QStringLiteral("logboek")), program + QStringLiteral("/Logboek")));
    {
        QFile settings(program + QStringLiteral("/VeloraKarvex.xml"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // The database, inbound and outbound folders are all named under root, off the small disk,
        // so the full disk affects only what the link writes in the program folder itself.
        settings.write(
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Configuration><Hoofdscherm>"
            "<xLoginServer_Text>sqlite:" +
            QFile::encodeName(root.file(QStringLiteral("planning.db"))) +
            "</xLoginServer_Text><w2wInkomende_Text>" + QFile::encodeName(inbound) +
            "</w2wInkomende_Text><w2wUitgaande_Text>" + QFile::encodeName(outbound) +
            "</w2wUitgaande_Text><Gebruiker_Text>7</Gebruiker_Text><Interval_Text>1</Interval_Text>"
            "<Automatisch_Checked>TRUE</Automatisch_Checked></Hoofdscherm></Configuration>");
    }
    QProcess link;
    link.start(QStringLiteral(VK_CLIENT_PATH),
               {QStringLiteral("--headless"), QStringLiteral("--folder"), program});
    ASSERT_TRUE(test::waitUntilReady(link, program));

    const QStringList status{QStringLiteral("--status"), QStringLiteral("--folder"), program};
    test::ProcessResult r;
    // Runs --status again every 200 ms until its exit code and its output both match, giving up
    // after 20 s; r keeps the last run, so the checks after a call read that output, and a timeout
    // reports that last exit code and text.
    const auto reportSays = [&](int exitCode, const QString& line) {
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            r = test::runClient(status);
            if (r.exitCode == exitCode && r.out.contains(line)) {
                return true;
            }
            QThread::msleep(200);
        }
        ADD_FAILURE() << "exit code " << r.exitCode << ":\n" << r.out.toStdString();
        return false;
    };
    ASSERT_TRUE(reportSays(StatusCommand::kInOrder, QStringLiteral("Toestand: in orde")));
    // Shows that the report came from the running link, not from the status file.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Status: gevraagd aan de koppeling"))) << r.out.toStdString();

    // The disk is filled before the order arrives; the link is then expected to report that it
    // waits (kNeedsAttention) and to write no answer for it.
    disk.fill();
    QFile order(inbound + QStringLiteral("/4711.s2c"));
    ASSERT_TRUE(order.open(QIODevice::WriteOnly));
    order.write("<w2w><s2c><kind>ADD</kind><id>4711</id><ssec>201101071146</ssec></s2c></w2w>");
    order.close();
    EXPECT_TRUE(reportSays(StatusCommand::kNeedsAttention, QStringLiteral("Toestand: wacht")));
    // status.json cannot be replaced on the full disk, so it still holds the state from before the
    // disk filled, while --status said "wacht".
    const QByteArray file = test::readAll(program + QStringLiteral("/status.json"));
    EXPECT_TRUE(file.contains("\"toestand\": \"in orde\""))
        << "the file could not say it: " << file.toStdString();
    EXPECT_FALSE(QFile::exists(outbound + QStringLiteral("/4711.c2s")));

    // With room again, the link returns to "in orde" on its own and answers the waiting order with
    // BOB.
    disk.empty();
    EXPECT_TRUE(reportSays(StatusCommand::kInOrder, QStringLiteral("Toestand: in orde")));
    EXPECT_TRUE(test::readAll(outbound + QStringLiteral("/4711.c2s")).contains("BOB"));
    link.terminate();
    ASSERT_TRUE(link.waitForFinished(10000));
}

}  // namespace
}  // namespace vk
