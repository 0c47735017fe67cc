// The crash simulator on real runs: the probe's scripted file calls and the real link, run under the
// preloaded library as child processes, and the layouts the model gives for cuts in them compared
// with what the runs left on disk and with what each model promises.

#include "crashsim/CrashModel.h"
#include "support/ParamName.h"
#include "support/TempFolder.h"  // readAll

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vk::crashsim {
namespace {

using test::ParamName;
using vk::test::PrintTo;

// Limit in milliseconds on each wait for a child process: a run, the wait after killing a run that
// overran, and each nm in the coverage test.
constexpr int kPatienceMs = 60000;

// A folder's content: "name" -> bytes for a file, "name/" -> "" for a folder, "name@" -> target for
// a symbolic link.
using Files = QMap<QString, QByteArray>;

// Walks root/prefix depth first and adds each entry under its path relative to root, so nested
// names come out as "sub/a.txt". A pattern is matched against an entry's own name, not its
// relative path, and a left-out folder takes everything under it along. A failed lstat ends only
// this call, through ASSERT in a void function; the levels above go on, with the test marked
// failed.
void collectFiles(const QString& root, const QString& prefix, const QList<QRegularExpression>& leaveOut,
                  Files& files) {
    // Hidden and System are asked for so that dot files such as ".a.tmp" and entries that are
    // neither plain files nor folders are listed as well. NoDotAndDotDot keeps "." and ".." out,
    // which would otherwise recurse without end.
    const QStringList names =
        QDir(prefix.isEmpty() ? root : root + u'/' + prefix)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (std::any_of(leaveOut.begin(), leaveOut.end(),
                        [&](const QRegularExpression& p) { return p.match(name).hasMatch(); })) {
            continue;
        }
        const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
        const QString path = root + u'/' + relative;
        struct stat st {};
        // lstat rather than stat, so that a symbolic link is seen as a link and is never followed
        // into its target.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        if (S_ISDIR(st.st_mode)) {
            files.insert(relative + u'/', {});
            // The folder's relative path becomes the prefix of the next level.
            collectFiles(root, relative, leaveOut, files);
        } else if (S_ISLNK(st.st_mode)) {
            // readlink does not terminate the target, so exactly n bytes are taken. A failed
            // readlink returns -1, which gives an empty target rather than a negative length.
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            files.insert(relative + u'@', QByteArray(target, n > 0 ? n : 0));
        } else {
            // Every other entry is stored with its whole content as bytes.
            files.insert(relative, test::readAll(path));
        }
    }
}

// Turns shell wildcards such as "*-shm" into regular expressions, which collectFiles then matches
// against each entry's name at every level.
Files filesIn(const QString& root, const QStringList& leaveOut = {}) {
    QList<QRegularExpression> patterns;
    for (const QString& w : leaveOut) {
        patterns << QRegularExpression(QRegularExpression::wildcardToRegularExpression(w));
    }
    Files files;
    collectFiles(root, QString(), patterns, files);
    return files;
}

// Renders a listing one entry per line, in the QMap's key order, so that two listings compare as
// plain strings and a failure message shows where they part. Folders show only their name.
// Contents are cut to 60 bytes and read as Latin-1. For example, {"a.txt": "old\n"} renders as a
// line "  a.txt = " followed by the quoted old and its newline. An empty listing gives "(nothing)"
// rather than an empty string.
std::string shown(const Files& files) {
    std::string text;
    for (auto it = files.begin(); it != files.end(); ++it) {
        text += "\n  " + it.key().toStdString();
        if (!it.key().endsWith(u'/')) {
            text += " = \"" + QString::fromLatin1(it.value().left(60)).toStdString() + "\"";
        }
    }
    return text.empty() ? std::string("(nothing)") : text;
}

// Every step of a record, one a line, for failure messages.
std::string describeAll(const Trace& trace) {
    std::string text;
    // Uses Trace::describe for each index from 0 up to steps(), so the lines follow the order in
    // which the calls ran.
    for (int i = 0; i < trace.steps(); ++i) {
        text += "\n  " + trace.describe(i).toStdString();
    }
    return text;
}

// exitCode starts at -1 so that an unset value cannot pass for success. When the child dies from a
// signal, QProcess reports CrashExit, and the StopBeforeStep test expects SIGKILL's number in
// exitCode. err holds all of the child's standard error, for failure messages.
struct RunResult {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    std::string err;
};

