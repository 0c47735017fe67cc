/*
 * Checks the import cycle from the outside: each test drops files into the inbound exchange
 * folder, runs ImportEngine::CheckXMLfiles one or more times with scripted handlers and recording
 * ports, then checks the results. Those results are which handlers ran, which files stayed, were
 * backed up, moved to "Geweigerd" or answered in the outbound folder, and the exact log and error
 * lines. The fixture joins the exchange folders with recording settings, packet, log, errors and
 * pump ports, and a manual clock whose fixed time appears in every expected line. The pump is
 * called once per document, so its onPump hook lets a test change folders, settings or files in
 * the middle of a cycle. The handlers' onNewOrder and onAmendment hooks make a document throw or
 * log.
 */
#include "platform/Errors.h"
#include "settings/Settings.h"
#include "support/ExchangeFolders.h"
#include "support/ParamName.h"
#include "support/PartnerDocuments.h"
#include "support/Ports.h"
#include "support/TempFolder.h"
#include "w2w/ImportEngine.h"
#include "w2w/ScriptedHandlers.h"

#include <QDir>
#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

namespace vk::w2w {
namespace {

using vk::test::PrintTo;

using test::exists;
using test::readAll;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test::ScriptedHandlers;

// Short form so tests read document(kind, id); the bytes are exactly those test::partnerDocument
// gives, and tests compare backups and packet text against them.
QByteArray document(QByteArrayView kind, QByteArrayView id) {
    return test::partnerDocument(kind, id);
}

using test::linkAnswer;

// Base classes are built before members, so the folders and recording ports exist when engine is
// built; engine is declared after clock and handlers because members are built in declaration
// order and it takes both.
class ImportCycle : public ::testing::Test, protected test::ExchangeFixture, protected test::RecordingPorts {
protected:
    // Writes the bytes unchanged and returns the path so a call can be passed straight on; an open
    // failure is only a non-fatal expectation and the write is still tried.
    static QString writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString in(const QString& name) const { return inbound + u'/' + name; }
    QString out(const QString& name) const { return outbound + u'/' + name; }
    QString backup(const QString& name) const { return backups + u'/' + name; }
    // The line expected for a handled document: the fixed clock time, the kind as read from the
    // packet (it can be empty or odd, see DocumentKinds), then the full inbound path, for example
    // "... Verbinding W2W ADD XML: <inbound>/4711.s2c".
    QString handledLine(const QString& kind, const QString& name) const {
        return QStringLiteral("07-01-2011 11:46:42 Verbinding W2W %1 XML: %2/%3").arg(kind, inbound, name);
    }
    // Every error line, whether logged by the engine or by a handler, starts with this same fixed
    // time and prefix.
    static QString errorLine(const QString& message) {
        return QStringLiteral("07-01-2011 11:46:42 - W2W XML: ") + message;
    }
    // a refusal's line names the document it refuses
    QString refusalLine(const QString& message, const QString& name) const {
        return errorLine(message) +
               QStringLiteral("; het document \"%1/%2\" is geweigerd").arg(inbound, name);
    }
    // Sorted by name so list comparisons do not depend on directory order; hidden files are listed
    // too, so a dot-named leftover in the outbound folder would make the counts fail.
    QStringList outboundFiles() const {
        return QDir(outbound).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Every test expects true here, also for cycles that end in the general error handler, so a
    // false return is always a failure.
    void runCycle() { EXPECT_TRUE(engine.CheckXMLfiles()); }

    // Time moves only through advanceMs, which the lease test uses to cross the one-second wait.
    ManualClock clock{QDateTime(QDate(2011, 1, 7), QTime(11, 46, 42))};
    ScriptedHandlers handlers;
    ImportEngine engine{ImportPorts{settings, packet, log, errors, pump, clock}, handlers};
};

// The whole path of a good ADD: the handler sees the file, the inbound file is gone, the copy and
// packet text are the document with LF turned into CR LF, the answer is BOB, there is one handled
// line, one pump and no general error.
TEST_F(ImportCycle, ANewOrderIsLoadedBackedUpDeletedHandledAndLogged) {
    drop(QStringLiteral("4711.s2c"), document("ADD", "4711"));
    runCycle();

    EXPECT_THAT(handlers.newOrders, ElementsAre(QStringLiteral("4711.s2c")));
    EXPECT_THAT(handlers.amendments, IsEmpty());
    EXPECT_FALSE(exists(in(QStringLiteral("4711.s2c"))));
    // the copy is the packet text: CR LF line breaks, ANSI, no mark
    EXPECT_EQ(readAll(backup(QStringLiteral("4711.s2c"))),
              QByteArray(document("ADD", "4711")).replace("\n", "\r\n"));
    // The packet text is compared as Latin-1, the same bytes the copy holds.
    EXPECT_EQ(packet.text, QString::fromLatin1(QByteArray(document("ADD", "4711")).replace("\n", "\r\n")));
    EXPECT_EQ(readAll(out(QStringLiteral("4711.c2s"))), linkAnswer("BOB", "4711"));
    EXPECT_THAT(log.lines, ElementsAre(handledLine(QStringLiteral("ADD"), QStringLiteral("4711.s2c"))));
    EXPECT_EQ(pump.calls, 1);
    EXPECT_THAT(errors.messages, IsEmpty());
}

// Three cases: an existing empty inbound folder, a setting naming a folder that does not exist,
// and an empty setting. None of them logs, answers or pumps.
TEST_F(ImportCycle, AnEmptyOrMissingInboundFolderDoesNothing) {
    runCycle();
    settings.setText(Setting::w2wInkomende, root.file(QStringLiteral("nowhere")));
    runCycle();
    settings.setText(Setting::w2wInkomende, QString());
    runCycle();
    EXPECT_THAT(log.lines, IsEmpty());
    EXPECT_THAT(outboundFiles(), IsEmpty());
    EXPECT_EQ(pump.calls, 0);
}

// One kind element and what the cycle does with it: the kind as logged and how many new orders and
// amendments reach the handlers.
struct KindCase {
    const char* name;
    QByteArray kindElement;  // the whole element, or nothing
    QString loggedKind;
    int newOrders;
    int amendments;
};

class DocumentKinds : public ImportCycle, public ::testing::WithParamInterface<KindCase> {};

// The kind is compared as written, with no case folding or trimming, so "add" and " ADD" reach
// neither handler but are logged as found. Every case still deletes the file, keeps a copy and
// logs one line; only handled kinds are answered, so the outbound count equals newOrders plus
// amendments.
TEST_P(DocumentKinds, OnlyAddAndUpdAreHandledEveryKindIsLogged) {
    const auto& c = GetParam();
    drop(QStringLiteral("d.s2c"), "<w2w>" + c.kindElement + "<id>5</id></w2w>");
    runCycle();
    EXPECT_EQ(handlers.newOrders.size(), c.newOrders);
    EXPECT_EQ(handlers.amendments.size(), c.amendments);
    EXPECT_FALSE(exists(in(QStringLiteral("d.s2c"))));
    EXPECT_TRUE(exists(backup(QStringLiteral("d.s2c"))));
    EXPECT_EQ(outboundFiles().size(), c.newOrders + c.amendments);
    EXPECT_THAT(log.lines, ElementsAre(handledLine(c.loggedKind, QStringLiteral("d.s2c"))));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DocumentKinds,
    ::testing::Values(KindCase{"ADD", "<kind>ADD</kind>", QStringLiteral("ADD"), 1, 0},
                      KindCase{"UPD", "<kind>UPD</kind>", QStringLiteral("UPD"), 0, 1},
                      KindCase{"DEL", "<kind>DEL</kind>", QStringLiteral("DEL"), 0, 0},
                      KindCase{"lower_add", "<kind>add</kind>", QStringLiteral("add"), 0, 0},
                      KindCase{"spaced", "<kind> ADD</kind>", QStringLiteral(" ADD"), 0, 0},
                      KindCase{"absent", "", QString(), 0, 0}),
    test::ParamName());

// ".S2C" and ".S2c" match while ".xml" and ".s2cx" do not; the answer keeps the base name's
// letters as they were and gets ".c2s" in lower case, so ORDER.S2C is answered as ORDER.c2s.
TEST_F(ImportCycle, NamesMatchWithoutLetterCaseAndTheAnswerGetsALowerCaseExtension) {
    drop(QStringLiteral("ORDER.S2C"), document("ADD", "1"));
    drop(QStringLiteral("Mixed.S2c"), document("ADD", "2"));
    drop(QStringLiteral("other.xml"), document("ADD", "3"));
    drop(QStringLiteral("other.s2cx"), document("ADD", "4"));
    runCycle();
    EXPECT_EQ(outboundFiles(), (QStringList{QStringLiteral("Mixed.c2s"), QStringLiteral("ORDER.c2s")}));
    EXPECT_TRUE(exists(in(QStringLiteral("other.xml"))));
    EXPECT_TRUE(exists(in(QStringLiteral("other.s2cx"))));
    EXPECT_EQ(readAll(out(QStringLiteral("ORDER.c2s"))), linkAnswer("BOB", "1"));
}

TEST_F(ImportCycle, TheBackupFolderIsFoundWithoutRegardToLetterCase) {
    // Each pass makes the backup folder anew under another spelling and points backups at it, so
    // the copy must land in whichever folder is there.
    for (const QString& name : {QStringLiteral("backups"), QStringLiteral("BACKUPS")}) {
        QDir(backups).removeRecursively();
        backups = root.mkdir(QStringLiteral("W2W/S2C/") + name);
        drop(QStringLiteral("a.s2c"), document("DEL", "1"));
        runCycle();
        EXPECT_TRUE(exists(backup(QStringLiteral("a.s2c")))) << name.toStdString();
        EXPECT_FALSE(exists(in(QStringLiteral("a.s2c"))));
    }
}

// An inbound folder made anew without its "BACKUPS" folder gets one at the next cycle. Where it
// cannot be made, the files stay, unanswered, with one line each, until it can.
TEST_F(ImportCycle, AMissingBackupFolderIsMadeAtTheNextCycle) {
    // With no backup folder the engine makes one named "Backups", which is why the copy is read
    // from that path, and it logs that line before the handled line.
    QDir(backups).removeRecursively();
    drop(QStringLiteral("4711.s2c"), document("ADD", "4711"));
    runCycle();
    EXPECT_EQ(readAll(out(QStringLiteral("4711.c2s"))), linkAnswer("BOB", "4711"));
    EXPECT_EQ(readAll(in(QStringLiteral("Backups/4711.s2c"))), document("ADD", "4711").replace("\n", "\r\n"));
    EXPECT_THAT(
        log.lines,
        ElementsAre(
            errorLine(
                QStringLiteral("De map \"%1/Backups\" voor de kopieën ontbrak en is gemaakt").arg(inbound)),
            handledLine(QStringLiteral("ADD"), QStringLiteral("4711.s2c"))));
}

// A plain file at the backup path keeps the folder from being made; after three cycles there is
// still just one line, made of the file error text plus the note that the file stays.
TEST_F(ImportCycle, WhileNoBackupFolderCanBeMadeEveryFileStaysUnansweredWithOneLine) {
    QDir(backups).removeRecursively();
    writeFile(backups, "a file in the way");
    drop(QStringLiteral("4711.s2c"), document("ADD", "4711"));
    for (int cycle = 1; cycle <= 3; ++cycle) {
        runCycle();
    }
    EXPECT_TRUE(exists(in(QStringLiteral("4711.s2c"))));
    EXPECT_THAT(outboundFiles(), IsEmpty());
    EXPECT_THAT(handlers.newOrders, IsEmpty());
    EXPECT_THAT(
        log.lines,
        ElementsAre(errorLine(QStringLiteral("Cannot create file \"%1/Backups/4711.s2c\". is geen map; het "
                                             "bestand blijft staan en wordt verwerkt zodra dat kan")
                                  .arg(inbound))));

    // With the blocking file gone, the next cycle handles the document as usual.
    QFile::remove(backups);
    runCycle();
    EXPECT_FALSE(exists(in(QStringLiteral("4711.s2c"))));
    EXPECT_TRUE(exists(backup(QStringLiteral("4711.s2c"))));
    EXPECT_EQ(readAll(out(QStringLiteral("4711.c2s"))), linkAnswer("BOB", "4711"));
}

// The cycle never makes the exchange folders themselves: a missing one may be a share that is not
// mounted. Without the outbound folder no document is taken (none could be answered), with one line
// until it is back; without the inbound folder nothing happens and nothing is said.
TEST_F(ImportCycle, AMissingExchangeFolderIsNotMade) {
    // The missing outbound folder is reported once over three cycles and is still absent
    // afterwards, so the engine did not make it; the document waits untaken.
    QDir(outbound).removeRecursively();
    drop(QStringLiteral("a.s2c"), document("ADD", "1"));
    for (int cycle = 0; cycle < 3; ++cycle) {
        runCycle();
    }
    EXPECT_FALSE(QFileInfo::exists(outbound));
    EXPECT_TRUE(exists(in(QStringLiteral("a.s2c"))));
    EXPECT_THAT(handlers.newOrders, IsEmpty());
    EXPECT_THAT(log.lines,
                ElementsAre(errorLine(QStringLiteral("De map voor uitgaande bestanden \"%1\" is er niet; de "
                                                     "koppeling neemt geen documenten aan tot die er weer is")
                                          .arg(outbound))));
    // Once the folder is back, the waiting document is answered; the later loss of the inbound
    // folder adds no line, so the count stays at the outbound line plus the handled line.
    root.mkdir(QStringLiteral("W2W/C2S"));
    runCycle();
    EXPECT_EQ(readAll(out(QStringLiteral("a.c2s"))), linkAnswer("BOB", "1"));

    QDir(inbound).removeRecursively();
    runCycle();
    EXPECT_FALSE(QFileInfo::exists(inbound));
    EXPECT_EQ(log.lines.size(), 2);
}

// The handler throws after the file was deleted: the copy stays, the WOB echoes the id with its
// spaces kept, and the only line is the refusal naming the file, with no handled line.
TEST_F(ImportCycle, AFileRefusedAfterItsDeletionLeavesItsCopyAWobAndOneErrorLine) {
    handlers.onNewOrder = [](CurrentDocument&) {
        throw ConvertError(QStringLiteral("Invalid argument to date encode"));
    };
    drop(QStringLiteral("4711.s2c"), document("ADD", " 4711 "));
    runCycle();
    EXPECT_FALSE(exists(in(QStringLiteral("4711.s2c"))));
    EXPECT_TRUE(exists(backup(QStringLiteral("4711.s2c"))));
    EXPECT_EQ(readAll(out(QStringLiteral("4711.c2s"))), linkAnswer("WOB", " 4711 "));
    EXPECT_THAT(log.lines, ElementsAre(refusalLine(QStringLiteral("Invalid argument to date encode"),
                                                   QStringLiteral("4711.s2c"))));
}

// A handler that logs its own error without throwing counts as handled: its line comes first, then
// the handled line. This handler writes no answer, so the outbound folder stays empty.
TEST_F(ImportCycle, AHandlerThatCatchesItsOwnErrorIsFollowedByTheHandledLine) {
    handlers.onAmendment = [](CurrentDocument& e) { e.logError(QStringLiteral("schrijven mislukt")); };
    drop(QStringLiteral("9.s2c"), document("UPD", "9"));
    runCycle();
    EXPECT_THAT(log.lines, ElementsAre(errorLine(QStringLiteral("schrijven mislukt")),
                                       handledLine(QStringLiteral("UPD"), QStringLiteral("9.s2c"))));
    EXPECT_THAT(outboundFiles(), IsEmpty());
}

// A std::runtime_error and even a thrown int are refused with a WOB like a ConvertError; the
// runtime_error's text goes into the refusal line, and there is one line per file.
TEST_F(ImportCycle, AnErrorOfAnotherTypeIsRefusedLikeOurs) {
    handlers.onNewOrder = [](CurrentDocument&) { throw std::runtime_error("driver fault"); };
    handlers.onAmendment = [](CurrentDocument&) { throw 42; };
    drop(QStringLiteral("1.s2c"), document("ADD", "1"));
    drop(QStringLiteral("2.s2c"), document("UPD", "2"));
    runCycle();
    EXPECT_EQ(readAll(out(QStringLiteral("1.c2s"))), linkAnswer("WOB", "1"));
    EXPECT_EQ(readAll(out(QStringLiteral("2.c2s"))), linkAnswer("WOB", "2"));
    EXPECT_TRUE(log.lines.contains(refusalLine(QStringLiteral("driver fault"), QStringLiteral("1.s2c"))))
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.lines.size(), 2);
}

// Removing the outbound folder during the first document makes its WOB unwritable. That error goes
// to the errors port and replaces the log once, the cycle is no longer running, and the other file
// stays for the next cycle.
TEST_F(ImportCycle, AWobThatCannotBeWrittenEndsTheCycleThroughTheGeneralErrorHandler) {
    handlers.onNewOrder = [](CurrentDocument&) {
        throw ConvertError(QStringLiteral("Invalid argument to time encode"));
    };
    drop(QStringLiteral("a.s2c"), document("ADD", "1"));
    drop(QStringLiteral("b.s2c"), document("ADD", "2"));
    // the outbound folder goes while the first document is handled
    pump.onPump = [&] { QDir(outbound).removeRecursively(); };
    runCycle();
    // one file was taken up; its refusal failed and the rest of the folder waits
    EXPECT_EQ(handlers.newOrders.size(), 1);
    // The order in which files are taken is not assumed, so the untouched file is derived from the
    // one handled first.
    const QString first = handlers.newOrders.first();
    const QString second = first == u"a.s2c" ? QStringLiteral("b.s2c") : QStringLiteral("a.s2c");
    EXPECT_TRUE(exists(in(second)));
    EXPECT_EQ(log.replacements, 1);
    ASSERT_EQ(errors.messages.size(), 1);
    EXPECT_EQ(errors.messages.first(),
              QStringLiteral("Cannot create file \"%1/%2\". het bestand of de map bestaat niet")
                  .arg(outbound, QString(first).replace(QStringLiteral(".s2c"), QStringLiteral(".c2s"))));
    EXPECT_THAT(log.lines, ElementsAre(errors.messages.first()));
    EXPECT_FALSE(engine.cycleRunning());

    // the next cycle takes up the rest
    pump.onPump = nullptr;
    root.mkdir(QStringLiteral("W2W/C2S"));
    handlers.onNewOrder = nullptr;
    runCycle();
    EXPECT_EQ(readAll(out(QString(second).replace(QStringLiteral(".s2c"), QStringLiteral(".c2s")))),
              linkAnswer("BOB", second == u"a.s2c" ? "1" : "2"));
}

// The pump calls CheckXMLfiles again while a cycle runs; that call returns true but does nothing,
// so each of the five files is handled, logged and answered once, and the pump ran five times,
// once per document.
TEST_F(ImportCycle, ATimerTickWhileMessagesArePumpedDoesNotStartANestedCycle) {
    for (int i = 0; i < 5; ++i) {
        drop(QStringLiteral("%1.s2c").arg(i), document("ADD", QByteArray::number(i)));
    }
    int nested = 0;
    pump.onPump = [&] {
        EXPECT_TRUE(engine.cycleRunning());
        EXPECT_TRUE(engine.CheckXMLfiles());
        ++nested;
    };
    runCycle();
    EXPECT_EQ(nested, 5);
    EXPECT_EQ(handlers.newOrders.size(), 5);
    EXPECT_EQ(log.lines.size(), 5);
    EXPECT_EQ(outboundFiles().size(), 5);
}

// The outbound setting changes during the first pump, yet both answers go to the folder that was
// set when the cycle began.
TEST_F(ImportCycle, SettingsChangedDuringACycleTakeEffectAtTheNext) {
    const QString otherOut = root.mkdir(QStringLiteral("other"));
    drop(QStringLiteral("a.s2c"), document("ADD", "1"));
    drop(QStringLiteral("b.s2c"), document("ADD", "2"));
    pump.onPump = [&] { settings.setText(Setting::w2wUitgaande, otherOut); };
    runCycle();
    EXPECT_EQ(outboundFiles().size(), 2);
    EXPECT_THAT(QDir(otherOut).entryList(QDir::Files), IsEmpty());
}

// A second program that still writes the file: the file waits, unanswered, with one line however
// many cycles pass, and is handled once it is closed.
TEST_F(ImportCycle, AFileStillBeingWrittenStaysUntilItIsComplete) {
    // The shell opens the file for appending on descriptor 3, prints "open" so waitForReadyRead
    // knows the descriptor is held, then sleeps with it still open.
    const QString path = drop(QStringLiteral("4711.s2c"), document("ADD", "4711"));
    QProcess writer;
    writer.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$1\"; echo open; exec sleep 30"),
                  QStringLiteral("sh"), path});
    ASSERT_TRUE(writer.waitForReadyRead(10000));
    // Two cycles while the writer holds the file give a single line, and the file is neither taken
    // nor answered.
    runCycle();
    runCycle();
    EXPECT_TRUE(exists(path));
    EXPECT_THAT(outboundFiles(), IsEmpty());
    EXPECT_THAT(log.lines,
                ElementsAre(errorLine(
                    QStringLiteral("Het bestand \"%1\" kan niet geopend worden. Een ander programma "
                                   "schrijft nog in het bestand; het bestand blijft staan en wordt "
                                   "verwerkt zodra dat kan")
                        .arg(path))));

    // Killing the writer closes its descriptor, and the next cycle takes the file.
    writer.kill();
    writer.waitForFinished(10000);
    runCycle();
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(readAll(out(QStringLiteral("4711.c2s"))), linkAnswer("BOB", "4711"));
}

