// Every crash state of an update, checked against the real programs.
//
// A real installation (a signed copy of this build's program with a test release key, the updater
// and the start command beside it) and its data folder, with a newer signed version downloaded into
// TempDownloads, lie under one root. The updater's run is recorded by the crash simulator
// (vk_crashsim): once on the road where the new version runs, once where it fails so that the
// previous version is put back. The links and probes it starts are its children and pass through
// unrecorded. For each point k of the record the states a cut there leaves are laid out (a kill of
// the updater, a strict power cut, a power cut on a file system in ordered mode; see CrashModel.h),
// each distinct state once for each version it must come to, and the link is started as every
// start starts it: through the installation's start command, which settles what the cut left.
// Then:
//   - right after the cut, a marker of an unsettled update, where there is one, is whole;
//   - a link runs and holds its data folder, and no marker is left once the start has settled;
//   - the installed program holds the bytes of one of the two versions (both signed), answers
//     --version and ends a --headless --once run well;
//   - on the road where the new version runs, once the updater has gone on past the rename that puts
//     it in place, it stays in place; the version that fails is never what runs.
//
// Points: a run of writes into one file differs from point to point only in how much of that file
// is written, so of each run the points before its first write, after its half and after its last
// are cut; a write into the updater's log changes nothing a start reads, so the point after it is
// not cut apart from the point before it.
//
// Not covered: a write torn within a block, a disk that lies about its flushes, and the states a
// cut leaves where write-back kept one step alone.

#include "crashsim/CrashModel.h"
#include "support/ReleaseKit.h"
#include "support/TempFolder.h"
#include "update/UpdateMarker.h"
#include "update/UpdateNote.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <set>

namespace vk {
namespace {

using crashsim::Cut;
using crashsim::Model;

constexpr int kPatienceMs = 60000;
const QString kProgram = QStringLiteral("VeloraKarvexClient");

// The two versions of the test: 1.0.0.0 with the test key as its release key, and 1.0.0.1, both
// signed with that key.
struct Programs {
    test::TempFolder folder;
    QString installed;
    QString newer;

