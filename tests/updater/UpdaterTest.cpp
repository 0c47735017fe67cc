// VeloraUpdater as a process, on a real installation: a copy of this build's program file that
// carries a test release key, the updater beside it, a data folder of its own, and a download in
// its TempDownloads as the link leaves it (with its note). The newer program is the same build
// with another version record of the same size, signed with the test key.
#include "platform/FolderHandle.h"
#include "support/ReleaseKit.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"
#include "update/UpdateMarker.h"
#include "update/UpdateNote.h"
#include "updater/ProgramCheck.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>

namespace vk {
namespace {

// What every case starts from, made once: the key pairs and the program files.
struct Programs {
    test::TempFolder folder;
    QString installed;      // 1.0.0.0 with the test key as its release key, signed
    QString newer;          // 1.0.0.1, signed with the test key
    QString older;          // 0.9.0.0, signed with the test key
    QString unsigned_;      // 1.0.0.1, not signed
    QString otherKey;       // 1.0.0.1, signed with another key
    QString failsToStart;   // 1.0.0.1, signed, but it names a library that is not there
    QString sameVersion;    // 1.0.0.0, signed: not newer
    QString nineInstalled;  // 1.0.9, the installed program of a numeric comparison
    QString tenNewer;       // 1.0.10: newer as numbers, older as text (of the same record size)

    Programs() {
        const test::TestKeyPair key = test::makeTestKeyPair(folder.path(), QStringLiteral("test"));
        const test::TestKeyPair other = test::makeTestKeyPair(folder.path(), QStringLiteral("ander"));
        installed = copyOfClient(QStringLiteral("installed"));
        test::setReleaseKey(installed, key.publicKey);
        test::signProgram(key.privateKeyPem, installed);
        const auto variant = [&](const QString& name, const QString& version, const QString* signingKey) {
            const QString path = folder.file(name);
            QFile::copy(installed, path);
            test::setProgramVersion(path, version);
            if (signingKey) {
                test::signProgram(*signingKey, path);
            }
            return path;
        };
        newer = variant(QStringLiteral("newer"), QStringLiteral("1.0.0.1"), &key.privateKeyPem);
        older = variant(QStringLiteral("older"), QStringLiteral("0.9.0.0"), &key.privateKeyPem);
        sameVersion = variant(QStringLiteral("same"), QStringLiteral("1.0.0.0"), &key.privateKeyPem);
        // shorter versions than the built one: their records are padded to its record's size
        const auto shortVersion = [&](const QString& name, const QString& version) {
            const QString path = folder.file(name);
            QFile::copy(installed, path);
            QByteArray record = test::versionRecordOf(version);
            record.append(
                QByteArray(test::versionRecordOf(QStringLiteral("1.0.0.0")).size() - record.size(), '\0'));
            const QString recordFile = folder.write(name + QStringLiteral(".record"), record);
            test::runObjcopy(
                {QStringLiteral("--update-section"), QStringLiteral(".vk_version=") + recordFile}, path);
            test::signProgram(key.privateKeyPem, path);
            return path;
        };
        nineInstalled = shortVersion(QStringLiteral("nine"), QStringLiteral("1.0.9"));
        tenNewer = shortVersion(QStringLiteral("ten"), QStringLiteral("1.0.10"));
        unsigned_ = copyOfClient(QStringLiteral("unsigned"));  // as built: its signature is all zeros
        test::setReleaseKey(unsigned_, key.publicKey);
        test::setProgramVersion(unsigned_, QStringLiteral("1.0.0.1"));
        otherKey = variant(QStringLiteral("otherkey"), QStringLiteral("1.0.0.1"), &other.privateKeyPem);
        failsToStart = variant(QStringLiteral("broken"), QStringLiteral("1.0.0.1"), nullptr);
        QByteArray bytes = test::readAll(failsToStart);
        const qsizetype at = bytes.indexOf(QByteArrayLiteral("libQt6Core.so.6"));
        if (at < 0) {
            throw std::runtime_error("the program names no libQt6Core.so.6");
        }
        bytes[at + 7] = 'X';  // libQt6XCore: the loader stops it before it runs
        QFile out(failsToStart);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
            throw std::runtime_error("cannot write the broken program");
        }
        out.close();
        test::signProgram(key.privateKeyPem, failsToStart);
    }

    QString copyOfClient(const QString& name) const {
        const QString path = folder.file(name);
        if (!QFile::copy(QStringLiteral(VK_CLIENT_PATH), path)) {
            throw std::runtime_error("cannot copy the program file");
        }
        return path;
    }
};

// Whether two files hold the same bytes; when not, their sizes and the first offset where they
// differ (a program file is too large to print).
::testing::AssertionResult sameBytes(const QString& actual, const QString& expected) {
    const QByteArray a = test::readAll(actual);
    const QByteArray b = test::readAll(expected);
    if (a == b) {
        return ::testing::AssertionSuccess();
    }
    qsizetype at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) {
        ++at;
    }
    return ::testing::AssertionFailure()
           << actual.toStdString() << " (" << a.size() << " bytes) differs from " << expected.toStdString()
           << " (" << b.size() << " bytes) from offset " << at;
}

// The process that holds a data folder's lock, as the lock file names it; 0 while none does.
pid_t lockHolder(const QString& dataFolder) {
    const QString path = dataFolder + QStringLiteral("/.VeloraKarvex.lock");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    // the lock is really taken: this try must fail
    const bool taken = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (!taken) {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    // read without throwing: the link removes the file when it ends
    QFile file(path);
    const pid_t pid =
        file.open(QIODevice::ReadOnly) ? static_cast<pid_t>(file.readLine().trimmed().toLongLong()) : 0;
    return taken && pid > 0 && ::kill(pid, 0) == 0 ? pid : 0;
}

// Every process whose parent is this test: the links an updater started are handed to it when the
// updater ends (it is a subreaper).
QList<pid_t> childrenOfThisTest() {
    QList<pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (proc != nullptr) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr) {
            break;
        }
        bool numbered = false;
        const pid_t pid = QByteArray(entry->d_name).toInt(&numbered);
        if (!numbered) {
            continue;
        }
        // read without throwing: a process may end while it is looked at
        QFile statFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray stat = statFile.open(QIODevice::ReadOnly) ? statFile.readAll() : QByteArray();
        // "pid (name) state ppid ...": the name may hold blanks, the last ')' ends it
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == ::getpid()) {
            children << pid;
        }
    }
    if (proc != nullptr) {
        ::closedir(proc);
    }
    return children;
}

void endEveryChild() {
    const QList<pid_t> children = childrenOfThisTest();
    for (const pid_t pid : children) {
        ::kill(pid, SIGKILL);
    }
    for (const pid_t pid : children) {
        ::waitpid(pid, nullptr, 0);
    }
}

unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The versions the updater compares are dotted numbers, compared part by part as numbers; anything
// else has no order.
TEST(UpdaterVersions, AreComparedAsDottedNumbers) {
    struct Case {
        const char* older;
        const char* newer;
        std::optional<bool> isOlder;
    };
    const std::vector<Case> cases{
        {"1.0.0.9", "1.0.0.10", true},
        {"1.0.0.10", "1.0.0.9", false},
        {"1.0.0.1", "1.0.0.1", false},
        {"1.0.9", "1.0.10", true},
        {"2.0", "10.0", true},
        {"1.0.0.a", "1.0.0.1", std::nullopt},
        {"1.0.0.1", "1.0.0.1b", std::nullopt},
        {"", "1.0", std::nullopt},
        {"1..0", "1.0.1", std::nullopt},
        {"1.0", "-1.0", std::nullopt},
        {"1.0.0.1", "1.0.0.2\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isOlderDottedVersion(QString::fromLatin1(c.older), QString::fromLatin1(c.newer)), c.isOlder)
            << c.older << " against " << c.newer;
    }
}

struct Outcome {
    int exitCode = -1;
    bool killed = false;  // ended by a signal
};

class UpdaterRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // the links the updater starts outlive it; they become this process's children, so that the
        // test can stop them and collect them
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        programs = std::make_unique<Programs>();
    }
    static void TearDownTestSuite() { programs.reset(); }

    UpdaterRun() {
        installFolder = root.mkdir(QStringLiteral("inst met spatie's"));
        dataFolder = root.mkdir(QStringLiteral("gegevens met spatie's \u00e9"));
        downloads = dataFolder + QStringLiteral("/TempDownloads");
        QDir(dataFolder).mkpath(QStringLiteral("TempDownloads"));
        program = installFolder + QStringLiteral("/VeloraKarvexClient");
        updater = installFolder + QStringLiteral("/VeloraUpdater");
        QFile::copy(programs->installed, program);
        QFile::copy(QStringLiteral(VK_UPDATER_PATH), updater);
        QFile::copy(QStringLiteral(VK_START_COMMAND), startCommandPath());
        download = downloads + QStringLiteral("/VeloraKarvexClient");
        settingsFile = root.write(QStringLiteral("gegevens met spatie's \u00e9/VeloraKarvex.xml"),
                                  "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n"
                                  "  <Hoofdscherm>\r\n    <Debiteur_Text>1024</Debiteur_Text>\r\n"
                                  "  </Hoofdscherm>\r\n</Configuration>\r\n");
        // the settings as a run of the link leaves them: every later run leaves them the same
        runOnce();
        settingsBefore = test::readAll(settingsFile);
        writeNote();
    }
    ~UpdaterRun() override {
        // whatever the updater started ends with the test
        endEveryChild();
    }

    void writeNote() const {
        writeUpdateNote(
            updateNotePath(downloads),
            {program, {QStringLiteral("--headless"), QStringLiteral("--folder"), dataFolder}, root.path()});
    }
    // The file as the download; a second name of it where the file system allows, so that a large
    // file is not copied.
    void offer(const QString& file) const {
        QFile::remove(download);
        if (::link(QFile::encodeName(file).constData(), QFile::encodeName(download).constData()) != 0) {
            ASSERT_TRUE(QFile::copy(file, download));
        }
    }

    static QProcessEnvironment environment(const QList<std::pair<QString, QString>>& extra) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELORA_UPDATER_LOCK_WAIT_MS"), QStringLiteral("20000"));
        env.insert(QStringLiteral("VELORA_UPDATER_HOLD_MS"), QStringLiteral("1500"));
        // no display: the links it starts run without their window
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            env.remove(QString::fromLatin1(name));
        }
        for (const auto& [name, value] : extra) {
            env.insert(name, value);
        }
        return env;
    }

    // Runs the updater as the link starts it: one argument, the download's path in apostrophes.
    Outcome runUpdater(const QList<std::pair<QString, QString>>& extra = {}, const QString& argument = {}) {
        QProcess process;
        startUpdater(process, extra, argument);
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitCode(), process.exitStatus() != QProcess::NormalExit};
    }
    void startUpdater(QProcess& process, const QList<std::pair<QString, QString>>& extra = {},
                      const QString& argument = {}) {
        process.setProcessEnvironment(environment(extra));
        // the links it starts keep its output open: the output goes to a file, not a pipe
        process.setStandardOutputFile(root.file(QStringLiteral("updater.out")));
        process.setStandardErrorFile(root.file(QStringLiteral("updater.out")), QIODevice::Append);
        process.start(updater, {argument.isEmpty() ? u'\'' + download + u'\'' : argument});
        ASSERT_TRUE(process.waitForStarted());
    }
    Outcome recover(const QList<std::pair<QString, QString>>& extra = {}) {
        QProcess process;
        process.setProcessEnvironment(environment(extra));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(updater, {QStringLiteral("--recover")});
        EXPECT_TRUE(process.waitForFinished(60000));
        recoverOutput = QString::fromUtf8(process.readAll());
        return {process.exitCode(), process.exitStatus() != QProcess::NormalExit};
    }
    // A file's text; empty when it is not there.
    static QString readIfThere(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QString updaterOutput() const {
        return QString::fromUtf8(test::readAll(root.file(QStringLiteral("updater.out"))));
    }

    // The program and the updater in the installation folder, the previous program kept beside
    // them and the installation's lock: no copy left half way, no marker of an unsettled update.
    QStringList installedFiles() const {
        return QDir(installFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    inline static const QStringList kAfterAnUpdate{
        QStringLiteral(".VeloraKarvexClient.previous"), QStringLiteral(".VeloraUpdater.lock"),
        QStringLiteral("VeloraKarvexClient"), QStringLiteral("VeloraUpdater"),
        QStringLiteral("velora-karvex-start")};
    inline static const QStringList kAfterARefusal{
        QStringLiteral(".VeloraUpdater.lock"), QStringLiteral("VeloraKarvexClient"),
        QStringLiteral("VeloraUpdater"), QStringLiteral("velora-karvex-start")};
    bool marked() const {
        return QFileInfo::exists(installFolder + QStringLiteral("/.VeloraKarvexClient.update"));
    }

    QString log() const {
        return QString::fromUtf8(test::readAll(dataFolder + QStringLiteral("/VeloraUpdater.log")));
    }
    std::string everything() const {
        return (log() + QStringLiteral("\n--- updater output:\n") + updaterOutput() +
                QStringLiteral("\n--- recover:\n") + recoverOutput +
                QStringLiteral("\n--- installation log:\n") + installationLog() +
                QStringLiteral("\n--- start:\n") + readIfThere(root.file(QStringLiteral("start.out"))))
            .toStdString();
    }

    // Waits until a link holds the data folder; its process.
    pid_t waitForLink(int ms = 30000) const {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (const pid_t pid = lockHolder(dataFolder)) {
                return pid;
            }
            QThread::msleep(50);
        }
        return 0;
    }
    // Stops the link on the folder; it may be a child of an updater that watches it rather than of
    // this test.
    void stopLink() const {
        if (const pid_t pid = lockHolder(dataFolder)) {
            ::kill(pid, SIGTERM);
            const QDeadlineTimer deadline(30000);
            while (!deadline.hasExpired()) {
                const pid_t collected = ::waitpid(pid, nullptr, WNOHANG);
                if (collected == pid || (collected < 0 && !processRuns(pid))) {
                    break;
                }
                QThread::msleep(20);
            }
        }
    }
    // Waits until the updater has seen the new version hold its folder and waits out the hold time.
    // While it looks for the holder it reads the system's table of locks between any two of its
    // pauses; once it has seen it, it pauses without reading. False when the updater ended first.
    static bool updaterWaitsOutTheHold(QProcess& updater) {
        const qint64 pid = updater.processId();
        // a count from a file of /proc, read without throwing: the updater may end meanwhile
        const auto count = [](const QString& file, const QByteArray& name) -> qint64 {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly)) {
                return -1;
            }
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (line.startsWith(name)) {
                    return line.mid(name.size()).trimmed().toLongLong();
                }
            }
            return -1;
        };
        qint64 reads = -1;
        qint64 pausesThen = 0;
        while (!updater.waitForFinished(0)) {
            const qint64 readsNow = count(QStringLiteral("/proc/%1/io").arg(pid), "syscr:");
            const qint64 pauses =
                count(QStringLiteral("/proc/%1/task/%1/status").arg(pid), "voluntary_ctxt_switches:");
            if (readsNow < 0 || pauses < 0) {
                return false;
            }
            if (readsNow != reads) {
                reads = readsNow;
                pausesThen = pauses;
            } else if (pauses >= pausesThen + 3) {
                return true;
            }
            QThread::msleep(10);
        }
        return false;
    }
    QStringList commandLineOf(pid_t pid) const {
        return QString::fromUtf8(test::readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)))
            .split(QChar(0), Qt::SkipEmptyParts);
    }

    QString versionOfInstalled() const {
        QProcess p;
        p.start(program, {QStringLiteral("--version")});
        p.waitForFinished(30000);
        return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed()
                                 : QStringLiteral("exit code %1").arg(p.exitCode());
    }

    // What every case must leave: a program that runs, on a data folder whose settings the update
    // did not touch.
    void expectARunnableLink() {
        EXPECT_EQ(test::readAll(settingsFile), settingsBefore);
        EXPECT_TRUE(sameBytes(program, programs->installed) || sameBytes(program, programs->newer))
            << "the installed program is none of ours";
        EXPECT_TRUE(versionOfInstalled().startsWith(QStringLiteral("Vindo Velora Karvex koppeling")))
            << versionOfInstalled().toStdString();
        stopLink();
        runOnce();
    }
    void runOnce() const {
        QProcess once;
        once.start(program, {QStringLiteral("--headless"), QStringLiteral("--once"),
                             QStringLiteral("--folder"), dataFolder});
        ASSERT_TRUE(once.waitForFinished(60000));
        EXPECT_EQ(once.exitCode(), 0) << once.readAllStandardError().toStdString();
    }

    // The installation as it was before any update: the given program, nothing kept, no marker.
    void reinstall(const QString& file) {
        for (const QString& name :
             QDir(installFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name != u"VeloraUpdater" && name != u"velora-karvex-start") {
                const QString path = installFolder + u'/' + name;
                if (!QFile::remove(path)) {
                    QDir(path).removeRecursively();
                }
            }
        }
        QFile::copy(file, program);
        QDir(dataFolder + QStringLiteral("/Backups")).removeRecursively();
        QFile::remove(dataFolder + QStringLiteral("/VeloraUpdater.log"));
    }
    void replaceInstalledWith(const QString& file) const {
        const QString staged = program + QStringLiteral(".tmp");
        QFile::remove(staged);
        QFile::copy(file, staged);
        ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(program).constData());
    }
    // An update whose updater was killed right after the swap: the new version in place, the
    // previous one kept beside it and in Backups, the marker standing.
    void prepareUnsettled() {
        endEveryChild();
        reinstall(programs->installed);
        writeNote();
        offer(programs->newer);
        ASSERT_TRUE(
            runUpdater({{QStringLiteral("VELORA_UPDATER_FAULT"), QStringLiteral("after-swap")}}).killed)
            << everything();
        ASSERT_TRUE(marked());
        ASSERT_TRUE(sameBytes(program, programs->newer));
    }

    QString startCommandPath() const { return installFolder + QStringLiteral("/velora-karvex-start"); }
    // A start as the menu entry, the autostart entry or the service makes it: the installation's
    // start command, which becomes the link or the updater that watches it. It is left running.
    void startTheLink(const QList<std::pair<QString, QString>>& extra = {}) {
        QProcess start;
        start.setProgram(startCommandPath());
        start.setArguments({QStringLiteral("--headless"), QStringLiteral("--folder"), dataFolder});
        start.setProcessEnvironment(environment(extra));
        start.setStandardOutputFile(root.file(QStringLiteral("start.out")), QIODevice::Append);
        start.setStandardErrorFile(root.file(QStringLiteral("start.out")), QIODevice::Append);
        ASSERT_TRUE(start.startDetached());
    }
    // A start whose updater is killed at step while it puts the previous version back.
    void failAStart(const QString& step) {
        QProcess start;
        QList<std::pair<QString, QString>> extra{
            {QStringLiteral("VELORA_UPDATER_FAULT"), step},
            {QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 exit")}};
        start.setProcessEnvironment(environment(extra));
        start.setProcessChannelMode(QProcess::MergedChannels);
        start.start(startCommandPath(),
                    {QStringLiteral("--headless"), QStringLiteral("--folder"), dataFolder});
        ASSERT_TRUE(start.waitForFinished(60000));
        ASSERT_EQ(start.exitStatus(), QProcess::CrashExit)
            << QString::fromUtf8(start.readAll()).toStdString();
        ASSERT_TRUE(marked());
    }
    QString installationLog() const {
        return readIfThere(installFolder + QStringLiteral("/VeloraUpdater.log"));
    }
    static bool processRuns(pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray text = stat.readAll();
        const QByteArray state = text.mid(text.lastIndexOf(')') + 2, 1);
        return state != "Z" && state != "X";
    }
    // A link of the expected program holds the folder, once the start has settled the update; then
    // what every case must leave.
    void expectTheLinkRuns(const QString& expected) {
        const pid_t pid = waitForLink(60000);
        ASSERT_NE(pid, 0) << "no link runs\n" << everything();
        const QDeadlineTimer deadline(60000);
        while (marked() && !deadline.hasExpired()) {
            QThread::msleep(100);
        }
        EXPECT_FALSE(marked()) << everything();
        EXPECT_TRUE(sameBytes(program, expected));
        EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(lockHolder(dataFolder))), program)
            << everything();
        expectARunnableLink();
    }

    // A case of an update left unsettled: what else was left or done, the start's environment, the
    // program that runs after that start, and a line the logs must hold.
    struct SettleCase {
        const char* name;
        std::function<void()> leave;
        QList<std::pair<QString, QString>> environment;
        QString runs;
        QString said;
        std::function<void()> check = {};
    };
    void settleEach(const std::vector<SettleCase>& cases) {
        for (const SettleCase& c : cases) {
            SCOPED_TRACE(c.name);
            prepareUnsettled();
            if (c.leave) {
                c.leave();
            }
            startTheLink(c.environment);
            expectTheLinkRuns(c.runs);
            EXPECT_TRUE(installationLog().contains(c.said) || log().contains(c.said))
                << c.said.toStdString() << "\n"
                << everything();
            if (c.check) {
                c.check();
            }
            endEveryChild();
        }
    }

    inline static std::unique_ptr<Programs> programs;
    test::TempFolder root;
    QString installFolder;
    QString dataFolder;
    QString downloads;
    QString program;
    QString updater;
    QString download;
    QString settingsFile;
    QByteArray settingsBefore;
    QString recoverOutput;
};