// A folder named x.s2c matches the pattern but cannot be opened. The packet text still holds the
// earlier document, so the WOB's empty id shows the refusal is not built from the last packet.
TEST_F(ImportCycle, ARefusalOfAnUnreadableFileDoesNotCarryTheNumberOfTheLastPacket) {
    drop(QStringLiteral("1.s2c"), document("ADD", "1"));
    runCycle();
    root.mkdir(QStringLiteral("W2W/S2C/x.s2c"));
    runCycle();
    EXPECT_EQ(readAll(out(QStringLiteral("x.c2s"))), linkAnswer("WOB", ""));
    // The refused entry is moved into "Geweigerd" as it is, still a folder.
    EXPECT_TRUE(QFileInfo(in(QStringLiteral("Geweigerd/x.s2c"))).isDir());
    EXPECT_EQ(packet.text, QString::fromLatin1(QByteArray(document("ADD", "1")).replace("\n", "\r\n")));
    EXPECT_TRUE(
        log.lines.contains(errorLine(QStringLiteral("Het bestand \"%1\" kan niet geopend worden. is een map")
                                         .arg(in(QStringLiteral("x.s2c"))))));
}

// Another link on the same folder took the file between the listing and the load: it is that
// link's to answer.
TEST_F(ImportCycle, AFileGoneBeforeItsLoadIsNotAnswered) {
    drop(QStringLiteral("a.s2c"), document("ADD", "1"));
    drop(QStringLiteral("b.s2c"), document("ADD", "2"));
    // before the second document: the first one is taken already
    int pumps = 0;
    // The second pump comes before the second file is loaded; by then the first file has been
    // taken and deleted, so removing both only makes the second one go missing.
    pump.onPump = [&] {
        if (++pumps == 2) {
            QFile::remove(in(QStringLiteral("a.s2c")));
            QFile::remove(in(QStringLiteral("b.s2c")));
        }
    };
    runCycle();
    ASSERT_EQ(handlers.newOrders.size(), 1);
    // Only one file was handled, so the other one is the file that was gone.
    const QString gone = handlers.newOrders.first() == u"a.s2c" ? QStringLiteral("b") : QStringLiteral("a");
    EXPECT_FALSE(exists(out(gone + QStringLiteral(".c2s"))));
    EXPECT_EQ(outboundFiles().size(), 1);
    EXPECT_TRUE(log.lines.contains(errorLine(
        QStringLiteral("Het bestand \"%1\" was al weg toen de koppeling het wilde lezen (een ander programma "
                       "heeft het opgehaald); het is niet verwerkt en krijgt geen antwoord")
            .arg(in(gone + QStringLiteral(".s2c"))))))
        << log.lines.join(u'\n').toStdString();
    // One handled line plus one line for the vanished file.
    EXPECT_EQ(log.lines.size(), 2);
}

