/*
 * Checks where Qt's messages go once QtMessageRouting is installed. A table of cases pins down how
 * routeOfQtMessage sorts a message into Drop, Log, Aside or Fatal by its type, category and text.
 * The fixture tests then raise real messages and check where each one lands: in the attached log
 * view, in captured standard error, or in the day's file that KeptLog writes. The order of calls
 * matters: the routing is built first, and lines raised before a LogAttachment exists are kept and
 * handed over when it arrives. After the attachment ends, lines go to standard error, and other
 * threads' lines reach the log queued on the main thread. The last tests start the client program
 * itself.
 */
#include "platform/Clock.h"
#include "platform/KeptLog.h"
#include "process/QtMessageRouting.h"
#include "settings/Settings.h"
#include "shell/ClientProcess.h"
#include "support/ExchangeFolders.h"
#include "support/Ports.h"
#include "support/PrivatePostgres.h"
#include "support/StandardErrorCapture.h"
#include "support/TempFolder.h"

#include <QDate>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <QDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vk {
namespace {

// One row of the routing table: name labels the case, and category may be nullptr for a message
// that has none.
struct RouteCase {
    const char* name;
    QtMsgType type;
    const char* category;
    const char* text;
    QtMessageRoute route;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes when a row fails.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class QtMessageRoutes : public ::testing::TestWithParam<RouteCase> {};

// Each row goes straight to the classifier, with its text converted from UTF-8.
TEST_P(QtMessageRoutes, GoWhereTheyBelong) {
    const RouteCase& c = GetParam();
    EXPECT_EQ(routeOfQtMessage(c.type, c.category, QString::fromUtf8(c.text)), c.route);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QtMessageRoutes,
    ::testing::Values(
        RouteCase{"debug", QtDebugMsg, "default", "QFont::setPointSize", QtMessageRoute::Drop},
        RouteCase{"info", QtInfoMsg, "qt.qpa.fonts", "fonts found", QtMessageRoute::Drop},
        RouteCase{"odbc_exec", QtWarningMsg, "default",
                  "QODBCResult::exec: Unable to execute statement: \"[unixODBC]ERROR\"",
                  QtMessageRoute::Drop},
        RouteCase{"odbc_streamed", QtWarningMsg, "default",
                  "\"QODBCResult::exec: Unable to execute statement\" \tError: \"ERROR\"",
                  QtMessageRoute::Drop},
        RouteCase{"query", QtWarningMsg, "default", "QSqlQuery::exec: database not open",
                  QtMessageRoute::Drop},
        RouteCase{"database_private", QtWarningMsg, "default",
                  "QSqlDatabasePrivate::removeDatabase: connection 'vk' is still in use",
                  QtMessageRoute::Drop},
        RouteCase{"driver_not_loaded", QtWarningMsg, "default", "QSqlDatabase: QODBC driver not loaded",
                  QtMessageRoute::Drop},
        RouteCase{"sqlite", QtWarningMsg, "default", "QSQLiteResult::data: column 3 out of range",
                  QtMessageRoute::Drop},
        RouteCase{"postgres", QtCriticalMsg, "default", "QPSQLDriver::open: unknown", QtMessageRoute::Drop},
        RouteCase{"sql_category", QtCriticalMsg, "qt.sql.qsqlquery", "value: not positioned",
                  QtMessageRoute::Drop},
        RouteCase{"file_warning", QtWarningMsg, "default", "QFile::remove: Empty or null file name",
                  QtMessageRoute::Log},
        RouteCase{"platform_warning", QtWarningMsg, "qt.qpa.plugin", "This plugin does not support raise()",
                  QtMessageRoute::Aside},
        RouteCase{"platform_plugin_itself", QtWarningMsg, "qt.qpa", "no platform", QtMessageRoute::Aside},
        RouteCase{"x_server", QtWarningMsg, "qt.qpa.xcb", "X server does not support XInput 2",
                  QtMessageRoute::Aside},
        RouteCase{"x_server_critical", QtCriticalMsg, "qt.qpa.xcb", "could not connect to display :9",
                  QtMessageRoute::Aside},
        RouteCase{"not_below_the_platform_plugin", QtWarningMsg, "qt.qpanel", "a category of its own",
                  QtMessageRoute::Log},
        RouteCase{"fonts", QtWarningMsg, "qt.text.font.db", "OpenType support missing for \"Tahoma\"",
                  QtMessageRoute::Aside},
        RouteCase{"text_layout", QtWarningMsg, "qt.text.layout", "a layout of the link's text",
                  QtMessageRoute::Log},
        RouteCase{"accessibility", QtWarningMsg, "qt.accessibility.atspi",
                  "Could not find Accessibility DBus", QtMessageRoute::Aside},
        RouteCase{"glx", QtWarningMsg, "qt.glx", "qglx_findConfig: Failed to finding matching FBConfig",
                  QtMessageRoute::Aside},
        RouteCase{"high_dpi", QtWarningMsg, "qt.highdpi", "Ignoring invalid scale factor",
                  QtMessageRoute::Aside},
        RouteCase{"runtime_folder", QtWarningMsg, "default",
                  "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'",
                  QtMessageRoute::Aside},
        RouteCase{"runtime_folder_streamed", QtWarningMsg, "default",
                  "\"QStandardPaths: wrong permissions on runtime directory /run/user/0\"",
                  QtMessageRoute::Aside},
        RouteCase{"x_server_without_category", QtWarningMsg, nullptr,
                  "QXcbConnection: XCB error: 3 (BadWindow)", QtMessageRoute::Aside},
        RouteCase{"offscreen_services", QtWarningMsg, "default",
                  "This plugin does not support QPlatformServices::openUrl() for 'http://www.example/'.",
                  QtMessageRoute::Aside},
        RouteCase{
            "session_manager", QtWarningMsg, "default",
            "Qt: Session management error: None of the authentication protocols specified are supported",
            QtMessageRoute::Aside},
        RouteCase{"no_web_browser", QtWarningMsg, "default",
                  "Unable to detect a web browser to launch 'http://www.example/'", QtMessageRoute::Aside},
        RouteCase{"notice_words_in_another_category", QtWarningMsg, "qt.core.qobject.connect",
                  "This plugin does not support raise()", QtMessageRoute::Log},
        RouteCase{"notice_words_later_in_the_text", QtWarningMsg, "default",
                  "QFile::open: QStandardPaths: no such file", QtMessageRoute::Log},
        RouteCase{"platform_debug", QtDebugMsg, "qt.qpa.xcb", "XInput 2.2 found", QtMessageRoute::Drop},
        RouteCase{"platform_fatal", QtFatalMsg, "qt.qpa.plugin", "Could not load the Qt platform plugin",
                  QtMessageRoute::Fatal},
        RouteCase{"critical", QtCriticalMsg, "default", "QSocketNotifier: Invalid socket specified",
                  QtMessageRoute::Log},
        RouteCase{"without_category", QtWarningMsg, nullptr, "QObject::connect: No such signal",
                  QtMessageRoute::Log},
        RouteCase{"fatal", QtFatalMsg, "default", "ASSERT failure", QtMessageRoute::Fatal},
        RouteCase{"fatal_of_sql", QtFatalMsg, "default", "QSqlDatabase: broken", QtMessageRoute::Fatal}),
    [](const auto& p) { return std::string(p.param.name); });

using test::StandardErrorCapture;

// A log that notes the thread of every line, and may do something of its own while it appends.
class ThreadNotingLog final : public LogView {
public:
    // Notes the line and the thread it was appended on, then runs the hook, so that a warning
    // raised by the hook happens while the handler is still delivering this line.
    void appendLine(const QString& line) override {
        lines.append(line);
        threads.append(QThread::currentThread());
        if (whileAppending) {
            whileAppending();
        }
    }
    // Replaces every line with one text; threads is left as it was.
    void replaceText(const QString& text) override { lines = QStringList{text}; }
    QStringList lines;
    QList<QThread*> threads;
    std::function<void()> whileAppending;
};

class QtMessageRoutingTest : public ::testing::Test {
public:
    // A routed line is a 19-character prefix, the 7 characters of " - Qt: ", then the message, so
    // "abc" must give a line of exactly 29 characters; the length check rules out extra text
    // before the message.
    static bool isLine(const QString& line, const QString& message) {
        return line.endsWith(QStringLiteral(" - Qt: ") + message) && line.size() == 19 + 7 + message.size();
    }

protected:
    // A fresh view for each test; the derived fixture's KeptLog writes through to it.
    ThreadNotingLog log;
};

TEST_F(QtMessageRoutingTest, LinesBeforeTheLogAreKeptAndHandedOver) {
    // The routing must exist before any message so that early lines are kept rather than lost.
    const QtMessageRouting routing;
    qWarning("a warning before the log");
    qDebug("a debug message");
    qWarning("QSqlQuery::exec: database not open");
    // Without an attachment nothing reaches the view.
    EXPECT_TRUE(log.lines.isEmpty());
    // Attaching hands over the kept lines: of the three, the debug message and the SQL warning are
    // dropped, so only the first warning arrives.
    const QtMessageRouting::LogAttachment attached(log);
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(isLine(log.lines[0], QStringLiteral("a warning before the log")))
        << log.lines[0].toStdString();
    qCritical("a critical one");
    qInfo("an info message");
    qWarning("QODBCResult::exec: Unable to execute statement");
    // The critical line is logged; the info message and the ODBC warning are dropped, leaving two
    // lines.
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_TRUE(isLine(log.lines[1], QStringLiteral("a critical one")));
}

TEST_F(QtMessageRoutingTest, AnotherThreadsMessageReachesTheLogOnTheMainThreadQueued) {
    const QtMessageRouting routing;
    const QtMessageRouting::LogAttachment attached(log);
    std::thread other([] {
        qWarning("from another thread");
        qWarning("QSqlQuery::value: not positioned on a valid record");
    });
    other.join();
    // Right after join nothing has been appended, because the other thread's line is queued for
    // the main thread's event loop, which has not run yet.
    EXPECT_TRUE(log.lines.isEmpty()) << "not appended by the other thread itself";
    // qWaitFor spins the event loop until the queued line is delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines.isEmpty(); }, 5000));
    // One more pass, so that a second queued line would show up here if the SQL warning had not
    // been dropped.
    QCoreApplication::processEvents();
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(isLine(log.lines[0], QStringLiteral("from another thread")));
    // The append happened on the main thread, not on the thread that warned.
    EXPECT_EQ(log.threads[0], QCoreApplication::instance()->thread());
}

// A log that warns while it appends a line: that warning goes to standard error, once, and the
// handler does not call itself; for a line of the main thread and for one handed over from another.
TEST_F(QtMessageRoutingTest, AWarningWhileALineIsAppendedGoesToStandardError) {
    const QtMessageRouting routing;
    const QtMessageRouting::LogAttachment attached(log);
    // Every append now raises a warning from inside the handler's delivery.
    log.whileAppending = [] { qWarning("raised by the log itself"); };
    // The same check runs once for a direct line of the main thread and once for a line queued
    // from another thread.
    for (const bool fromAnotherThread : {false, true}) {
        log.lines.clear();
        // A new capture for each round, so the counts below belong to this round only.
        StandardErrorCapture err;
        if (fromAnotherThread) {
            std::thread([] { qWarning("the first"); }).join();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !log.lines.isEmpty(); }, 5000));
        } else {
            qWarning("the first");
        }
        const QString printed = err.text();
        ASSERT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
        EXPECT_TRUE(isLine(log.lines[0], QStringLiteral("the first")));
        // The hook's warning is printed exactly once and is not fed back into the log.
        EXPECT_EQ(printed.count(QStringLiteral("raised by the log itself\n")), 1) << printed.toStdString();
        // A single newline means nothing else was printed, including no copy of "the first".
        EXPECT_EQ(printed.count(u'\n'), 1) << printed.toStdString();
    }
}