// A root for a run under the library, with the record beside it and folders for layouts. It lies
// in memory (/dev/shm) where there is such a file system, so that the runs' many flushes cost
// nothing.
class Stage {
public:
    // The base folder holds the root, the record "trace" and the layout folders side by side. The
    // record must stay out of the root, because the library aborts on a record inside it.
    // QTemporaryDir deletes the whole base when the stage is destroyed.
    Stage()
        : base_((QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                    : QDir::tempPath()) +
                QStringLiteral("/crashsim-XXXXXX")) {
        if (!base_.isValid() || !QDir(base_.path()).mkdir(QStringLiteral("root"))) {
            throw std::runtime_error("cannot make a folder for the run");
        }
        // The root is canonical, with its symbolic links resolved, so that paths built with at()
        // match the ones the library works out from the same folder.
        root_ = QFileInfo(base_.filePath(QStringLiteral("root"))).canonicalFilePath();
    }

    const QString& root() const { return root_; }
    // Absolute path of a name under the root; the name may contain slashes.
    QString at(const QString& name) const { return root_ + u'/' + name; }
    // Creates parent folders as needed. Any failed open, or a write shorter than the content,
    // throws, so a stage never starts half written.
    void put(const Files& files) const {
        for (auto it = files.begin(); it != files.end(); ++it) {
            QDir().mkpath(QFileInfo(at(it.key())).path());
            QFile file(at(it.key()));
            if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size()) {
                throw std::runtime_error("cannot write " + it.key().toStdString());
            }
        }
    }

    // Runs program under the library with a fresh record; extra adds to its environment.
    RunResult run(const QString& program, const QStringList& arguments,
                  const QMap<QString, QString>& extra = {}) const {
        // The library appends to the record. Without this removal, a second run on the same stage
        // would read the steps of both runs.
        QFile::remove(tracePath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These may come from an outer environment. The library records nothing when
        // VK_CRASHSIM_OWNER is set, VK_CRASHSIM_STOP would kill the run at a stray step, and
        // VK_CRASHSIM_BOOT_ID would hide the machine's boot id.
        for (const char* name : {"VK_CRASHSIM_OWNER", "VK_CRASHSIM_STOP", "VK_CRASHSIM_BOOT_ID"}) {
            env.remove(QString::fromLatin1(name));
        }
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VK_CRASHSIM_LIBRARY));
        env.insert(QStringLiteral("VK_CRASHSIM_ROOT"), root_);
        env.insert(QStringLiteral("VK_CRASHSIM_TRACE"), tracePath());
        // a program built with the address sanitizer wants its runtime first; the library comes first
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        // Adds to any options already present, joined by ':'. For example, "detect_leaks=1"
        // becomes "detect_leaks=1:verify_asan_link_order=0", and an empty value becomes just the
        // new option.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
        // extra is applied last, so a test can set STOP or BOOT_ID even though they were removed
        // above.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            env.insert(it.key(), it.value());
        }
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(base_.path());
        p.start(program, arguments);
        RunResult run;
        // On a timeout the child is killed and waited for again, so that exitStatus and exitCode
        // are read from an ended process. The result is still returned, with the failure recorded.
        if (!p.waitForFinished(kPatienceMs)) {
            p.kill();
            p.waitForFinished(kPatienceMs);
            ADD_FAILURE() << "the run did not end";
        }
        run.status = p.exitStatus();
        run.exitCode = p.exitCode();
        run.err = QString::fromLocal8Bit(p.readAllStandardError()).toStdString();
        return run;
    }
    // The probe gets the scenario name and the root as its two arguments.
    RunResult probe(const char* scenario, const QMap<QString, QString>& extra = {}) const {
        return run(QStringLiteral(VK_CRASHSIM_PROBE), {QString::fromLatin1(scenario), root_}, extra);
    }

    // Reads the record the last run() left.
    Trace record() const { return Trace::read(tracePath()); }

    // What the cut leaves, laid out in a folder of its own and read back.
    Files cut(const Snapshot& initial, const Trace& trace, const Cut& cut, const LayoutOptions& options = {},
              Layout* layout = nullptr, const QStringList& leaveOut = {}) const {
        // Each cut gets a new folder, layout-1, layout-2 and so on, so that several cuts of one
        // run never overwrite each other. The counter is mutable so that a const stage can count.
        const QString folder = base_.filePath(QStringLiteral("layout-%1").arg(++layouts_));
        if (!QDir().mkdir(folder)) {
            throw std::runtime_error("cannot make a folder for a layout");
        }
        // layOut builds, in the empty folder, what the cut leaves of initial plus the trace. The
        // Layout is copied out only when the caller asks for it. The folder is read back with the
        // same leave-out patterns the caller applies to the real root, so both listings omit the
        // same names.
        const Layout laid = layOut(initial, trace, cut, folder, options);
        if (layout != nullptr) {
            *layout = laid;
        }
        return filesIn(folder, leaveOut);
    }