// A bad file and how it must end; reason holds %1 where the inbound path goes.
struct BadInput {
    const char* name;
    QByteArray bytes;
    bool refused;        // refused for good, before it could be deleted
    const char* reason;  // what the error line says after the file's name, where it is refused
};

class BadInputFiles : public ImportCycle, public ::testing::WithParamInterface<BadInput> {};

// Nothing is lost and nothing crashes: either the file is refused once and moved out of the way,
// or it is consumed with its copy kept.
TEST_P(BadInputFiles, EndAsTheFailureTableSays) {
    const auto& c = GetParam();
    drop(QStringLiteral("bad.s2c"), c.bytes);
    drop(QStringLiteral("good.s2c"), document("ADD", "7"));
    runCycle();
    runCycle();
    EXPECT_EQ(readAll(out(QStringLiteral("good.c2s"))), linkAnswer("BOB", "7"));
    EXPECT_FALSE(exists(in(QStringLiteral("bad.s2c"))));
    if (c.refused) {
        EXPECT_EQ(readAll(out(QStringLiteral("bad.c2s"))), linkAnswer("WOB", ""));
        EXPECT_EQ(readAll(in(QStringLiteral("Geweigerd/bad.s2c"))), c.bytes);
        EXPECT_THAT(
            log.lines,
            ::testing::UnorderedElementsAre(
                handledLine(QStringLiteral("ADD"), QStringLiteral("good.s2c")),
                errorLine(QString::fromUtf8(c.reason).arg(in(QStringLiteral("bad.s2c")))),
                errorLine(QStringLiteral("Het geweigerde bestand \"%1\" is verplaatst naar \"%2\"")
                              .arg(in(QStringLiteral("bad.s2c")), in(QStringLiteral("Geweigerd/bad.s2c"))))));
    } else {
        EXPECT_TRUE(exists(backup(QStringLiteral("bad.s2c"))));
        EXPECT_FALSE(exists(out(QStringLiteral("bad.c2s"))));
        EXPECT_TRUE(log.lines.contains(handledLine(QString(), QStringLiteral("bad.s2c"))));
        EXPECT_EQ(log.lines.size(), 2);
    }
    EXPECT_EQ(engine.counts().refused, c.refused ? 1 : 0);
    EXPECT_THAT(errors.messages, IsEmpty());
}