TEST_F(QtMessageRoutingTest, WithoutALogLinesGoToStandardError) {
    StandardErrorCapture err;
    {
        const QtMessageRouting routing;
        // Kept, because no log exists yet; the brief attachment below takes it.
        qWarning("kept, never attached");
        { const QtMessageRouting::LogAttachment attached(log); }
        // With the attachment gone this goes to standard error; the SQL warning after it is
        // dropped.
        qWarning("after the log has gone");
        qWarning("QSqlDatabasePrivate::removeDatabase: connection 'x' is still in use");
    }
    const QStringList printed = err.text().split(u'\n', Qt::SkipEmptyParts);
    // The kept line went to the log and not to standard error.
    EXPECT_TRUE(log.lines.size() == 1 && isLine(log.lines[0], QStringLiteral("kept, never attached")));
    ASSERT_EQ(printed.size(), 1) << printed.join(u'\n').toStdString();
    EXPECT_TRUE(isLine(printed[0], QStringLiteral("after the log has gone")));
}

// A kept line that no attachment ever took is printed when the routing ends.
TEST_F(QtMessageRoutingTest, KeptLinesWithoutAnyLogArePrintedAtTheEnd) {
    StandardErrorCapture err;
    {
        const QtMessageRouting routing;
        qWarning("never a log");
    }
    const QString printed = err.text();
    // Checked with endsWith, so output before it does not matter.
    EXPECT_TRUE(printed.endsWith(QStringLiteral(" - Qt: never a log\n"))) << printed.toStdString();
}