private:
    QString tracePath() const { return base_.filePath(QStringLiteral("trace")); }

    QTemporaryDir base_;
    QString root_;
    mutable int layouts_ = 0;
};

// Attaches the child's standard error to each check, so that complaints from the library or the
// probe show up in the failure.
void expectEndedInOrder(const RunResult& run) {
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// The first step of an operation in the record.
int firstStep(const Trace& trace, Trace::Op op) {
    // Linear scan from step 0. It returns -1 when the operation never occurs, which callers assert
    // against.
    for (int i = 0; i < trace.steps(); ++i) {
        if (trace.step(i).op == op) {
            return i;
        }
    }
    return -1;
}

// The content every stage except the permissions, append, boot id and real link stages starts
// from: a.txt holding "old\n".
const Files kOldA{{QStringLiteral("a.txt"), "old\n"}};

// ---- the models at the end of a run

struct CutCase {
    std::string name;
    const char* scenario;
    // The model under which the cut at the end of the run is laid out.
    Model model;
    std::optional<Trace::Op> kept;  // KeptAlone: the first step of this operation is the one kept
    // The whole layout expected in the cut's folder, in the form filesIn reads.
    Files expected;
};

class CutAtTheEnd : public ::testing::TestWithParam<CutCase> {};

// Each case runs its scenario to the end on a fresh stage that starts with a.txt holding "old\n".
// It then lays out the cut after the last step. A snapshot taken before the run is the base every
// layout starts from.
TEST_P(CutAtTheEnd, LeavesWhatTheModelPromises) {
    const CutCase& c = GetParam();
    Stage stage;
    stage.put(kOldA);
    const Snapshot initial = Snapshot::take(stage.root());
    expectEndedInOrder(stage.probe(c.scenario));
    const Trace trace = stage.record();
    ASSERT_GT(trace.steps(), 0);
    // A cut at trace.steps() means every recorded step has run. The -1 means no step is kept
    // alone; for KeptAlone it is replaced by the first step of the case's operation.
    Cut cut{trace.steps(), c.model, -1};
    if (c.kept) {
        cut.keptStep = firstStep(trace, *c.kept);
        ASSERT_GE(cut.keptStep, 0) << describeAll(trace);
    }
    // Compares rendered strings, so a difference in any name or in the first 60 bytes of any
    // content fails the test and shows both listings.
    EXPECT_EQ(shown(stage.cut(initial, trace, cut)), shown(c.expected)) << describeAll(trace);
}

const QString kA = QStringLiteral("a.txt");
const QByteArray kOld = "old\n";
const QByteArray kNew = "new\n";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CutAtTheEnd,
    ::testing::Values(
        // a file replaced by a rename: a kill keeps the rename, a power cut without flushes loses it
        CutCase{"ReplaceKilled", "replace", Model::ProcessKill, std::nullopt, {{kA, kNew}}},
        CutCase{"ReplaceUnflushedStrict", "replace", Model::Strict, std::nullopt, {{kA, kOld}}},
        CutCase{"ReplaceUnflushedOrdered", "replace", Model::Ordered, std::nullopt, {{kA, kOld}}},
        // kept alone, the rename brings the name without the content that was never flushed
        CutCase{"ReplaceRenameKeptAlone", "replace", Model::KeptAlone, Trace::Op::Rename, {{kA, ""}}},
        CutCase{"ReplaceCreationKeptAlone",
                "replace",
                Model::KeptAlone,
                Trace::Op::Open,
                {{kA, kOld}, {QStringLiteral(".a.tmp"), ""}}},
        // fdatasync of the file, then fsync of the folder: the new file survives
        CutCase{"ReplaceFlushedStrict", "replace-flushed", Model::Strict, std::nullopt, {{kA, kNew}}},
        // syncfs makes everything before it durable
        CutCase{"SyncfsStrict",
                "syncfs",
                Model::Strict,
                std::nullopt,
                {{QStringLiteral("b.txt"), "b"},
                 {QStringLiteral("sub/"), ""},
                 {QStringLiteral("sub/a.txt"), kOld},
                 {QStringLiteral("sub/c"), "c"}}},
        // a flush of another file: under Ordered the rename before it is durable, its content not
        CutCase{"OrderedStrict", "ordered", Model::Strict, std::nullopt, kOldA},
        CutCase{"OrderedOrdered",
                "ordered",
                Model::Ordered,
                std::nullopt,
                {{kA, kOld}, {QStringLiteral("g1"), ""}, {QStringLiteral("f2"), "two"}}},
        CutCase{"OrderedKilled",
                "ordered",
                Model::ProcessKill,
                std::nullopt,
                {{kA, kOld}, {QStringLiteral("g1"), "one"}, {QStringLiteral("f2"), "two"}}}),
    ParamName());