// xorshift32 from a fixed nonzero seed, so every run gets the same bytes.
QByteArray garbage(int size) {
    QByteArray bytes(size, '\0');
    quint32 x = 2463534242u;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    // A file starting with a byte-order mark is read as UTF-8 and refused where it is invalid;
    // forcing the first byte keeps this garbage on the path where it is consumed.
    bytes[0] = 'G';  // not a byte-order mark
    return bytes;
}

// 16 * 1024 * 1024 is 16777216, the limit named in the message: a file of that size is consumed
// and one byte more is refused. Bytes after a byte-order mark that are not UTF-8 are refused,
// while garbage without a mark and unclosed tags are consumed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputFiles,
    ::testing::Values(BadInput{"binary_garbage", garbage(64 * 1024), false, ""},
                      BadInput{"empty", QByteArray(), false, ""},
                      BadInput{"large", QByteArray(16 * 1024 * 1024, 'x'), false, ""},
                      BadInput{"too_large", QByteArray(16 * 1024 * 1024 + 1, 'x'), true,
                               "Het bestand \"%1\" kan niet geopend worden. Het bestand is 16777217 bytes "
                               "groot; de grens is 16777216 bytes"},
                      BadInput{"invalid_utf8_after_mark", "\xEF\xBB\xBF<kind>\xFF\xFE</kind>", true,
                               "Het bestand \"%1\" kan niet gelezen worden. De inhoud is "
                               "geen geldige UTF-8-tekst"},
                      BadInput{"unclosed_tags", "<kind>ADD<id>1", false, ""}),
    test::ParamName());