    Programs() {
        const test::TestKeyPair key = test::makeTestKeyPair(folder.path(), QStringLiteral("test"));
        installed = folder.file(QStringLiteral("installed"));
        if (!QFile::copy(QStringLiteral(VK_CLIENT_PATH), installed)) {
            throw std::runtime_error("cannot copy the program file");
        }
        test::setReleaseKey(installed, key.publicKey);
        test::signProgram(key.privateKeyPem, installed);
        newer = folder.file(QStringLiteral("newer"));
        QFile::copy(installed, newer);
        test::setProgramVersion(newer, QStringLiteral("1.0.0.1"));
        test::signProgram(key.privateKeyPem, newer);
    }
};

// Every process whose parent is this test (a subreaper: what the updater and the start command
// leave running is handed to it); empty when there is none.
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
        QFile statFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray stat = statFile.open(QIODevice::ReadOnly) ? statFile.readAll() : QByteArray();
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

// Kills and collects them, until none is left: the link that a killed updater watched is handed to
// this test only when that updater ends.
void endEveryChild() {
    for (QList<pid_t> children = childrenOfThisTest(); !children.isEmpty(); children = childrenOfThisTest()) {
        for (const pid_t pid : children) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : children) {
            ::waitpid(pid, nullptr, 0);
        }
    }
}

// The process that holds a data folder's lock, as the lock file names it; 0 while none does.
pid_t lockHolder(const QString& dataFolder) {
    const QString path = dataFolder + QStringLiteral("/.VeloraKarvex.lock");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const bool taken = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (!taken) {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    QFile file(path);
    const pid_t pid =
        file.open(QIODevice::ReadOnly) ? static_cast<pid_t>(file.readLine().trimmed().toLongLong()) : 0;
    return taken && pid > 0 && ::kill(pid, 0) == 0 ? pid : 0;
}

// A road of the update: what the new version does when it runs, and the updater's exit code.
struct Road {
    const char* name;
    bool newVersionFails;
    int exitCode;
};

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

class UpdaterPowerCuts : public ::testing::TestWithParam<Road> {
protected:
    static void SetUpTestSuite() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        programs = std::make_unique<Programs>();
    }
    static void TearDownTestSuite() { programs.reset(); }

    void SetUp() override {
        // In memory: the states are laid out by the model, and a flush there costs nothing.
        ASSERT_TRUE(memory.isValid());
        root = memory.path();
        installFolder = root + QStringLiteral("/inst");
        dataFolder = root + QStringLiteral("/data");
        program = installFolder + u'/' + kProgram;
        const QString downloads = dataFolder + QStringLiteral("/TempDownloads");
        ASSERT_TRUE(QDir().mkpath(installFolder) && QDir().mkpath(downloads));
        ASSERT_TRUE(QFile::copy(programs->installed, program));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(VK_UPDATER_PATH), installFolder + QStringLiteral("/VeloraUpdater")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VK_START_COMMAND), startCommand()));
        QFile settings(dataFolder + QStringLiteral("/VeloraKarvex.xml"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n"
            "  <Hoofdscherm>\r\n    <Debiteur_Text>1024</Debiteur_Text>\r\n"
            "  </Hoofdscherm>\r\n</Configuration>\r\n");
        settings.close();
        // the data folder as a run of the link leaves it
        ASSERT_EQ(runOnce(), 0);
        writeUpdateNote(
            updateNotePath(downloads),
            {program, {QStringLiteral("--headless"), QStringLiteral("--folder"), dataFolder}, root});
        download = downloads + u'/' + kProgram;
        ASSERT_TRUE(QFile::copy(programs->newer, download));
    }
    void TearDown() override { endEveryChild(); }

    QString startCommand() const { return installFolder + QStringLiteral("/velora-karvex-start"); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELORA_UPDATER_LOCK_WAIT_MS"), QStringLiteral("20000"));
        env.insert(QStringLiteral("VELORA_UPDATER_HOLD_MS"), QStringLiteral("500"));
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_PRELOAD"}) {
            env.remove(QString::fromLatin1(name));
        }
        if (GetParam().newVersionFails) {
            // the version fails wherever it runs: in the updater's watch and at every later start
            env.insert(QStringLiteral("VELORA_TEST_FAILING_RELEASE"), QStringLiteral("1.0.0.1 exit"));
        }
        return env;
    }

    int runOnce() const {
        QProcess once;
        once.setProcessEnvironment(environment());
        once.start(program, {QStringLiteral("--headless"), QStringLiteral("--once"),
                             QStringLiteral("--folder"), dataFolder});
        if (!once.waitForFinished(kPatienceMs)) {
            return -1;
        }
        return once.exitStatus() == QProcess::NormalExit ? once.exitCode() : -1;
    }
    int runVersion() const {
        QProcess version;
        version.setProcessEnvironment(environment());
        version.start(program, {QStringLiteral("--version")});
        if (!version.waitForFinished(kPatienceMs)) {
            return -1;
        }
        return version.exitStatus() == QProcess::NormalExit ? version.exitCode() : -1;
    }

    // The updater's run as the link starts it, recorded.
    crashsim::Trace recordedUpdate(crashsim::Snapshot* start) {
        *start = crashsim::Snapshot::take(root);
        const QString trace = saved.file(QStringLiteral("trace"));
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VK_CRASHSIM_LIBRARY));
        env.insert(QStringLiteral("VK_CRASHSIM_ROOT"), root);
        env.insert(QStringLiteral("VK_CRASHSIM_TRACE"), trace);
        QProcess updater;
        updater.setProcessEnvironment(env);
        // the links it starts keep its output open: the output goes to a file, not a pipe
        updater.setStandardOutputFile(saved.file(QStringLiteral("updater.out")));
        updater.setStandardErrorFile(saved.file(QStringLiteral("updater.out")), QIODevice::Append);
        updater.start(installFolder + QStringLiteral("/VeloraUpdater"), {u'\'' + download + u'\''});
        EXPECT_TRUE(updater.waitForStarted());
        EXPECT_TRUE(updater.waitForFinished(120000));
        EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(updater.exitCode(), GetParam().exitCode)
            << test::readAll(dataFolder + QStringLiteral("/VeloraUpdater.log")).toStdString();
        endEveryChild();
        return crashsim::Trace::read(trace);
    }

    // What is wrong right after the cut.
    QStringList rightAfterTheCut() const {
        const QString marker = installFolder + u'/' + kUpdateMarkerName.toString();
        if (QFileInfo::exists(marker) && !parseUpdateMarker(test::readAll(marker))) {
            return {QStringLiteral("the marker is not whole (%1 bytes)").arg(QFileInfo(marker).size())};
        }
        return {};
    }

    // Starts the link through the start command and waits until the start has settled; what is
    // wrong then. expected: the program that must run, or empty for either version.
    QStringList nextStart(const QString& expected) {
        const QString output = saved.file(QStringLiteral("start.out"));
        QFile::remove(output);
        QProcess start;
        start.setProgram(startCommand());
        start.setArguments({QStringLiteral("--headless"), QStringLiteral("--folder"), dataFolder});
        start.setProcessEnvironment(environment());
        start.setStandardOutputFile(output);
        start.setStandardErrorFile(output, QIODevice::Append);
        if (!start.startDetached()) {
            return {QStringLiteral("the start command does not start")};
        }
        QStringList wrong;
        const QString marker = installFolder + u'/' + kUpdateMarkerName.toString();
        const QDeadlineTimer deadline(kPatienceMs);
        pid_t holder = 0;
        while (!deadline.hasExpired() &&
               ((holder = lockHolder(dataFolder)) == 0 || QFileInfo::exists(marker))) {
            QThread::msleep(50);
        }
        // the logs' ends, read without throwing: a start that ends early may write none
        const auto tail = [](const QString& path, int bytes) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(bytes))
                                                  : QString();
        };
        const auto said = [&] {
            return tail(installFolder + QStringLiteral("/VeloraUpdater.log"), 600) + QStringLiteral(" | ") +
                   tail(output, 300);
        };
        if (holder == 0) {
            return {QStringLiteral("no link runs: ") + said()};
        }
        if (QFileInfo::exists(marker)) {
            wrong << QStringLiteral("the marker stays: ") + said();
        }
        const QByteArray bytes = test::readAll(program);
        const bool isInstalled = bytes == test::readAll(programs->installed);
        const bool isNewer = bytes == test::readAll(programs->newer);
        if (!isInstalled && !isNewer) {
            wrong << QStringLiteral("the installed program is none of ours (%1 bytes)").arg(bytes.size());
        } else if (!expected.isEmpty() && (isInstalled ? programs->installed : programs->newer) != expected) {
            wrong << QStringLiteral("version %1 is installed, not the other")
                         .arg(isInstalled ? "1.0.0.0" : "1.0.0.1");
        }
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(holder)) != program) {
            wrong << QStringLiteral("the link that runs is not the installed program");
        }
        endEveryChild();
        if (const int ended = runVersion(); ended != 0) {
            wrong << QStringLiteral("--version ended with %1").arg(ended);
        }
        if (const int ended = runOnce(); ended != 0) {
            wrong << QStringLiteral("a --once run ended with %1").arg(ended);
        }
        return wrong;
    }

    inline static std::unique_ptr<Programs> programs;
    QTemporaryDir memory{QStringLiteral("/dev/shm/vk-updater-powercut-XXXXXX")};
    test::TempFolder saved;
    QString root;
    QString installFolder;
    QString dataFolder;
    QString program;
    QString download;
};