// The day's file of a run: the view above, and Logboek/<yyyy-mm-dd>.log in a data folder of its own.
class QtMessageRoutingWithDayFile : public QtMessageRoutingTest {
protected:
    // The clock's fixed day names the file that KeptLog writes under Logboek.
    QStringList dayFileLines() const {
        return QString::fromUtf8(test::readAll(data.file(QStringLiteral("Logboek/2026-12-10.log"))))
            .split(u'\n', Qt::SkipEmptyParts);
    }
    test::TempFolder data;
    ManualClock clock{QDateTime(QDate(2026, 12, 10), QTime(9, 30))};
    // Members are set up in order of declaration, so the folder and the clock exist before KeptLog
    // takes them.
    KeptLog kept{log, data.path() + u'/', clock};
};

// An environment variable set (or unset) for the length of a test.
class EnvironmentChange {
public:
    // Records whether the variable was set at all, so an empty value and an absent one are
    // restored differently.
    EnvironmentChange(const char* name, const std::optional<QByteArray>& value)
        : name_(name),
          before_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        // A nullopt value unsets the variable for the test.
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    // Puts back the earlier value, or unsets the variable if it was not set before.
    ~EnvironmentChange() { before_ ? qputenv(name_, *before_) : qunsetenv(name_); }
    // Not copyable, so the restore runs once.
    EnvironmentChange(const EnvironmentChange&) = delete;
    EnvironmentChange& operator=(const EnvironmentChange&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> before_;
};

// Qt's notice that XDG_RUNTIME_DIR is not set, raised for real: on standard error and in the day's
// file, never in the view the dispatcher reads. A warning of the link's own work still goes to the
// view (and the file) and not to standard error.
TEST_F(QtMessageRoutingWithDayFile, ANoticeAboutTheSurroundingsStaysOutOfTheView) {
    const QString temporary = data.mkdir(QStringLiteral("tmp"));
    const EnvironmentChange noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
    // With TMPDIR pointed at the test folder, Qt's default runtime path and the notice's text are
    // both known in advance.
    const EnvironmentChange temporaryFolder("TMPDIR", temporary.toLocal8Bit());
    const QString notice =
        QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '%1/runtime-%2'")
            .arg(temporary, QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
    const QString work = QStringLiteral("QFile::remove: Empty or null file name");
    StandardErrorCapture err;
    {
        const QtMessageRouting routing;
        const QtMessageRouting::LogAttachment attached(kept);
        // Asking for the runtime location raises the real notice while the log is attached.
        EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).startsWith(temporary));
        // Removing an empty file name raises the warning that the table routes to Log.
        QFile::remove(QString());
    }
    const QStringList printed = err.text().split(u'\n', Qt::SkipEmptyParts);
    // The view gets only the work line, not the notice.
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(isLine(log.lines[0], work)) << log.lines[0].toStdString();
    const QStringList file = dayFileLines();
    // The day's file has both lines, the notice first.
    ASSERT_EQ(file.size(), 2) << file.join(u'\n').toStdString();
    EXPECT_TRUE(isLine(file[0], notice)) << file[0].toStdString();
    EXPECT_TRUE(isLine(file[1], work)) << file[1].toStdString();
    // Standard error has only the notice.
    ASSERT_EQ(printed.size(), 1) << printed.join(u'\n').toStdString();
    EXPECT_TRUE(isLine(printed[0], notice)) << printed[0].toStdString();
}