TEST_F(UpdaterRun, ANewerSignedVersionIsInstalledStartedAndKept) {
    // what an updater killed while it copied leaves, beside the program and in Backups, goes
    QDir(dataFolder).mkpath(QStringLiteral("Backups"));
    for (const QString& left :
         {installFolder + QStringLiteral("/.VeloraKarvexClient.vk-update-999999"),
          installFolder + QStringLiteral("/..VeloraKarvexClient.previous.vk-update-999999"),
          installFolder + QStringLiteral("/.VeloraUpdater.vk-update-999999"),
          dataFolder + QStringLiteral("/Backups/.VeloraKarvexClient.vk-update-999999")}) {
        QFile file(left);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half");
    }
    // a folder where the previous program is to be kept is moved aside, and blocks nothing
    QDir().mkpath(installFolder + QStringLiteral("/.VeloraKarvexClient.previous/binnen"));
    offer(programs->newer);
    EXPECT_EQ(runUpdater().exitCode, 0) << everything();
    EXPECT_EQ(
        QDir(installFolder)
            .entryList({QStringLiteral(".VeloraKarvexClient.previous.opzij-*")}, QDir::Dirs | QDir::Hidden)
            .size(),
        1);
    EXPECT_TRUE(sameBytes(program, programs->newer));
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_EQ(installedFiles(), kAfterAnUpdate);
    EXPECT_EQ(QDir(dataFolder + QStringLiteral("/Backups")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("VeloraKarvexClient")});
    EXPECT_EQ(versionOfInstalled(), QStringLiteral("Vindo Velora Karvex koppeling 1.0.0.1"));
    // the previous version is kept beside the program and in Backups; the download and its note are gone
    EXPECT_TRUE(
        sameBytes(installFolder + QStringLiteral("/.VeloraKarvexClient.previous"), programs->installed));
    EXPECT_TRUE(sameBytes(dataFolder + QStringLiteral("/Backups/VeloraKarvexClient"), programs->installed));
    EXPECT_FALSE(QFileInfo::exists(download));
    EXPECT_FALSE(QFileInfo::exists(updateNotePath(downloads)));
    // the new version runs, from the program file, with the arguments of the note
    const pid_t pid = waitForLink();
    ASSERT_NE(pid, 0);
    EXPECT_EQ(commandLineOf(pid),
              (QStringList{program, QStringLiteral("--headless"), QStringLiteral("--folder"), dataFolder}));
    EXPECT_TRUE(
        log().contains(QStringLiteral("Versie 1.0.0.1 draait en houdt de map %1 vast").arg(dataFolder)))
        << everything();
    // the lock files are the owner's alone
    for (const QString& lock : {dataFolder + QStringLiteral("/.VeloraKarvex.lock"),
                                installFolder + QStringLiteral("/.VeloraUpdater.lock")}) {
        EXPECT_EQ(modeOf(lock), 0600u) << lock.toStdString();
    }
}