// The points of a record that are cut (see the top of this file); steps() is the end of the run.
std::vector<int> cutPoints(const crashsim::Trace& trace) {
    const auto write = [&](int k) { return trace.step(k).op == crashsim::Trace::Op::Write; };
    const auto sameFile = [&](int a, int b) {
        return trace.step(a).dev == trace.step(b).dev && trace.step(a).ino == trace.step(b).ino;
    };
    std::vector<bool> cut(static_cast<std::size_t>(trace.steps()) + 1, true);
    for (int first = 0; first < trace.steps();) {
        int last = first;
        while (write(first) && last + 1 < trace.steps() && write(last + 1) && sameFile(first, last + 1)) {
            ++last;
        }
        const int half = (first + last + 1) / 2;
        for (int k = first + 1; k <= last; ++k) {
            cut[static_cast<std::size_t>(k)] = k == half;
        }
        first = last + 1;
    }
    for (int k = 1; k <= trace.steps(); ++k) {
        if (write(k - 1) && QFileInfo(trace.step(k - 1).path).fileName() == u"VeloraUpdater.log") {
            cut[static_cast<std::size_t>(k)] = false;
        }
    }
    std::vector<int> points;
    for (int k = 0; k <= trace.steps(); ++k) {
        if (cut[static_cast<std::size_t>(k)]) {
            points.push_back(k);
        }
    }
    return points;
}