// ---- the candidates for KeptAlone

struct CandidateCase {
    std::string name;
    const char* scenario;
    std::vector<Trace::Op> expected;  // the operations of notDurableAt's steps at the end, in order
};

class NotDurableAtTheEnd : public ::testing::TestWithParam<CandidateCase> {};

// For each step that notDurableAt names at the end of the run, checks that keeping that step alone
// gives a digest different from the Strict layout's. It then compares the sequence of operations
// those steps have.
TEST_P(NotDurableAtTheEnd, AreTheStepsThatAloneChangeTheLayout) {
    const CandidateCase& c = GetParam();
    Stage stage;
    stage.put(kOldA);
    const Snapshot initial = Snapshot::take(stage.root());
    expectEndedInOrder(stage.probe(c.scenario));
    const Trace trace = stage.record();
    std::vector<Trace::Op> found;
    // The empty braces are default LayoutOptions.
    for (const int step : notDurableAt(initial, trace, trace.steps(), {})) {
        found.push_back(trace.step(step).op);
        // each of them, kept alone, gives a layout of its own
        EXPECT_NE(lookAt(initial, trace, {trace.steps(), Model::KeptAlone, step}, {}).digest,
                  lookAt(initial, trace, {trace.steps(), Model::Strict, -1}, {}).digest)
            << trace.describe(step).toStdString();
    }
    // Only the operations and their order are compared, not their paths.
    EXPECT_EQ(found, c.expected) << describeAll(trace);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, NotDurableAtTheEnd,
    ::testing::Values(
        // the temporary file's name and the rename; its write shows nowhere alone (its name is lost)
        CandidateCase{"Replace", "replace", {Trace::Op::Open, Trace::Op::Rename}},
        CandidateCase{"ReplaceFlushed", "replace-flushed", {}}, CandidateCase{"Syncfs", "syncfs", {}},
        // f1's name, its rename, f2's name; f2's content is flushed, f1's shows nowhere alone
        CandidateCase{"Ordered", "ordered", {Trace::Op::Open, Trace::Op::Rename, Trace::Op::Open}}),
    ParamName());

// ---- stopping