// A notice before there is a log is said on standard error at once and goes into the day's file
// once the log is there; one after the log has gone only on standard error, once.
TEST_F(QtMessageRoutingWithDayFile, ANoticeBeforeAndAfterTheLogIsSaidOnce) {
    // A category object, so that qCWarning files the messages under qt.qpa.xcb, which is routed
    // aside.
    const QLoggingCategory xServer("qt.qpa.xcb");
    StandardErrorCapture err;
    {
        const QtMessageRouting routing;
        // No log exists yet: the notice is printed at once and also kept.
        qCWarning(xServer, "X server does not support XInput 2");
        {
            const QtMessageRouting::LogAttachment attached(kept);
            // On attaching, the kept notice goes to the day's file but not to the view.
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
        }
        // After the attachment has ended, this goes only to standard error.
        qCWarning(xServer, "XCB error: 3 (BadWindow)");
    }
    const QStringList printed = err.text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(printed.size(), 2) << printed.join(u'\n').toStdString();
    EXPECT_TRUE(isLine(printed[0], QStringLiteral("X server does not support XInput 2")))
        << printed[0].toStdString();
    EXPECT_TRUE(isLine(printed[1], QStringLiteral("XCB error: 3 (BadWindow)"))) << printed[1].toStdString();
    const QStringList file = dayFileLines();
    // Only the notice raised before the log made it into the file.
    ASSERT_EQ(file.size(), 1) << file.join(u'\n').toStdString();
    EXPECT_TRUE(isLine(file[0], QStringLiteral("X server does not support XInput 2")))
        << file[0].toStdString();
    EXPECT_TRUE(log.lines.isEmpty());
}