// A symbolic link is not followed: the file it points at is neither read nor copied. The link is
// refused once and moved out of the way, its name kept, a number added where that name is taken.
TEST_F(ImportCycle, ASymbolicLinkIsRefusedOnceAndMoved) {
    // The link's target lies outside the inbound folder and holds a valid ADD, so following it
    // would show up as a handler call and a BOB answer.
    const QString secret = writeFile(root.file(QStringLiteral("geheim.txt")), "<kind>ADD</kind><id>9</id>");
    root.mkdir(QStringLiteral("W2W/S2C/Geweigerd"));
    // The refused name is taken already, so the moved link must get "x (2).s2c" and leave this
    // file as it was.
    writeFile(in(QStringLiteral("Geweigerd/x.s2c")), "refused before");
    ASSERT_TRUE(QFile::link(secret, in(QStringLiteral("x.s2c"))));
    runCycle();
    runCycle();
    EXPECT_FALSE(QFileInfo::exists(in(QStringLiteral("x.s2c"))));
    EXPECT_TRUE(QFileInfo(in(QStringLiteral("Geweigerd/x (2).s2c"))).isSymLink());
    EXPECT_EQ(readAll(in(QStringLiteral("Geweigerd/x.s2c"))), "refused before");
    EXPECT_FALSE(exists(backup(QStringLiteral("x.s2c"))));
    EXPECT_THAT(handlers.newOrders, IsEmpty());
    EXPECT_EQ(readAll(out(QStringLiteral("x.c2s"))), linkAnswer("WOB", ""));
    EXPECT_THAT(
        log.lines,
        ElementsAre(
            errorLine(
                QStringLiteral("Het bestand \"%1\" kan niet geopend worden. Het bestand is een symbolische "
                               "koppeling en wordt niet gevolgd")
                    .arg(in(QStringLiteral("x.s2c")))),
            errorLine(QStringLiteral("Het geweigerde bestand \"%1\" is verplaatst naar \"%2\"")
                          .arg(in(QStringLiteral("x.s2c")), in(QStringLiteral("Geweigerd/x (2).s2c"))))));
}