// The probe's script of every kind of call, stopped before each of its steps in turn: the run ends
// by SIGKILL with exactly the steps before k done, in the order of the whole run, and what it left
// is the model's ProcessKill layout at k.
TEST(StopBeforeStep, EndsTheRunJustBeforeTheStepWithEveryEarlierStepDone) {
    // A first, unstopped run gives the number of steps and the order of calls every stopped run is
    // checked against. Its ProcessKill layout at the end must equal what it left on disk.
    Stage whole;
    whole.put(kOldA);
    const Snapshot before = Snapshot::take(whole.root());
    expectEndedInOrder(whole.probe("mixed"));
    const Trace all = whole.record();
    const int steps = all.steps();
    // Requires more than 30 steps, so that an empty or cut-short record cannot pass the loop below
    // with little to check.
    ASSERT_GT(steps, 30) << describeAll(all);
    EXPECT_EQ(shown(whole.cut(before, all, {steps, Model::ProcessKill, -1})), shown(filesIn(whole.root())))
        << describeAll(all);

    // Runs steps + 1 times, each time on a fresh stage that starts from the same a.txt. k == steps
    // names a step that never comes, so that run must end normally.
    for (int k = 0; k <= steps; ++k) {
        SCOPED_TRACE("stopped before step " + std::to_string(k));
        Stage stage;
        stage.put(kOldA);
        const Snapshot initial = Snapshot::take(stage.root());
        const RunResult run =
            stage.probe("mixed", {{QStringLiteral("VK_CRASHSIM_STOP"), QString::number(k)}});
        if (k < steps) {
            // A run killed by its own SIGKILL shows as a CrashExit, with the signal number as its
            // exit code.
            EXPECT_EQ(run.status, QProcess::CrashExit) << run.err;
            EXPECT_EQ(run.exitCode, SIGKILL) << run.err;
        } else {
            expectEndedInOrder(run);
        }
        const Trace trace = stage.record();
        // Exactly k lines. Fewer means a line was lost; more means the stop came late.
        ASSERT_EQ(trace.steps(), k) << describeAll(trace);
        for (int i = 0; i < k; ++i) {
            // Only the operation and the function are compared. Arguments such as dev and ino
            // differ between stages, because every stage is a new folder.
            EXPECT_EQ(trace.step(i).op, all.step(i).op) << trace.describe(i).toStdString();
            EXPECT_EQ(trace.step(i).function, all.step(i).function) << trace.describe(i).toStdString();
        }
        // What the killed run left must equal the model's ProcessKill layout at k.
        EXPECT_EQ(shown(stage.cut(initial, trace, {k, Model::ProcessKill, -1})), shown(filesIn(stage.root())))
            << describeAll(trace);
    }
}

// ---- permission bits

// A chmod changes a file's permission bits at once for a kill; after a power cut they are those of
// the file's last flush (its creation's until then).
TEST(Permissions, AreThoseOfTheLastFlushAfterAPowerCut) {
    struct Case {
        Model model;
        QMap<QString, int> expected;
    };
    // x is 0755 under both models. y and z differ: under ProcessKill they carry the bits their
    // chmod set (0700 and 0640), under Strict the 0600 the comment above names for a file not
    // flushed since its creation.
    const std::vector<Case> cases{
        {Model::ProcessKill,
         {{QStringLiteral("x"), 0755}, {QStringLiteral("y"), 0700}, {QStringLiteral("z"), 0640}}},
        {Model::Strict,
         {{QStringLiteral("x"), 0755}, {QStringLiteral("y"), 0600}, {QStringLiteral("z"), 0600}}},
    };
    Stage stage;
    // This stage stays empty before the run: no a.txt.
    const Snapshot initial = Snapshot::take(stage.root());
    expectEndedInOrder(stage.probe("permissions"));
    const Trace trace = stage.record();
    for (const Case& c : cases) {
        // The folder lies in the base beside the root, named by the model's integer value, so the
        // two layouts neither collide nor land inside the root.
        const QString folder =
            stage.root() + QStringLiteral("/../permissions-%1").arg(static_cast<int>(c.model));
        ASSERT_TRUE(QDir().mkpath(folder));
        // layOut is called directly rather than through Stage::cut, because the Files listing
        // holds no permission bits.
        layOut(initial, trace, {trace.steps(), c.model, -1}, folder, {});
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(folder + u'/' + it.key()).constData(), &st), 0)
                << it.key().toStdString();
            // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops
            // the file type.
            EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(it.value()))
                << it.key().toStdString() << " under model " << static_cast<int>(c.model)
                << describeAll(trace);
        }
    }
}

// ---- appending and the boot id

TEST(Append, EveryWriteIsRecordedAtTheEndOfTheFileWhateverOffsetItNames) {
    Stage stage;
    const Snapshot initial = Snapshot::take(stage.root());
    // When a file is opened with O_APPEND, the library's writeFile records the file's size before
    // each write as the write's offset, whatever offset the call names.
    expectEndedInOrder(stage.probe("append"));
    const Trace trace = stage.record();
    std::vector<std::pair<qint64, QByteArray>> writes;
    for (int i = 0; i < trace.steps(); ++i) {
        if (trace.step(i).op == Trace::Op::Write) {
            writes.emplace_back(trace.step(i).offset, trace.step(i).data);
        }
    }
    // The offsets are the running total of the lengths before each write: "one\n" and "two\n" are
    // 4 bytes each and "three\n" is 6, giving 0, 4, 8 and 14.
    const std::vector<std::pair<qint64, QByteArray>> expected{
        {0, "one\n"}, {4, "two\n"}, {8, "three\n"}, {14, "four\n"}};
    EXPECT_EQ(writes, expected) << describeAll(trace);
    // Both the real disk and the kill layout must hold the four lines joined in order.
    const Files log{{QStringLiteral("log"), "one\ntwo\nthree\nfour\n"}};
    EXPECT_EQ(shown(filesIn(stage.root())), shown(log));
    EXPECT_EQ(shown(stage.cut(initial, trace, {trace.steps(), Model::ProcessKill, -1})), shown(log));
}