// While the link says in its own line what failed, whatever Qt says on the main thread goes aside;
// another thread's warning meanwhile, and the main thread's afterwards, are lines of the log again.
TEST_F(QtMessageRoutingWithDayFile, WhileTheLinkSpeaksForItselfQtsWordsGoAside) {
    StandardErrorCapture err;
    {
        const QtMessageRouting routing;
        const QtMessageRouting::LogAttachment attached(kept);
        {
            // While this Aside lives, the main thread's messages are taken out of the log view.
            const QtMessageRouting::Aside aside;
            qWarning("Launch failed (xdg-open http://www.example/)");
            // Another thread is not affected by the Aside; its line is queued and logged as usual.
            std::thread([] { qWarning("from another thread meanwhile"); }).join();
        }
        qWarning("Launch failed (afterwards)");
        // Waits for both the queued line and the later main-thread line to be delivered.
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.lines.size() == 2; }, 5000));
    }
    ASSERT_EQ(log.lines.size(), 2) << log.lines.join(u'\n').toStdString();
    // The expected order puts the other thread's line ahead of the main thread's later one.
    EXPECT_TRUE(isLine(log.lines[0], QStringLiteral("from another thread meanwhile")))
        << log.lines[0].toStdString();
    EXPECT_TRUE(isLine(log.lines[1], QStringLiteral("Launch failed (afterwards)")))
        << log.lines[1].toStdString();
    const QStringList file = dayFileLines();
    // The file has the line that went aside as well as the two logged lines.
    ASSERT_EQ(file.size(), 3) << file.join(u'\n').toStdString();
    EXPECT_TRUE(isLine(file[0], QStringLiteral("Launch failed (xdg-open http://www.example/)")));
    const QStringList printed = err.text().split(u'\n', Qt::SkipEmptyParts);
    // Only the line raised during the Aside reached standard error.
    ASSERT_EQ(printed.size(), 1) << printed.join(u'\n').toStdString();
    EXPECT_TRUE(isLine(printed[0], QStringLiteral("Launch failed (xdg-open http://www.example/)")));
}