QString modelName(Model model) {
    switch (model) {
        case Model::ProcessKill:
            return QStringLiteral("kill");
        case Model::Strict:
            return QStringLiteral("strict");
        case Model::Ordered:
            return QStringLiteral("ordered");
        case Model::KeptAlone:
            return QStringLiteral("kept");
    }
    return {};
}

TEST_P(UpdaterPowerCuts, EveryCutLeavesASignedProgramOfOursThatRuns) {
    const Road& road = GetParam();
    crashsim::Snapshot start;
    const crashsim::Trace trace = recordedUpdate(&start);
    ASSERT_GT(trace.steps(), 20);
    // the rename that puts the new version in place
    int swap = -1;
    for (int k = 0; k < trace.steps() && swap < 0; ++k) {
        const crashsim::Trace::Event& e = trace.step(k);
        if (e.op == crashsim::Trace::Op::Rename && !e.failed() &&
            e.to == QStringLiteral("inst/") + kProgram) {
            swap = k;
        }
    }
    ASSERT_GE(swap, 0) << "no rename puts the new version in place";

    std::set<QByteArray> seen;
    QStringList failures;
    const std::vector<int> points = cutPoints(trace);
    for (const int k : points) {
        if (road.newVersionFails && k < swap) {
            continue;  // up to its swap, the road of a failing version is that of one that runs
        }
        for (const Model model : {Model::ProcessKill, Model::Strict, Model::Ordered}) {
            const Cut cut{k, model, -1};
            // the version that fails never stays; the one that runs stays once the updater went on
            // past its rename
            QString expected;
            if (road.newVersionFails || k <= swap) {
                expected = programs->installed;
            } else if (k > swap + 1) {
                expected = programs->newer;
            }
            // a state is checked once for each version it must come to
            if (!seen.insert(crashsim::lookAt(start, trace, cut, {}).digest + expected.toUtf8()).second) {
                continue;
            }
            endEveryChild();
            crashsim::layOut(start, trace, cut, root, {});
            QStringList wrong = rightAfterTheCut();
            wrong += nextStart(expected);
            if (!wrong.isEmpty()) {
                failures << QStringLiteral("cut before %1 (%2): %3")
                                .arg(k < trace.steps() ? trace.describe(k) : QStringLiteral("the end"),
                                     modelName(model), wrong.join(QStringLiteral("; ")));
            }
        }
    }
    std::printf("[ powercut ] %s: %d steps, %zu points, %zu states, %lld failing\n", road.name, trace.steps(),
                points.size(), seen.size(), static_cast<long long>(failures.size()));
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " states fail, the first of them:\n"
                                    << failures.mid(0, 15).join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Roads, UpdaterPowerCuts,
                         ::testing::Values(Road{"NewVersionRuns", false, 0},
                                           Road{"NewVersionFails", true, 5}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vk