struct BootIdCase {
    std::string name;
    // Empty optional: no VK_CRASHSIM_BOOT_ID is set and the probe reads the machine's boot id.
    std::optional<QString> given;
};

class BootId : public ::testing::TestWithParam<BootIdCase> {};

// Given an id, the library answers an open of /proc/sys/kernel/random/boot_id with a memory file
// holding the text followed by "\n". The expected content adds that newline to the given text.
// Otherwise the probe and the test read the same machine file.
TEST_P(BootId, IsTheOneGivenElseTheMachines) {
    const BootIdCase& c = GetParam();
    Stage stage;
    QMap<QString, QString> extra;
    if (c.given) {
        extra.insert(QStringLiteral("VK_CRASHSIM_BOOT_ID"), *c.given);
    }
    expectEndedInOrder(stage.probe("boot-id", extra));
    const QByteArray expected =
        c.given ? c.given->toUtf8() + '\n' : test::readAll(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    EXPECT_EQ(test::readAll(stage.at(QStringLiteral("boot.txt"))), expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, BootId,
                         ::testing::Values(BootIdCase{"Given", QStringLiteral("5b3c1f2e-after-the-cut")},
                                           BootIdCase{"NotGiven", std::nullopt}),
                         ParamName());

// ---- the real link

class RealLink : public ::testing::Test {
protected:
    // Lays out the link's folder: a configuration file whose entries include sqlite:planning.db,
    // an empty W2W/C2S, and W2W/S2C filled with the sample files from the samples' "new" folder.
    RealLink() {
        stage.put({{QStringLiteral("VeloraKarvex.xml"),
                    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Configuration><Hoofdscherm>"
                    "<xLoginServer_Text>sqlite:planning.db</xLoginServer_Text>"
                    "<Debiteur_Text>1024</Debiteur_Text><Gebruiker_Text>7</Gebruiker_Text>"
                    "<Interval_Text>1</Interval_Text><Automatisch_Checked>TRUE</Automatisch_Checked>"
                    "</Hoofdscherm></Configuration>"}});
        QDir().mkpath(stage.at(QStringLiteral("W2W/C2S")));
        QDir().mkpath(stage.at(QStringLiteral("W2W/S2C")));
        // entryList with QDir::Files lists only plain files, so subfolders of the samples are not
        // copied.
        for (const QString& name : QDir(QStringLiteral(VK_SAMPLES_DIR "/new")).entryList(QDir::Files)) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(VK_SAMPLES_DIR "/new/") + name,
                                    stage.at(QStringLiteral("W2W/S2C/") + name)));
        }
    }
    Stage stage;
};

// Matches only names directly inside W2W/C2S that end in ".c2s". For example, "W2W/C2S/x.c2s"
// matches, while "W2W/C2S/sub/x.c2s" and "W2W/C2S/x.c2s.tmp" do not.
bool isAnswer(const QString& path) {
    static const QRegularExpression answer(QStringLiteral("^W2W/C2S/[^/]+\\.c2s$"));
    return answer.match(path).hasMatch();
}