// Where a refused file cannot be moved, it is answered once and left alone until it changes; a
// changed file is looked at anew.
TEST_F(ImportCycle, ARefusedFileThatCannotBeMovedIsLeftAloneUntilItChanges) {
    // A plain file named "Geweigerd" keeps refused files from being moved; the dropped file is a
    // byte-order mark followed by a byte that is not UTF-8.
    writeFile(in(QStringLiteral("Geweigerd")), "a file in the way");
    const QString path = drop(QStringLiteral("bad.s2c"), "\xEF\xBB\xBF\xFF");
    for (int cycle = 1; cycle <= 3; ++cycle) {
        runCycle();
    }
    // Over three cycles the file stays, is answered once, counted once and gives two lines, the
    // last saying it is left alone while unchanged.
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(readAll(out(QStringLiteral("bad.c2s"))), linkAnswer("WOB", ""));
    EXPECT_EQ(engine.counts().refused, 1);
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_TRUE(log.lines.last().endsWith(QStringLiteral(
        "; het geweigerde bestand blijft staan en wordt niet opnieuw behandeld zolang het niet "
        "verandert")))
        << log.lines.last().toStdString();

    // The old answer is removed and the file rewritten with a valid document; the change makes the
    // next cycle take and answer it.
    QFile::remove(out(QStringLiteral("bad.c2s")));
    writeFile(path, document("ADD", "4711"));  // the partner writes it anew
    runCycle();
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(readAll(out(QStringLiteral("bad.c2s"))), linkAnswer("BOB", "4711"));
}