// The window's run itself, on the offscreen platform without XDG_RUNTIME_DIR: Qt's notice about
// the runtime folder comes before the log exists; it is said on standard error at once and written
// to the day's file, and not handed to Logboek (a line for Logboek would wait for it and never be
// printed while Logboek takes lines).
// A window run without XDG_RUNTIME_DIR (a session that sets none, a service) gets a runtime folder
// of its own, private, so that no English notice of Qt's opens its output; the folder holds the
// socket that answers --status.
TEST(QtMessageRouting, AWindowRunWithoutARuntimeFolderMakesOneOfItsOwnQuietly) {
    test::TempFolder dir;
    const QString temporary = dir.mkdir(QStringLiteral("tmp"));
    QProcessEnvironment environment = test::offscreenEnvironment();
    // Without XDG_RUNTIME_DIR the client has to choose a runtime folder for itself.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    QProcess p;
    p.setProcessEnvironment(environment);
    // VK_CLIENT_PATH is supplied by the build as the path of the client program.
    p.start(QStringLiteral(VK_CLIENT_PATH), {QStringLiteral("--folder"), dir.path()});
    ASSERT_TRUE(test::waitUntilReady(p, dir.path()));
    // The client's folder is named after the numeric effective user id, unlike Qt's default, which
    // uses the login name.
    const QString runtime = temporary + QStringLiteral("/runtime-%1").arg(::geteuid());
    struct stat st {};
    // lstat does not follow a symbolic link, so the path itself must be a real directory.
    ASSERT_EQ(::lstat(QFile::encodeName(runtime).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    const auto sockets = [&] {
        // QDir::System is needed because socket entries are not listed as ordinary files.
        return QDir(runtime).entryList({QStringLiteral("velorakarvex-*.status")}, QDir::System).size();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return sockets() == 1; }, 10000)) << "the socket that answers --status";
    // The client is asked to stop and must exit with code 0.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString printed = QString::fromLocal8Bit(p.readAllStandardError());
    // Neither Qt's notice nor its QStandardPaths text may appear in the client's standard error.
    EXPECT_FALSE(printed.contains(QStringLiteral("XDG_RUNTIME_DIR"))) << printed.toStdString();
    EXPECT_FALSE(printed.contains(QStringLiteral("QStandardPaths"))) << printed.toStdString();
    // The socket is removed when the run ends.
    EXPECT_EQ(sockets(), 0) << "the socket goes with the run";
}

TEST(QtMessageRoutingDeathTest, FatalStillEndsTheProgram) {
    // The threadsafe style starts the test binary again for the death test, since Qt may already
    // have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The routing must not swallow qFatal: the process still dies and its text still reaches
    // standard error.
    EXPECT_DEATH(
        {
            const QtMessageRouting routing;
            qFatal("the end of the program");
        },
        "the end of the program");
}

// A failing database is told once, in the link's own log line: no text of Qt's SQL classes or
// drivers beside it.
TEST(QtMessageRouting, AFailingDatabaseLeavesNoDriverWarningsOnStandardError) {
    test::PrivatePostgres pg;
    // Dropping the table makes the client's database work fail on purpose.
    pg.exec(QStringLiteral("DROP TABLE planning"));
    test::TempFolder dir;
    MemorySettings settings;
    pg.fillLoginSettings(settings);
    test::writeSettingsFile(dir.path(), settings);
    test::makeExchangeFolders(dir);
    // One incoming message, so that the run has database work to do.
    dir.write(QStringLiteral("W2W/S2C/4711.s2c"),
              "<w2w><s2c><kind>ADD</kind><id>4711</id><ssec>201101071146</ssec><passenger>Mevr. de "
              "Vries</passenger><costs>1250</costs></s2c></w2w>");
    // A headless run that handles the exchange folders once and then exits.
    const test::ProcessResult r = test::runClient(
        {QStringLiteral("--headless"), QStringLiteral("--once"), QStringLiteral("--folder"), dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The client still writes a reply for the message, with kind WOB.
    EXPECT_TRUE(test::readAll(dir.file(QStringLiteral("W2W/C2S/4711.c2s"))).contains("<kind>WOB</kind>"))
        << r.out.toStdString();
    // The database error appears exactly once in the client's own standard output.
    EXPECT_EQ(r.out.count(QStringLiteral("relation \"planning\" does not exist")), 1)
        << "the link logs the failure itself, once: " << r.out.toStdString();
    // No text from Qt's SQL classes or its ODBC driver reaches standard error.
    for (const char* text : {"QODBC", "QSql"}) {
        EXPECT_FALSE(r.err.contains(QLatin1StringView(text))) << r.err.toStdString();
    }
}

}  // namespace
}  // namespace vk