TEST_F(RealLink, ItsRunIsRecordedWholeAndItsEndLaidOutAsItLeftIt) {
    const Snapshot initial = Snapshot::take(stage.root());
    // --once and a fixed boot id make the run end by itself and give it the same boot id each
    // time.
    const RunResult run = stage.run(
        QStringLiteral(VK_CLIENT_PATH),
        {QStringLiteral("--headless"), QStringLiteral("--once"), QStringLiteral("--folder"), stage.root()},
        {{QStringLiteral("VK_CRASHSIM_BOOT_ID"), QStringLiteral("crashsim-boot")}});
    expectEndedInOrder(run);
    const Trace trace = stage.record();
    const std::string steps = describeAll(trace);

    // One pass over the record counts writes to and fsyncs of .vk-journaal in the root, collects
    // the names of answers put in place by rename, and notes the step of the last such rename.
    int journalWrites = 0;
    int journalFlushes = 0;
    int lastAnswer = -1;
    QStringList answers;
    for (int i = 0; i < trace.steps(); ++i) {
        const Trace::Event& e = trace.step(i);
        const bool journal = e.path == QLatin1String(".vk-journaal");
        journalWrites += journal && e.op == Trace::Op::Write ? 1 : 0;
        journalFlushes += journal && e.op == Trace::Op::Fsync ? 1 : 0;
        // The record also holds failed attempts, so only renames without failure count.
        if (e.op == Trace::Op::Rename && !e.failed() && isAnswer(e.to)) {
            answers << QFileInfo(e.to).fileName();
            lastAnswer = i;
        }
    }
    EXPECT_GT(journalWrites, 0) << steps;
    EXPECT_GT(journalFlushes, 0) << steps;
    const QStringList left =
        QDir(stage.at(QStringLiteral("W2W/C2S"))).entryList({QStringLiteral("*.c2s")}, QDir::Files);
    ASSERT_FALSE(left.isEmpty());
    // Sorted so that the comparison with the folder's listing does not depend on the order in
    // which the answers were renamed.
    answers.sort();
    EXPECT_EQ(answers, left) << steps;
    // the answers' folder is flushed after the last of them was put in place
    bool flushedAfter = false;
    // Looks only at the steps after the last answer's rename. When no answer rename was found,
    // lastAnswer is -1, the loop does not run, and the check below fails. An fsync of W2W/C2S, a
    // syncfs or a sync all count.
    for (int i = lastAnswer + 1; i < trace.steps() && lastAnswer >= 0; ++i) {
        const Trace::Event& e = trace.step(i);
        flushedAfter |= (e.op == Trace::Op::Fsync && e.path == QLatin1String("W2W/C2S")) ||
                        e.op == Trace::Op::Syncfs || e.op == Trace::Op::Sync;
    }
    EXPECT_TRUE(flushedAfter) << steps;

    // A kill at the end leaves what the run left (the -shm file is written through a mapping).
    const QStringList shm{QStringLiteral("*-shm")};
    const Files real = filesIn(stage.root(), shm);
    EXPECT_EQ(shown(stage.cut(initial, trace, {trace.steps(), Model::ProcessKill, -1}, {}, nullptr, shm)),
              shown(real))
        << steps;

    // The partner takes the answers; the embedded database keeps what its commits left under any model.
    LayoutOptions options;
    // Database file names, shm patterns and the partner's folder go to layOut through
    // LayoutOptions.
    options.databaseNames = QStringList{QStringLiteral("planning.db"), QStringLiteral("planning.db-wal"),
                                        QStringLiteral("planning.db-journal")};
    options.shmNames = shm;
    options.partnerFolder = stage.at(QStringLiteral("W2W/C2S"));
    // For each model, the answers the partner took must be exactly the ones on disk, with the same
    // bytes, and must be gone from the layout's folder. planning.db must exist and equal the real
    // file. lookAt's digest must equal that of the layout laid out for the same cut.
    for (const Model model : {Model::ProcessKill, Model::Strict, Model::Ordered}) {
        SCOPED_TRACE(static_cast<int>(model));
        Layout layout;
        const Files after = stage.cut(initial, trace, {trace.steps(), model, -1}, options, &layout);
        QStringList taken = layout.taken.keys();
        EXPECT_EQ(taken, left);
        for (const QString& name : left) {
            EXPECT_EQ(layout.taken.value(name), real.value(QStringLiteral("W2W/C2S/") + name))
                << name.toStdString();
            EXPECT_FALSE(after.contains(QStringLiteral("W2W/C2S/") + name)) << name.toStdString();
        }
        EXPECT_EQ(after.value(QStringLiteral("planning.db")), real.value(QStringLiteral("planning.db")));
        EXPECT_TRUE(after.contains(QStringLiteral("planning.db")));
        EXPECT_EQ(layout.digest, lookAt(initial, trace, {trace.steps(), model, -1}, options).digest);
    }
}