// Versions are compared as numbers, part by part: 1.0.10 is newer than 1.0.9.
TEST_F(UpdaterRun, VersionsAreComparedAsNumbers) {
    QFile::remove(program);
    QFile::copy(programs->nineInstalled, program);
    offer(programs->tenNewer);
    EXPECT_EQ(runUpdater().exitCode, 0) << everything();
    EXPECT_TRUE(sameBytes(program, programs->tenNewer));
}

// Anything but a newer program of ours, signed with the installed program's key, that starts on
// this computer, is refused: the program file stays as it was and the old version is started again.
TEST_F(UpdaterRun, AnythingElseIsRefusedAndTheOldVersionRunsAgain) {
    struct Case {
        const char* name;
        std::function<QString()> file;
        QString reason;
    };
    const std::vector<Case> cases{
        {"an HTML page",
         [&] { return root.write(QStringLiteral("page"), "<html><body>Niet gevonden</body></html>"); },
         QStringLiteral("%1 is geen programma van Vindo Velora Karvex koppeling")},
        {"a 401 body", [&] { return root.write(QStringLiteral("401"), "401 Unauthorized"); },
         QStringLiteral("%1 is geen programma van Vindo Velora Karvex koppeling")},
        {"a program of another make", [] { return QStringLiteral("/bin/true"); },
         QStringLiteral("%1 is geen programma van Vindo Velora Karvex koppeling")},
        {"an older version", [] { return programs->older; },
         QStringLiteral("versie 0.9.0.0 is niet nieuwer dan de ge\u00efnstalleerde versie 1.0.0.0")},
        {"the same version", [] { return programs->sameVersion; },
         QStringLiteral("versie 1.0.0.0 is niet nieuwer dan de ge\u00efnstalleerde versie 1.0.0.0")},
        {"an unsigned program", [] { return programs->unsigned_; }, QStringLiteral("%1 is niet ondertekend")},
        {"a program signed with another key", [] { return programs->otherKey; },
         QStringLiteral(
             "de handtekening van %1 klopt niet met de sleutel van het ge\u00efnstalleerde programma")},
        {"a damaged program",
         [&] {
             QByteArray bytes = test::readAll(programs->newer);
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
             return root.write(QStringLiteral("damaged"), bytes);
         },
         QStringLiteral(
             "de handtekening van %1 klopt niet met de sleutel van het ge\u00efnstalleerde programma")},
        {"a signed program that cannot start here", [] { return programs->failsToStart; },
         QStringLiteral("versie 1.0.0.1 start niet op deze computer: het stopt met exit code 127")},
        {"a program over the size limit",
         [&] {
             const QString big = root.file(QStringLiteral("big"));
             QFile::copy(programs->newer, big);
             QFile f(big);
             f.resize(256LL * 1024 * 1024 + 1);  // sparse: no disk is filled
             return big;
         },
         QStringLiteral("%1 is groter dan 268435456 bytes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dataFolder + QStringLiteral("/VeloraUpdater.log"));
        writeNote();
        offer(c.file());
        EXPECT_EQ(runUpdater().exitCode, 3) << everything();
        EXPECT_TRUE(sameBytes(program, programs->installed));
        EXPECT_EQ(installedFiles(), kAfterARefusal);
        EXPECT_TRUE(log().contains(QStringLiteral("Geweigerd: ") +
                                   (c.reason.contains(u"%1") ? c.reason.arg(download) : c.reason)))
            << everything();
        EXPECT_FALSE(QFileInfo::exists(download));
        const pid_t pid = waitForLink();
        ASSERT_NE(pid, 0) << "the old version does not run again";
        stopLink();
    }
    EXPECT_FALSE(QFileInfo::exists(dataFolder + QStringLiteral("/Backups/VeloraKarvexClient")));
    expectARunnableLink();
}

// A new version that takes its folder, is seen to hold it, and ends before the hold time is over is
// taken back: the previous program file is put back and started. Where the kept copy beside the
// program was changed meanwhile, its bytes are refused and the copy in Backups, still the previous
// program's, is put back.
TEST_F(UpdaterRun, ANewVersionThatDoesNotKeepRunningIsRolledBack) {
    for (const bool changeTheKeptCopy : {false, true}) {
        SCOPED_TRACE(changeTheKeptCopy ? "the kept copy changed" : "as kept");
        QFile::remove(dataFolder + QStringLiteral("/VeloraUpdater.log"));
        writeNote();
        offer(programs->newer);
        QProcess process;
        startUpdater(process, {{QStringLiteral("VELORA_UPDATER_HOLD_MS"), QStringLiteral("8000")}});
        const pid_t link = waitForLink();
        ASSERT_NE(link, 0) << everything();
        // it has held its folder, and the updater has seen it do so
        ASSERT_TRUE(updaterWaitsOutTheHold(process)) << "the updater ended before the hold time was over\n"
                                                     << everything();
        if (changeTheKeptCopy) {
            QFile kept(installFolder + QStringLiteral("/.VeloraKarvexClient.previous"));
            ASSERT_TRUE(kept.open(QIODevice::ReadWrite));
            kept.seek(kept.size() / 2);
            kept.write("verdacht");
            kept.close();
        }
        ::kill(link, SIGKILL);
        ::waitpid(link, nullptr, 0);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 5) << everything();
        EXPECT_TRUE(sameBytes(program, programs->installed));
        EXPECT_TRUE(QFileInfo(program).isExecutable());
        EXPECT_FALSE(marked());
        EXPECT_TRUE(log().contains(QStringLiteral("Versie 1.0.0.0 is teruggezet"))) << everything();
        EXPECT_EQ(
            log().contains(
                QStringLiteral(
                    "%1/.VeloraKarvexClient.previous is niet meer de bewaarde vorige versie; die wordt niet "
                    "teruggezet")
                    .arg(installFolder)),
            changeTheKeptCopy)
            << everything();
        ASSERT_NE(waitForLink(), 0) << "the old version does not run again";
        EXPECT_EQ(versionOfInstalled(), QStringLiteral("Vindo Velora Karvex koppeling 1.0.0.0"));
        stopLink();
    }
    expectARunnableLink();
}

// The updater ended at each of its steps (a log-out, a power cut, kill) leaves a program that runs,
// and the next start settles what it left: a new version that was in place gets its chance at that
// start and, running, confirms itself; one that the updater had started runs on and confirms
// itself.
TEST_F(UpdaterRun, AnUpdaterEndedAtAnyStepLeavesAProgramThatRuns) {
    struct Case {
        const char* step;
        bool swapped;  // the new program was in place when the updater ended
        bool marked;   // the marker stood
    };
    const std::vector<Case> cases{
        {"after-staging", false, false}, {"after-keeping", false, false}, {"before-swap", false, true},
        {"after-swap", true, true},      {"during-watch", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        reinstall(programs->installed);
        writeNote();
        offer(programs->newer);
        const Outcome run =
            runUpdater({{QStringLiteral("VELORA_UPDATER_FAULT"), QString::fromLatin1(c.step)}});
        EXPECT_TRUE(run.killed) << everything();
        EXPECT_TRUE(sameBytes(program, c.swapped ? programs->newer : programs->installed));
        EXPECT_EQ(marked(), c.marked);
        startTheLink();
        expectTheLinkRuns(c.swapped ? programs->newer : programs->installed);
        endEveryChild();
        // a staged copy that the killed updater left goes at the next start that finds a marker or the
        // next updater's start
        const QStringList left =
            QDir(installFolder)
                .entryList({QStringLiteral(".VeloraKarvexClient*.vk-update-*")}, QDir::Files | QDir::Hidden);
        if (!left.isEmpty()) {
            offer(programs->older);
            EXPECT_EQ(runUpdater().exitCode, 3) << everything();
            EXPECT_TRUE(QDir(installFolder)
                            .entryList({QStringLiteral(".VeloraKarvexClient*.vk-update-*")},
                                       QDir::Files | QDir::Hidden)
                            .isEmpty());
        }
        endEveryChild();
    }
}

// What the next start does with an update its updater left unsettled, with no clock in it: the
// new version gets one chance, watched, and the previous version is put back and started in the
// same start when it does not take its folder and keep it.
TEST_F(UpdaterRun, TheNextStartSettlesAnUpdateAtOnce) {
    qint64 hung = 0;
    const std::vector<SettleCase> cases{
        {"a new version that runs",
         {},
         {},
         programs->newer,
         QStringLiteral("Versie 1.0.0.1 draait en houdt de map %1 vast; de update is bevestigd")
             .arg(dataFolder)},
        {"a marker from the future, a release that exits at once",
         [&] {
             UpdateMarker marker = *readUpdateMarker(FolderHandle::open(installFolder));
             marker.writtenMs = QDateTime::currentMSecsSinceEpoch() + 365LL * 24 * 3600 * 1000;
             marker.watchMs = 1000LL * 1000 * 1000 * 1000;
             writeUpdateMarker(FolderHandle::open(installFolder), marker);
         },
         {{QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 exit")}},
         programs->installed,
         QStringLiteral("Versie 1.0.0.1 is gestopt met exit code 70")},
        {"a new version that does not start here",
         [&] { replaceInstalledWith(programs->failsToStart); },
         {},
         programs->installed,
         QStringLiteral("De nieuwe versie start niet: het stopt met exit code 127")},
        {"a release that dies 3 s after taking its folder",
         {},
         {{QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 dies")},
          {QStringLiteral("VELORA_UPDATER_HOLD_MS"), QStringLiteral("6000")}},
         programs->installed,
         QStringLiteral("Versie 1.0.0.1 is gestopt met exit code 71")},
        {"a release that never takes its folder",
         {},
         {{QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 hang")},
          {QStringLiteral("VELORA_UPDATER_START_WAIT_MS"), QStringLiteral("3000")}},
         programs->installed,
         QStringLiteral("Versie 1.0.0.1 houdt de map %1 niet vast; ze is gestopt").arg(dataFolder)},
        {"a new version that had its chance at an earlier start",
         [&] {
             UpdateMarker marker = *readUpdateMarker(FolderHandle::open(installFolder));
             marker.chances = 1;
             writeUpdateMarker(FolderHandle::open(installFolder), marker);
         },
         {},
         programs->installed,
         QStringLiteral("Versie 1.0.0.1 heeft haar kans gehad en heeft de update niet bevestigd")},
        {"a rollback cut short before its rename",
         [&] { failAStart(QStringLiteral("rollback-staged")); },
         {{QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 exit")}},
         programs->installed,
         QStringLiteral("Het terugzetten van de vorige versie werd onderbroken; het wordt afgemaakt")},
        {"a rollback cut short after its rename",
         [&] { failAStart(QStringLiteral("rollback-renamed")); },
         {{QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 exit")}},
         programs->installed,
         QStringLiteral("De vorige versie staat er weer; het terugzetten is afgerond")},
        {"a release that never takes its folder, its updater killed in its watch",
         [&] {
             endEveryChild();
             reinstall(programs->installed);
             writeNote();
             offer(programs->newer);
             ASSERT_TRUE(
                 runUpdater({{QStringLiteral("VELORA_UPDATER_FAULT"), QStringLiteral("during-watch")},
                             {QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 hang")}})
                     .killed);
             hung = readUpdateMarker(FolderHandle::open(installFolder))->started.pid;
             ASSERT_GT(hung, 0);
             ASSERT_EQ(::kill(static_cast<pid_t>(hung), 0), 0) << "the hung version does not run";
         },
         {{QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 hang")},
          {QStringLiteral("VELORA_UPDATER_START_WAIT_MS"), QStringLiteral("3000")}},
         programs->installed,
         QStringLiteral("draait zonder haar map vast te houden; ze wordt gestopt"),
         [&] { EXPECT_FALSE(processRuns(static_cast<pid_t>(hung))) << "the hung version still runs"; }},
    };
    settleEach(cases);
}

// A rollback tries every kept copy: beside the program first, then the data folder's Backups,
// each only with the recorded bytes and our signature. Where none serves, every start says what a
// person must do, until it is done.
TEST_F(UpdaterRun, EveryKeptCopyIsTried) {
    const QString kept = installFolder + QStringLiteral("/.VeloraKarvexClient.previous");
    const QString fromBackups =
        QStringLiteral("De vorige versie is teruggezet uit %1/Backups/VeloraKarvexClient").arg(dataFolder);
    const QList<std::pair<QString, QString>> exits{
        {QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 exit")}};
    const std::vector<SettleCase> cases{
        {"the copy beside the program missing", [&] { QFile::remove(kept); }, exits, programs->installed,
         fromBackups},
        {"the copy beside the program replaced",
         [&] {
             QFile::remove(kept);
             QFile::copy(programs->older, kept);
         },
         exits, programs->installed, fromBackups},
        {"the copy beside the program a link to it",
         [&] {
             QFile::remove(kept);
             QFile::link(programs->installed, kept);
         },
         exits, programs->installed, fromBackups},
        {"a folder in place of the copy beside the program",
         [&] {
             QFile::remove(kept);
             QDir().mkpath(kept + QStringLiteral("/binnen"));
         },
         exits, programs->installed, QStringLiteral("%1 is geen bestand; het staat nu opzij als").arg(kept)},
    };
    settleEach(cases);

    // none serves: said at every start; put right by hand, the next start puts it back
    prepareUnsettled();
    QFile::remove(kept);
    QFile::remove(dataFolder + QStringLiteral("/Backups/VeloraKarvexClient"));
    const QString byHand = QStringLiteral(
                               "Geen bewaarde kopie van de vorige versie is bruikbaar: zet een ondertekende "
                               "versie van %1 met de hand terug")
                               .arg(program);
    for (int start = 1; start <= 2; ++start) {
        QProcess once;
        once.setProcessEnvironment(environment(exits));
        once.start(startCommandPath(),
                   {QStringLiteral("--headless"), QStringLiteral("--folder"), dataFolder});
        ASSERT_TRUE(once.waitForFinished(60000));
        EXPECT_EQ(installationLog().count(byHand), start) << everything();
    }
    QFile::copy(programs->installed, kept);
    startTheLink(exits);
    expectTheLinkRuns(programs->installed);
}

// A marker that cannot be read is settled from what is installed: where the installed program is
// the kept copy the marker goes; otherwise a marker is written anew from the two, and the new
// version gets one chance.
TEST_F(UpdaterRun, ADamagedMarkerIsSettledFromWhatIsInstalled) {
    const QString markerFile = installFolder + QStringLiteral("/.VeloraKarvexClient.update");
    const auto cutShort = [&] {
        const QByteArray text = test::readAll(markerFile);
        QFile::remove(markerFile);
        root.write(QStringLiteral("cut"), text.left(text.size() / 2));
        QFile::copy(root.file(QStringLiteral("cut")), markerFile);
    };
    const QString damaged = QStringLiteral(
        "is geen updatemarkering; het ge\u00efnstalleerde programma wordt "
        "vergeleken met de bewaarde kopie");
    const QList<std::pair<QString, QString>> exits{
        {QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 exit")}};
    const std::vector<SettleCase> cases{
        {"a marker cut short, a release that exits at once", cutShort, exits, programs->installed, damaged},
        {"a marker cut short, a new version that runs",
         cutShort,
         {},
         programs->newer,
         QStringLiteral("Een nieuwe updatemarkering is geschreven uit wat er ge\u00efnstalleerd is")},
        {"a marker that is a link",
         [&] {
             const QString elsewhere = root.file(QStringLiteral("markering"));
             QFile::remove(elsewhere);
             QFile::rename(markerFile, elsewhere);
             QFile::link(elsewhere, markerFile);
         },
         exits, programs->installed, QStringLiteral("Versie 1.0.0.1 is gestopt met exit code 70")},
        {"a marker that is a pipe without a writer",
         [&] {
             QFile::remove(markerFile);
             ::mkfifo(QFile::encodeName(markerFile).constData(), 0600);
         },
         exits, programs->installed, QStringLiteral("Versie 1.0.0.1 is gestopt met exit code 70")},
        {"a marker over 64 KiB",
         [&] {
             QFile f(markerFile);
             f.open(QIODevice::Append);
             f.write(QByteArray(65 * 1024, ' '));
         },
         exits, programs->installed, QStringLiteral("is groter dan 65536 bytes")},
        {"a marker cut short of an update that did not go through",
         [&] {
             cutShort();
             replaceInstalledWith(programs->installed);
         },
         exits, programs->installed,
         QStringLiteral("Het ge\u00efnstalleerde programma is de bewaarde vorige versie; de markering wordt "
                        "verwijderd")},
    };
    settleEach(cases);
}

// A link confirms the unsettled update of its installation only as the new version, and only while
// no updater or --recover works there; the previous version leaves the marker for --recover.
TEST_F(UpdaterRun, OnlyTheNewVersionConfirmsItsUpdate) {
    offer(programs->newer);
    ASSERT_TRUE(runUpdater({{QStringLiteral("VELORA_UPDATER_FAULT"), QStringLiteral("after-swap")}}).killed);
    ASSERT_TRUE(marked()) << everything();
    struct Case {
        const char* name;
        QString installed;
        bool installationHeld;
        ConfirmOutcome outcome;
        bool markedAfter;
    };
    const std::vector<Case> cases{
        {"the new version, an updater at work", programs->newer, true, ConfirmOutcome::Busy, true},
        {"the previous version", programs->installed, false, ConfirmOutcome::PreviousRuns, true},
        {"the new version", programs->newer, false, ConfirmOutcome::Confirmed, false},
        {"nothing unsettled", programs->newer, false, ConfirmOutcome::NothingToConfirm, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString staged = program + QStringLiteral(".tmp");
        QFile::remove(staged);
        ASSERT_TRUE(QFile::copy(c.installed, staged));
        ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(program).constData()), 0);
        const int fd =
            ::open(QFile::encodeName(installFolder + QStringLiteral("/.VeloraUpdater.lock")).constData(),
                   O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (c.installationHeld) {
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        }
        EXPECT_EQ(static_cast<int>(confirmUpdate(program)), static_cast<int>(c.outcome));
        ::close(fd);
        EXPECT_EQ(marked(), c.markedAfter);
    }
    // the four lines of an earlier updater's marker are confirmed as well
    const FolderHandle installation = FolderHandle::open(installFolder);
    const QByteArray earlier = "previous " +
                               programDigest(installation, QStringLiteral(".VeloraKarvexClient.previous")) +
                               "\nnew " + programDigest(installation, QStringLiteral("VeloraKarvexClient")) +
                               "\nwritten-ms 1765000000000\nwatch-ms 40000\n";
    root.write(QStringLiteral("earlier-marker"), earlier);
    ASSERT_TRUE(QFile::copy(root.file(QStringLiteral("earlier-marker")),
                            installFolder + QStringLiteral("/.VeloraKarvexClient.update")));
    EXPECT_EQ(static_cast<int>(confirmUpdate(program)), static_cast<int>(ConfirmOutcome::Confirmed));
    EXPECT_FALSE(marked());
}

// A live update replaces only the program file: a version that runs, with nothing unsettled, puts
// the updater it carries beside itself, written whole, where an updater of an earlier version lies.
// An installation without an updater gets none.
TEST_F(UpdaterRun, AVersionThatRunsBringsTheUpdaterItCarries) {
    const QByteArray built = test::readAll(QStringLiteral(VK_UPDATER_PATH));
    for (const bool besideIt : {false, true}) {
        SCOPED_TRACE(besideIt ? "an earlier updater beside it" : "no updater beside it");
        QFile::remove(updater);
        if (besideIt) {
            QFile earlier(updater);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("#!/bin/sh\n# het updateprogramma van een eerdere versie\nexit 0\n");
            earlier.close();
            ::chmod(QFile::encodeName(updater).constData(), 0755);
        }
        QFile::remove(dataFolder + QStringLiteral("/Logboek.txt"));
        QProcess link;
        link.setProcessEnvironment(environment({}));
        link.start(program, {QStringLiteral("--headless"), QStringLiteral("--folder"), dataFolder});
        ASSERT_TRUE(link.waitForStarted());
        const QDeadlineTimer deadline(30000);
        while (besideIt && test::readAll(updater) != built && !deadline.hasExpired()) {
            QThread::msleep(200);
        }
        if (!besideIt) {
            QThread::msleep(13000);  // past the moment a running version renews its updater
        }
        link.terminate();
        ASSERT_TRUE(link.waitForFinished(30000));
        EXPECT_EQ(QFileInfo::exists(updater), besideIt);
        if (besideIt) {
            EXPECT_TRUE(test::readAll(updater) == built) << "the updater was not renewed";
            EXPECT_EQ(modeOf(updater), 0755u);
            EXPECT_TRUE(
                QDir(installFolder)
                    .entryList({QStringLiteral(".VeloraUpdater.vk-update-*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
        }
    }
    // the updater it brought works: an update through it
    offer(programs->newer);
    EXPECT_EQ(runUpdater().exitCode, 0) << everything();
}

// A stop request during the watch waits until the update is settled.
TEST_F(UpdaterRun, AStopRequestDuringTheWatchWaitsForTheOutcome) {
    offer(programs->newer);
    QProcess process;
    startUpdater(process, {{QStringLiteral("VELORA_UPDATER_HOLD_MS"), QStringLiteral("3000")}});
    ASSERT_NE(waitForLink(), 0) << everything();
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        ::kill(static_cast<pid_t>(process.processId()), signal);
    }
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << everything();
    EXPECT_FALSE(marked());
    EXPECT_TRUE(sameBytes(program, programs->newer));
}

// The note only says how the link ran. Whatever else it says, or however it cannot be read, the
// program beside the updater is what is checked and started, on the download's data folder, and a
// good update is not taken back for it.
TEST_F(UpdaterRun, TheNoteDecidesNothingButHowTheLinkRan) {
    const QString shellWasHere = root.file(QStringLiteral("shell-was-here"));
    const QString otherCopy = root.mkdir(QStringLiteral("elders")) + QStringLiteral("/VeloraKarvexClient");
    QFile::copy(programs->otherKey, otherCopy);
    struct Case {
        const char* name;
        std::function<void(const QString& note)> write;
        bool withDisplay;
        QStringList arguments;  // of the link the updater starts, after the program
    };
    const auto jsonNote = [](const QString& programFile, const QStringList& arguments) {
        return [=](const QString& note) {
            QFile::remove(note);
            writeUpdateNote(note, {programFile, arguments, QStringLiteral("/")});
        };
    };
    const auto rawNote = [](const QByteArray& bytes) {
        return [=](const QString& note) {
            QFile::remove(note);
            QFile f(note);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
    };
    const QStringList headlessOnData{QStringLiteral("--headless"), QStringLiteral("--folder"), dataFolder};
    const QStringList windowOnData{QStringLiteral("--folder"), dataFolder};
    int writer = -1;  // the writing end of a pipe as the note, held while the updater runs
    const std::vector<Case> cases{
        {"a shell with a command",
         jsonNote(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), "touch '" + shellWasHere + "'"}), false,
         headlessOnData},
        {"a relative program file", jsonNote(QStringLiteral("VeloraKarvexClient"), headlessOnData), false,
         headlessOnData},
        {"another copy of the program", jsonNote(otherCopy, headlessOnData), false, headlessOnData},
        {"a folder as the program", jsonNote(installFolder, headlessOnData), false, headlessOnData},
        {"another data folder",
         jsonNote(program, {QStringLiteral("--headless"), QStringLiteral("--folder"), root.path()}), false,
         headlessOnData},
        {"a malformed note, with a display", rawNote("{\"programFile\": [\n\"kapot"), true, windowOnData},
        {"a malformed note, without a display", rawNote("{\"programFile\": [\n\"kapot"), false,
         headlessOnData},
        {"a huge note", rawNote(QByteArray(65 * 1024, ' ') + "{}"), false, headlessOnData},
        // whole and headless, but over the note's own limit: not read, so the window, as the link
        // hands over
        {"a huge note that says headless, with a display",
         [&](const QString& note) {
             QFile::remove(note);
             writeUpdateNote(note, {program, headlessOnData, root.path()});
             QFile f(note);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(QByteArray(65 * 1024, ' '));
         },
         true, windowOnData},
        {"a pipe without a writer (an open that waits would wait for ever)",
         [&](const QString& note) {
             QFile::remove(note);
             ASSERT_EQ(::mkfifo(QFile::encodeName(note).constData(), 0600), 0);
         },
         false, headlessOnData},
        {"a pipe held open for writing (a read would wait for ever)",
         [&](const QString& note) {
             QFile::remove(note);
             ASSERT_EQ(::mkfifo(QFile::encodeName(note).constData(), 0600), 0);
             writer = ::open(QFile::encodeName(note).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(writer, 0);
         },
         false, headlessOnData},
        {"a link to an endless device",
         [](const QString& note) {
             QFile::remove(note);
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), note));
         },
         false, headlessOnData},
        {"a link to a note elsewhere (headless), with a display",
         [&](const QString& note) {
             QFile::remove(note);
             const QString elsewhere = root.file(QStringLiteral("elders/notitie"));
             QFile::remove(elsewhere);
             writeUpdateNote(elsewhere, {program, headlessOnData, root.path()});
             ASSERT_TRUE(QFile::link(elsewhere, note));
         },
         true, windowOnData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto closeWriter = qScopeGuard([&] {
            if (writer >= 0) {
                ::close(writer);
                writer = -1;
            }
        });
        QFile::remove(program);
        QFile::copy(programs->installed, program);
        QFile::remove(dataFolder + QStringLiteral("/VeloraUpdater.log"));
        c.write(updateNotePath(downloads));
        offer(programs->newer);
        QList<std::pair<QString, QString>> extra;
        if (c.withDisplay) {
            extra.append({QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")});
        }
        EXPECT_EQ(runUpdater(extra).exitCode, 0) << everything();
        EXPECT_TRUE(sameBytes(program, programs->newer));
        EXPECT_TRUE(sameBytes(otherCopy, programs->otherKey));
        EXPECT_FALSE(QFileInfo::exists(shellWasHere));
        const pid_t pid = waitForLink();
        ASSERT_NE(pid, 0) << everything();
        EXPECT_EQ(commandLineOf(pid), QStringList{program} + c.arguments);
        stopLink();
        endEveryChild();
        QFile::remove(updateNotePath(downloads));
    }
}

// Every file the updater opens in the data folder is opened below it without following a link,
// without blocking and with a size limit; an argument that is not a plain file directly in
// TempDownloads touches nothing.
TEST_F(UpdaterRun, TheDataFolderCannotLeadTheUpdaterElsewhere) {
    // the log and Backups as links: nothing is written where they point, the update goes on
    const QString elsewhere = root.mkdir(QStringLiteral("elders"));
    const QString target = root.write(QStringLiteral("elders/doel.txt"), "ongewijzigd");
    ASSERT_TRUE(QFile::link(target, dataFolder + QStringLiteral("/VeloraUpdater.log")));
    ASSERT_TRUE(QFile::link(elsewhere, dataFolder + QStringLiteral("/Backups")));
    offer(programs->newer);
    EXPECT_EQ(runUpdater().exitCode, 0) << everything();
    EXPECT_EQ(test::readAll(target), QByteArray("ongewijzigd"));
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("doel.txt")});
    EXPECT_TRUE(sameBytes(program, programs->newer));
    stopLink();

    // arguments that are not as the link gives them: they name no data folder's TempDownloads
    const QString outside = root.mkdir(QStringLiteral("x")) + QStringLiteral("/y");
    QDir().mkpath(outside);
    const QString txt = root.write(QStringLiteral("x/y/file.txt"), "blijft");
    QDir().mkpath(downloads + QStringLiteral("/sub"));
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString argument;
    };
    const std::vector<Case> cases{
        {"a file outside TempDownloads", [] {}, u'\'' + txt + u'\''},
        {"a path through ..", [&] { offer(programs->newer); },
         u'\'' + downloads + QStringLiteral("/../TempDownloads/VeloraKarvexClient'")},
        {"a relative path", [] {}, QStringLiteral("'TempDownloads/VeloraKarvexClient'")},
        {"no apostrophes", [] {}, download},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const QStringList dataBefore =
            QDir(dataFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QStringList installBefore = installedFiles();
        const QByteArray logBefore = test::readAll(dataFolder + QStringLiteral("/VeloraUpdater.log"));
        QProcess process;
        process.setProcessEnvironment(environment({}));
        process.start(updater, {c.argument});
        ASSERT_TRUE(process.waitForFinished(10000)) << "the updater hangs";
        EXPECT_EQ(process.exitCode(), 1);
        const QString said = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(said.count(u'\n'), 1) << said.toStdString();
        EXPECT_EQ(QDir(dataFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  dataBefore);
        EXPECT_EQ(installedFiles(), installBefore);
        EXPECT_EQ(test::readAll(dataFolder + QStringLiteral("/VeloraUpdater.log")), logBefore);
        EXPECT_EQ(QDir(root.file(QStringLiteral("x")))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("y")});
        EXPECT_EQ(test::readAll(txt), QByteArray("blijft"));
    }
}

// While the link holds its folder nothing is replaced; the updater gives up and says so. A lock
// file that an earlier version left readable by all becomes the owner's alone.
TEST_F(UpdaterRun, ALinkThatKeepsItsFolderIsLeftAlone) {
    offer(programs->newer);
    const QString lockFile = dataFolder + QStringLiteral("/.VeloraKarvex.lock");
    const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0644), 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(runUpdater({{QStringLiteral("VELORA_UPDATER_LOCK_WAIT_MS"), QStringLiteral("1000")}}).exitCode,
              2);
    ::close(fd);
    EXPECT_TRUE(sameBytes(program, programs->installed));
    EXPECT_TRUE(QFileInfo::exists(download));
    EXPECT_TRUE(log().contains(
        QStringLiteral(
            "De koppeling heeft de map %1 na 1 seconden nog niet vrijgegeven; er is niets veranderd")
            .arg(dataFolder)))
        << everything();
    EXPECT_EQ(lockHolder(dataFolder), 0) << "nothing was started";
    EXPECT_EQ(modeOf(lockFile), 0600u);
}

// Every refusal starts the link that handed the download over again, whatever the reason: a
// download that is no plain file, an installation folder that cannot be written or is full, a lock
// file that is a link. The program file stays as it was.
TEST_F(UpdaterRun, EveryRefusalStartsTheLinkThatRanBefore) {
    const QString lockFile = installFolder + QStringLiteral("/.VeloraUpdater.lock");
    std::optional<test::ReadOnlyFolder> readOnly;
    std::optional<test::SmallDisk> disk;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int exitCode;
        QString said;
    };
    const std::vector<Case> cases{
        {"a pipe without a writer as the download",
         [&] {
             QFile::remove(download);
             ASSERT_EQ(::mkfifo(QFile::encodeName(download).constData(), 0600), 0);
         },
         3, QStringLiteral("Geweigerd: %1 is geen gewoon bestand").arg(download)},
        {"a folder as the download",
         [&] {
             QFile::remove(download);
             QDir().mkpath(download);
         },
         3, QStringLiteral("Geweigerd: ")},
        {"a link to an endless device as the download",
         [&] {
             QFile::remove(download);
             QFile::link(QStringLiteral("/dev/zero"), download);
         },
         3, QStringLiteral("Geweigerd: ")},
        {"a download that is gone", [&] { QFile::remove(download); }, 3, QStringLiteral("Geweigerd: ")},
        {"the installation's lock file a link",
         [&] {
             offer(programs->newer);
             QFile::remove(lockFile);
             QFile::link(root.write(QStringLiteral("elders-slot"), ""), lockFile);
         },
         4, QStringLiteral("er kan niets ge\u00efnstalleerd worden")},
        {"a read-only installation folder",
         [&] {
             offer(programs->newer);
             QFile::remove(lockFile);
             readOnly.emplace(installFolder);
         },
         4, QStringLiteral("er kan niets ge\u00efnstalleerd worden")},
        {"a full disk under the installation",
         [&] {
             offer(programs->newer);
             // room for the program and the updater (a build with the sanitizers makes them large)
             const qint64 room = QFileInfo(programs->installed).size() +
                                 QFileInfo(QStringLiteral(VK_UPDATER_PATH)).size() + 8 * 1024 * 1024;
             disk.emplace(installFolder, static_cast<int>(room / 1024));
             QFile::copy(programs->installed, program);
             QFile::copy(QStringLiteral(VK_UPDATER_PATH), updater);
             disk->fill();
         },
         4, QStringLiteral("(geen ruimte meer op de schijf)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dataFolder + QStringLiteral("/VeloraUpdater.log"));
        writeNote();
        c.prepare();
        EXPECT_EQ(runUpdater().exitCode, c.exitCode) << everything();
        EXPECT_TRUE(sameBytes(program, programs->installed));
        EXPECT_TRUE(log().contains(c.said)) << c.said.toStdString() << "\n" << everything();
        ASSERT_NE(waitForLink(), 0) << "the link that ran before does not run again\n" << everything();
        expectARunnableLink();
        endEveryChild();
        readOnly.reset();
        disk.reset();
        QDir(download).removeRecursively();
        QFile::remove(download);
        QFile::remove(lockFile);
    }
}

// While another updater works on the installation nothing is changed and nothing started: that one
// starts the link.
TEST_F(UpdaterRun, AnotherUpdaterAtWorkIsLeftAlone) {
    offer(programs->newer);
    const int fd =
        ::open(QFile::encodeName(installFolder + QStringLiteral("/.VeloraUpdater.lock")).constData(),
               O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(runUpdater({{QStringLiteral("VELORA_UPDATER_LOCK_WAIT_MS"), QStringLiteral("1000")}}).exitCode,
              2);
    EXPECT_TRUE(log().contains(
        QStringLiteral("Een andere update van %1 is bezig; er is niets veranderd").arg(installFolder)))
        << everything();
    EXPECT_EQ(lockHolder(dataFolder), 0) << "something was started";

    // nor does a start settle anything meanwhile, however the installed program fares
    ::close(fd);
    prepareUnsettled();
    replaceInstalledWith(programs->failsToStart);
    const int held =
        ::open(QFile::encodeName(installFolder + QStringLiteral("/.VeloraUpdater.lock")).constData(),
               O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(recover({{QStringLiteral("VELORA_UPDATER_RECOVER_WAIT_MS"), QStringLiteral("300")}}).exitCode,
              0);
    ::close(held);
    EXPECT_TRUE(marked());
    EXPECT_TRUE(sameBytes(program, programs->failsToStart));
    EXPECT_TRUE(recoverOutput.contains(
        QStringLiteral("Een andere update van %1 is bezig; er wordt niets hersteld").arg(installFolder)))
        << everything();
    // once it is done, the next start puts the previous version back
    startTheLink();
    expectTheLinkRuns(programs->installed);
}

}  // namespace
}  // namespace vk