// A file that another reader took between the load and the delete belongs to that reader: no
// handling, no answer (the other reader answers), one line. A file that cannot be deleted is not
// handled either: it stays, unanswered, with one line however many cycles pass.
TEST_F(ImportCycle, ADocumentIsHandledOnlyOnceItsFileHasLeftTheFolder) {
    drop(QStringLiteral("weg.s2c"), document("ADD", "1"));
    drop(QStringLiteral("vast.s2c"), document("ADD", "2"));
    drop(QStringLiteral("goed.s2c"), document("ADD", "3"));
    bool stuck = true;
    // Takes the place of the engine's delete: for weg.s2c the file vanishes and false is returned,
    // as when another reader took it; vast.s2c throws while stuck; all others are deleted as
    // usual.
    engine.removeInboundFile = [&](const QString& path) {
        if (path.endsWith(u"weg.s2c")) {
            QFile::remove(path);
            return false;
        }
        if (stuck && path.endsWith(u"vast.s2c")) {
            throw FileError(
                QStringLiteral("Het bestand \"%1\" kan niet verwijderd worden. niet toegestaan").arg(path));
        }
        return removeDeliveredFile(path);
    };
    // Two cycles show that the undeletable file gives one line, not one per cycle, and that
    // neither weg nor vast reaches a handler.
    runCycle();
    runCycle();
    EXPECT_THAT(handlers.newOrders, ElementsAre(QStringLiteral("goed.s2c")));
    EXPECT_FALSE(exists(out(QStringLiteral("weg.c2s"))));
    EXPECT_TRUE(log.lines.contains(errorLine(
        QStringLiteral("Het bestand \"%1\" was al weg voordat de koppeling het kon verwijderen (een "
                       "ander programma heeft het opgehaald); het is niet verwerkt en krijgt geen antwoord")
            .arg(in(QStringLiteral("weg.s2c"))))));
    EXPECT_TRUE(exists(in(QStringLiteral("vast.s2c"))));
    EXPECT_FALSE(exists(out(QStringLiteral("vast.c2s"))));
    EXPECT_TRUE(log.lines.contains(errorLine(
        QStringLiteral("Het bestand \"%1\" kan niet verwijderd worden. niet toegestaan; het bestand blijft "
                       "staan en wordt verwerkt zodra dat kan")
            .arg(in(QStringLiteral("vast.s2c"))))));
    EXPECT_EQ(engine.counts().handled, 1);
    EXPECT_EQ(engine.counts().refused, 0);
    // One handled line, one line for the vanished file and one for the undeletable one.
    EXPECT_EQ(log.lines.size(), 3);

    // Once the delete works again, the waiting file is handled and answered.
    stuck = false;
    runCycle();
    EXPECT_EQ(readAll(out(QStringLiteral("vast.c2s"))), linkAnswer("BOB", "2"));
}