// ---- coverage

// Every libc call that changes files which the link, Qt Core, the SQL plugins or SQLite import is
// one the library interposes.
TEST(Coverage, EveryFileChangingCallTheLinkTheUpdaterAndTheirLibrariesImportIsInterposed) {
    // Names of libc calls that change files or descriptors. A call counts as covered when the
    // library defines a dynamic symbol of the same name.
    const QStringList fileCalls{"open",
                                "open64",
                                "openat",
                                "openat64",
                                "__open_2",
                                "__open64_2",
                                "__openat_2",
                                "__openat64_2",
                                "creat",
                                "creat64",
                                "mkstemp",
                                "mkstemp64",
                                "mkostemp",
                                "mkostemp64",
                                "mkstemps",
                                "mkstemps64",
                                "mkostemps",
                                "mkostemps64",
                                "write",
                                "pwrite",
                                "pwrite64",
                                "writev",
                                "pwritev",
                                "pwritev64",
                                "pwritev2",
                                "pwritev64v2",
                                "ftruncate",
                                "ftruncate64",
                                "truncate",
                                "truncate64",
                                "fallocate",
                                "fallocate64",
                                "posix_fallocate",
                                "posix_fallocate64",
                                "rename",
                                "renameat",
                                "renameat2",
                                "unlink",
                                "unlinkat",
                                "rmdir",
                                "remove",
                                "mkdir",
                                "mkdirat",
                                "link",
                                "linkat",
                                "symlink",
                                "symlinkat",
                                "fsync",
                                "fdatasync",
                                "fchmod",
                                "chmod",
                                "fchmodat",
                                "syncfs",
                                "sync",
                                "copy_file_range",
                                "sendfile",
                                "sendfile64",
                                "close",
                                "dup",
                                "dup2",
                                "dup3",
                                "fcntl",
                                "fcntl64",
                                "ioctl"};
    // Runs nm -D for defined or for undefined dynamic symbols. It keeps the last space-separated
    // field of each line and cuts off everything from '@', so a name carrying a version suffix
    // counts as the bare name.
    const auto symbols = [](const QString& file, bool defined) {
        QProcess nm;
        nm.start(QStringLiteral("nm"),
                 {QStringLiteral("-D"),
                  defined ? QStringLiteral("--defined-only") : QStringLiteral("--undefined-only"), file});
        EXPECT_TRUE(nm.waitForFinished(kPatienceMs));
        EXPECT_EQ(nm.exitCode(), 0) << file.toStdString();
        QSet<QString> names;
        for (const QString& line :
             QString::fromLatin1(nm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
            names.insert(line.section(u' ', -1).section(u'@', 0, 0));
        }
        return names;
    };
    // The library's own defined dynamic symbols: the set of calls it interposes.
    const QSet<QString> interposed = symbols(QStringLiteral(VK_CRASHSIM_LIBRARY), true);
    const QString libraries = QLibraryInfo::path(QLibraryInfo::LibrariesPath);
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    // The client, the updater, Qt Core, the SQLite and ODBC SQL plugins, and libsqlite3. The Qt
    // paths come from QLibraryInfo, and libsqlite3 is looked for in Qt's library folder. Each must
    // exist, or the test stops.
    const QStringList programs{QStringLiteral(VK_CLIENT_PATH),
                               QStringLiteral(VK_UPDATER_PATH),
                               libraries + QStringLiteral("/libQt6Core.so.6"),
                               plugins + QStringLiteral("/sqldrivers/libqsqlite.so"),
                               plugins + QStringLiteral("/sqldrivers/libqsqlodbc.so"),
                               libraries + QStringLiteral("/libsqlite3.so.0")};
    int used = 0;
    for (const QString& program : programs) {
        ASSERT_TRUE(QFileInfo::exists(program)) << program.toStdString();
        const QSet<QString> imported = symbols(program, false);
        for (const QString& call : fileCalls) {
            if (imported.contains(call)) {
                ++used;
                EXPECT_TRUE(interposed.contains(call))
                    << program.toStdString() << " uses " << call.toStdString();
            }
        }
    }
    // used counts each pair of program and listed call it imports, over all six files. More than
    // 20 shows that nm's output was read and that the check had real imports to go through.
    EXPECT_GT(used, 20);
}

}  // namespace
}  // namespace vk::crashsim