// A name that is not valid UTF-8 is seen and handled like any other: its copy and its answer keep
// the name's bytes, and the log shows it readably.
TEST_F(ImportCycle, ANameThatIsNotValidUtf8IsHandledToo) {
    // The name holds bytes that are not valid UTF-8; the file is made with POSIX open from those
    // raw bytes so no name conversion can change them, and O_EXCL fails the test if it exists
    // already.
    const QByteArray raw = QFile::encodeName(inbound) + "/caf\xE9-\xFF.s2c";
    {
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray doc = document("ADD", "4711");
        ASSERT_EQ(::write(fd, doc.constData(), static_cast<size_t>(doc.size())), doc.size());
        ::close(fd);
    }
    runCycle();
    EXPECT_EQ(handlers.newOrders.size(), 1);
    EXPECT_NE(::access(raw.constData(), F_OK), 0) << "the inbound file is deleted";
    // The answer and the copy are checked by their raw byte paths, so they must keep the name's
    // bytes exactly.
    const QByteArray answer = QFile::encodeName(outbound) + "/caf\xE9-\xFF.c2s";
    EXPECT_EQ(::access(answer.constData(), F_OK), 0);
    EXPECT_EQ(::access((QFile::encodeName(backups) + "/caf\xE9-\xFF.s2c").constData(), F_OK), 0);
    // In the log each byte that is not UTF-8 shows as U+FFFD.
    EXPECT_THAT(log.lines,
                ElementsAre(handledLine(QStringLiteral("ADD"), QStringLiteral("caf\uFFFD-\uFFFD.s2c"))));
}

// A file of which the writer cannot be seen waits, silently, until it has stood still for a second.
TEST_F(ImportCycle, AFileThatCannotBeLeasedWaitsUntilItStandsStill) {
    // Every lease attempt fails with EINVAL, so the engine cannot tell whether anyone still writes
    // the file.
    setLeaseCall([](int) {
        errno = EINVAL;  // a file system without leases
        return -1;
    });
    drop(QStringLiteral("4711.s2c"), document("ADD", "4711"));
    // At 0 ms and at 500 ms the file waits with no line and no answer; only after 1000 ms without
    // change does the third cycle take it.
    runCycle();
    clock.advanceMs(500);
    runCycle();
    EXPECT_THAT(handlers.newOrders, IsEmpty());
    EXPECT_THAT(log.lines, IsEmpty());
    EXPECT_TRUE(outboundFiles().isEmpty());
    EXPECT_TRUE(exists(in(QStringLiteral("4711.s2c"))));
    clock.advanceMs(500);
    runCycle();
    // Restores the lease call after the cycle so later tests use the real one.
    setLeaseCall(nullptr);
    EXPECT_THAT(handlers.newOrders, ElementsAre(QStringLiteral("4711.s2c")));
    EXPECT_EQ(readAll(out(QStringLiteral("4711.c2s"))), linkAnswer("BOB", "4711"));
}

// With an empty outbound setting the failure goes to the errors port, naming the document.
TEST_F(ImportCycle, AnEmptyOutboundSettingNamesNoFolder) {
    settings.setText(Setting::w2wUitgaande, QString());
    drop(QStringLiteral("4711.s2c"), document("ADD", "4711"));
    runCycle();
    EXPECT_THAT(errors.messages, ElementsAre(QStringLiteral(
                                     "Er is geen map voor uitgaande bestanden ingesteld; het antwoord op "
                                     "\"4711.s2c\" kan niet geschreven worden")));
    // An empty folder joined with a name could point at the file system root, so the root is
    // checked for a stray answer.
    EXPECT_TRUE(QDir(QStringLiteral("/")).entryList({QStringLiteral("*.c2s")}, QDir::Files).isEmpty());
}

TEST_F(ImportCycle, TheBackupCopyOfBinaryGarbageIsByteForByteTheFile) {
    QByteArray bytes = garbage(4096);
    // Line breaks are the only bytes a copy changes, so with CR and LF replaced the copy must
    // equal the file byte for byte.
    bytes.replace('\r', 'r').replace('\n', 'n');  // line breaks are the only change a copy makes
    drop(QStringLiteral("bin.s2c"), bytes);
    runCycle();
    EXPECT_EQ(readAll(backup(QStringLiteral("bin.s2c"))), bytes);
}

}  // namespace
}  // namespace vk::w2w
