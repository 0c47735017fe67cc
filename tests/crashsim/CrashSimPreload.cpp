// vk_crashsim: preloaded (LD_PRELOAD) into a program under test, it records every call that changes
// the file system under one folder, can stop the program (SIGKILL) just before any of them, and can
// hand the program a boot id of the test's choosing. CrashModel.h replays the record to lay out what
// a kill or a power cut at any of those calls leaves on disk.
//
// Environment (read once, when the library is loaded or at the first call it sees):
//   VK_CRASHSIM_TRACE=<file>    the record is appended to this file (it must lie outside the root)
//   VK_CRASHSIM_ROOT=<folder>   absolute; only calls on paths inside it, and on descriptors opened on
//                               such paths, are recorded (syncfs on its file system and sync too)
//   VK_CRASHSIM_STOP=<k>        the process kills itself (SIGKILL) just before step k would run
//   VK_CRASHSIM_BOOT_ID=<text>  an open of /proc/sys/kernel/random/boot_id reads "<text>\n"
// Only the process image that loaded the library first records: its children and the programs it
// executes pass everything through, so that they never add to the record or restart its numbers.
//
// The record, one line per call:
//   <step> <function> <result> <errno> <operation> <arguments...>
// <step> numbers the state-changing calls from 0 in the order they ran (every attempt counts, also
// one that failed: its result is negative, or for posix_fallocate the error it returned, and its
// errno follows); "-" marks an informational line that is no step (an open of an existing file,
// which ties its inode to its path). Lines starting with '#' are comments. Paths are relative to
// the root ("." is the root itself) and base64-encoded; "!" stands for a path outside the root.
// Data is base64, "-" when empty. dev and ino are st_dev and st_ino of the file concerned.
//   open    <path> <how> <dev> <ino> <mode>    how: letters C (created), T (truncated), U (unnamed,
//                                               O_TMPFILE: path is its folder), A (O_APPEND), or -
//   write   <path> <dev> <ino> <offset> <data> also copy_file_range, sendfile, FICLONERANGE
//   clone   <path> <dev> <ino> <data>          FICLONE: the whole content replaced
//   trunc   <path> <dev> <ino> <length>
//   falloc  <path> <dev> <ino> <mode> <offset> <length>
//   rename  <from> <to> <flags> <dev> <ino> <data>   flags of renameat2; data: the content of a file
//                                               that came in from outside the root, else -
//   unlink  <path> <folder 0|1>
//   mkdir   <path> <dev> <ino> <mode>
//   link    <from> <to> <dev> <ino>
//   symlink <path> <target> <dev> <ino>        target base64 as given
//   fsync   <path> <dev> <ino> <dataonly 0|1>  fsync and fdatasync, of a file or an open folder
//   chmod   <path> <dev> <ino> <mode>          fchmod, chmod, fchmodat: the permission bits set
//   syncfs                                      a flush of the root's file system
//   sync                                        a flush of everything
// <path> of a descriptor's operation is the path it was opened by (informational: the file is the
// one of dev and ino, wherever it is now).

#ifdef _FORTIFY_SOURCE
#undef _FORTIFY_SOURCE
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The next definition of a libc function after this library's own.
template <typename F>
F nextSymbol(const char* name) {
    void* symbol = ::dlsym(RTLD_NEXT, name);
    F f = nullptr;
    static_assert(sizeof f == sizeof symbol);
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using OpenAt2Fn = int (*)(int, const char*, int);
using FcntlFn = int (*)(int, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);

// The real functions, all looked up at once when the library starts (a lookup later, from a thread
// that holds this library's lock, could wait for the loader's lock held by a thread waiting for
// this library's).
struct Real {
    OpenFn open, open64;
    OpenAtFn openat, openat64;
    Open2Fn open_2, open64_2;
    OpenAt2Fn openat_2, openat64_2;
    decltype(&::creat) creat;
    decltype(&::creat64) creat64;
    decltype(&::write) write;
    decltype(&::pwrite) pwrite;
    decltype(&::pwrite64) pwrite64;
    decltype(&::writev) writev;
    decltype(&::pwritev) pwritev;
    decltype(&::pwritev64) pwritev64;
    decltype(&::pwritev2) pwritev2;
    decltype(&::pwritev64v2) pwritev64v2;
    decltype(&::ftruncate) ftruncate;
    decltype(&::ftruncate64) ftruncate64;
    decltype(&::truncate) truncate;
    decltype(&::truncate64) truncate64;
    decltype(&::fallocate) fallocate;
    decltype(&::fallocate64) fallocate64;
    decltype(&::posix_fallocate) posix_fallocate;
    decltype(&::posix_fallocate64) posix_fallocate64;
    decltype(&::rename) rename;
    decltype(&::renameat) renameat;
    decltype(&::renameat2) renameat2;
    decltype(&::unlink) unlink;
    decltype(&::unlinkat) unlinkat;
    decltype(&::rmdir) rmdir;
    decltype(&::remove) remove;
    decltype(&::mkdir) mkdir;
    decltype(&::mkdirat) mkdirat;
    decltype(&::link) link;
    decltype(&::linkat) linkat;
    decltype(&::symlink) symlink;
    decltype(&::symlinkat) symlinkat;
    decltype(&::fsync) fsync;
    decltype(&::fchmod) fchmod;
    decltype(&::chmod) chmod;
    decltype(&::fchmodat) fchmodat;
    decltype(&::fdatasync) fdatasync;
    decltype(&::syncfs) syncfs;
    decltype(&::sync) sync;
    decltype(&::copy_file_range) copy_file_range;
    decltype(&::sendfile) sendfile;
    decltype(&::sendfile64) sendfile64;
    decltype(&::close) close;
    decltype(&::dup) dup;
    decltype(&::dup2) dup2;
    decltype(&::dup3) dup3;
    FcntlFn fcntl, fcntl64;
    IoctlFn ioctl;
    decltype(&::read) read;
    decltype(&::pread64) pread64;
    decltype(&::lseek64) lseek64;
};

Real real_;

void lookUpRealFunctions() {
    Real& r = real_;
    r.open = nextSymbol<OpenFn>("open");
    r.open64 = nextSymbol<OpenFn>("open64");
    r.openat = nextSymbol<OpenAtFn>("openat");
    r.openat64 = nextSymbol<OpenAtFn>("openat64");
    r.open_2 = nextSymbol<Open2Fn>("__open_2");
    r.open64_2 = nextSymbol<Open2Fn>("__open64_2");
    r.openat_2 = nextSymbol<OpenAt2Fn>("__openat_2");
    r.openat64_2 = nextSymbol<OpenAt2Fn>("__openat64_2");
#define VK_LOOK_UP(name) r.name = nextSymbol<decltype(r.name)>(#name)
    VK_LOOK_UP(creat);
    VK_LOOK_UP(creat64);
    VK_LOOK_UP(write);
    VK_LOOK_UP(pwrite);
    VK_LOOK_UP(pwrite64);
    VK_LOOK_UP(writev);
    VK_LOOK_UP(pwritev);
    VK_LOOK_UP(pwritev64);
    VK_LOOK_UP(pwritev2);
    VK_LOOK_UP(pwritev64v2);
    VK_LOOK_UP(ftruncate);
    VK_LOOK_UP(ftruncate64);
    VK_LOOK_UP(truncate);
    VK_LOOK_UP(truncate64);
    VK_LOOK_UP(fallocate);
    VK_LOOK_UP(fallocate64);
    VK_LOOK_UP(posix_fallocate);
    VK_LOOK_UP(posix_fallocate64);
    VK_LOOK_UP(rename);
    VK_LOOK_UP(renameat);
    VK_LOOK_UP(renameat2);
    VK_LOOK_UP(unlink);
    VK_LOOK_UP(unlinkat);
    VK_LOOK_UP(rmdir);
    VK_LOOK_UP(remove);
    VK_LOOK_UP(mkdir);
    VK_LOOK_UP(mkdirat);
    VK_LOOK_UP(link);
    VK_LOOK_UP(linkat);
    VK_LOOK_UP(symlink);
    VK_LOOK_UP(symlinkat);
    VK_LOOK_UP(fsync);
    VK_LOOK_UP(fchmod);
    VK_LOOK_UP(chmod);
    VK_LOOK_UP(fchmodat);
    VK_LOOK_UP(fdatasync);
    VK_LOOK_UP(syncfs);
    VK_LOOK_UP(sync);
    VK_LOOK_UP(copy_file_range);
    VK_LOOK_UP(sendfile);
    VK_LOOK_UP(sendfile64);
    VK_LOOK_UP(close);
    VK_LOOK_UP(dup);
    VK_LOOK_UP(dup2);
    VK_LOOK_UP(dup3);
    VK_LOOK_UP(fcntl);
    VK_LOOK_UP(fcntl64);
    VK_LOOK_UP(ioctl);
    VK_LOOK_UP(read);
    VK_LOOK_UP(pread64);
    VK_LOOK_UP(lseek64);
#undef VK_LOOK_UP
}

// A descriptor opened on a path inside the root.
struct OpenFile {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;  // relative to the root, as opened
};

constexpr int kTrackedFds = 1 << 16;
// Whether a descriptor is one of the root's, readable without the lock: a write to any other
// descriptor (a pipe written from a signal handler, say) passes straight through.
std::atomic<bool> tracked_[kTrackedFds];

struct State {
    bool recording = false;
    pid_t owner = 0;
    std::string root;       // as given, cleaned
    std::string canonical;  // with its symbolic links resolved
    dev_t rootDev = 0;
    int traceFd = -1;
    long long stopAt = -1;
    bool bootIdGiven = false;
    std::string bootId;

    std::mutex mutex;  // guards what follows, and keeps the record in the order the calls ran
    long long nextStep = 0;
    std::unordered_map<int, OpenFile> files;
};

// Folds "." and ".." and repeated slashes out of an absolute path.
std::string cleanPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string clean;
    for (const std::string& part : parts) {
        clean += '/';
        clean += part;
    }
    return clean.empty() ? std::string("/") : clean;
}

void writeFully(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = real_.write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void complain(const std::string& text) {
    writeFully(STDERR_FILENO, "vk_crashsim: " + text + "\n");
}

State* makeState() {
    lookUpRealFunctions();
    auto* s = new State;
    if (const char* boot = std::getenv("VK_CRASHSIM_BOOT_ID")) {
        s->bootIdGiven = true;
        s->bootId = boot;
    }
    const char* trace = std::getenv("VK_CRASHSIM_TRACE");
    const char* root = std::getenv("VK_CRASHSIM_ROOT");
    const pid_t pid = ::getpid();
    const std::string me = std::to_string(pid);
    if (std::getenv("VK_CRASHSIM_OWNER") != nullptr) {
        return s;  // a child of the recorded process, or a program it became by exec
    }
    if (trace == nullptr || root == nullptr) {
        return s;
    }
    if (root[0] != '/') {
        complain("VK_CRASHSIM_ROOT must be an absolute path");
        std::abort();
    }
    s->root = cleanPath(root);
    char resolved[PATH_MAX];
    s->canonical = ::realpath(s->root.c_str(), resolved) != nullptr ? std::string(resolved) : s->root;
    struct stat st {};
    if (::stat(s->canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        complain("VK_CRASHSIM_ROOT is no folder: " + s->root);
        std::abort();
    }
    s->rootDev = st.st_dev;
    std::string tracePath = trace;
    if (tracePath.empty() || tracePath[0] != '/') {
        char cwd[PATH_MAX];
        tracePath = std::string(::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "") + "/" + tracePath;
    }
    tracePath = cleanPath(tracePath);
    for (const std::string& r : {s->root, s->canonical}) {
        if (tracePath == r || tracePath.rfind(r + "/", 0) == 0) {
            complain("VK_CRASHSIM_TRACE lies inside VK_CRASHSIM_ROOT");
            std::abort();
        }
    }
    s->traceFd = real_.open(tracePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (s->traceFd < 0) {
        complain("cannot open " + tracePath + ": " + std::strerror(errno));
        std::abort();
    }
    if (const char* stop = std::getenv("VK_CRASHSIM_STOP"); stop != nullptr && *stop != '\0') {
        s->stopAt = std::strtoll(stop, nullptr, 10);
    }
    // The loader runs this before the program's threads start: setenv is safe here.
    ::setenv("VK_CRASHSIM_OWNER", me.c_str(), 1);
    s->owner = pid;
    s->recording = true;
    writeFully(s->traceFd, "# vk-crashsim trace 1 pid " + me + "\n");
    return s;
}

State& state() {
    static State* s = makeState();
    return *s;
}

__attribute__((constructor)) void startUp() {
    state();
}

bool recording(const State& s) {
    return s.recording && ::getpid() == s.owner;
}

bool isTracked(int fd) {
    return fd >= 0 && fd < kTrackedFds && tracked_[fd].load(std::memory_order_acquire);
}

// Under the lock: forgets or takes over what a descriptor number refers to.
void forget(State& s, int fd) {
    if (fd >= 0 && fd < kTrackedFds && tracked_[fd].load(std::memory_order_relaxed)) {
        s.files.erase(fd);
        tracked_[fd].store(false, std::memory_order_release);
    }
}
void track(State& s, int fd, OpenFile file) {
    if (fd < 0 || fd >= kTrackedFds) {
        return;
    }
    s.files[fd] = std::move(file);
    tracked_[fd].store(true, std::memory_order_release);
}
void copyTracking(State& s, int from, int to) {
    if (to < 0 || from == to) {
        return;
    }
    forget(s, to);
    if (isTracked(from)) {
        track(s, to, s.files[from]);
    }
}

// The path of a call, absolute and cleaned, against the working folder or a folder descriptor.
std::string absolutePath(int dirfd, const char* path) {
    if (path == nullptr) {
        return {};
    }
    if (path[0] == '/') {
        return cleanPath(path);
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (::getcwd(base, sizeof base) == nullptr) {
            return {};
        }
    } else {
        const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
        const ssize_t n = ::readlink(link.c_str(), base, sizeof base - 1);
        if (n <= 0) {
            return {};
        }
        base[n] = '\0';
    }
    return cleanPath(std::string(base) + "/" + path);
}

// The path relative to the root, or nothing when it lies outside.
std::optional<std::string> insideRoot(const State& s, const std::string& absolute) {
    if (absolute.empty()) {
        return std::nullopt;
    }
    for (const std::string* r : {&s.canonical, &s.root}) {
        if (absolute == *r) {
            return std::string(".");
        }
        if (absolute.size() > r->size() && absolute.compare(0, r->size(), *r) == 0 &&
            absolute[r->size()] == '/') {
            return absolute.substr(r->size() + 1);
        }
    }
    return std::nullopt;
}

std::string base64(const void* data, std::size_t size) {
    if (size == 0) {
        return "-";
    }
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const unsigned v = (unsigned{bytes[i]} << 16) | (i + 1 < size ? unsigned{bytes[i + 1]} << 8 : 0u) |
                           (i + 2 < size ? unsigned{bytes[i + 2]} : 0u);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < size ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < size ? digits[v & 63] : '=';
    }
    return out;
}

// One line of the record, written whole with one write.
class Line {
public:
    Line(long long step, const char* function, long long result, int error, const char* operation) {
        text_ = step < 0 ? std::string("-") : std::to_string(step);
        text_ += ' ';
        text_ += function;
        text_ += ' ' + std::to_string(result) + ' ' + std::to_string(result < 0 ? error : 0) + ' ';
        text_ += operation;
    }
    Line& number(long long value) {
        text_ += ' ' + std::to_string(value);
        return *this;
    }
    Line& word(const std::string& value) {
        text_ += ' ' + value;
        return *this;
    }
    Line& path(const std::optional<std::string>& relative) {
        text_ += ' ';
        text_ += relative ? base64(relative->data(), relative->size()) : std::string("!");
        return *this;
    }
    Line& data(const void* bytes, std::size_t size) {
        text_ += ' ' + base64(bytes, size);
        return *this;
    }
    Line& data(const std::string& bytes) { return data(bytes.data(), bytes.size()); }
    void writeTo(const State& s) {
        text_ += '\n';
        writeFully(s.traceFd, text_);
    }

private:
    std::string text_;
};

// Under the lock: the number of the call about to run. The process ends here when it is the one
// to stop before.
long long beginStep(State& s) {
    const long long step = s.nextStep++;
    if (step == s.stopAt) {
        ::kill(::getpid(), SIGKILL);
        for (;;) {
            ::pause();
        }
    }
    return step;
}

// Keeps errno of the real call across the record keeping after it.
class SavedErrno {
public:
    SavedErrno() : errno_(errno) {}
    ~SavedErrno() { errno = errno_; }
    SavedErrno(const SavedErrno&) = delete;
    SavedErrno& operator=(const SavedErrno&) = delete;
    int value() const { return errno_; }

private:
    int errno_;
};

std::string readWhole(int fd, off64_t from = 0, std::size_t limit = SIZE_MAX) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - bytes.size());
        const ssize_t n = real_.pread64(fd, buffer, want, from + static_cast<off64_t>(bytes.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string contentOf(const std::string& absolute) {
    const int fd = real_.open(absolute.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    std::string bytes = readWhole(fd);
    real_.close(fd);
    return bytes;
}

// ---- the boot id

bool isBootIdPath(int dirfd, const char* path) {
    if (path == nullptr) {
        return false;
    }
    const std::size_t n = std::strlen(path);
    static const char kTail[] = "boot_id";
    if (n < sizeof kTail - 1 || std::strcmp(path + n - (sizeof kTail - 1), kTail) != 0) {
        return false;
    }
    return absolutePath(dirfd, path) == "/proc/sys/kernel/random/boot_id";
}

int bootIdFile(const State& s, int flags) {
    const int fd = ::memfd_create("boot_id", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0u);
    if (fd < 0) {
        return -1;
    }
    writeFully(fd, s.bootId + "\n");
    real_.lseek64(fd, 0, SEEK_SET);
    return fd;
}

// ---- opening

bool needsMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

template <typename Call>
int openFile(const char* function, int dirfd, const char* path, int flags, Call call) {
    State& s = state();
    if (s.bootIdGiven && isBootIdPath(dirfd, path)) {
        return bootIdFile(s, flags);
    }
    if (!recording(s)) {
        return call();
    }
    const std::string absolute = absolutePath(dirfd, path);
    const std::optional<std::string> relative = insideRoot(s, absolute);
    if (!relative) {
        return call();
    }
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    const bool changes = unnamed || (flags & (O_CREAT | O_TRUNC)) != 0;
    const std::lock_guard lock(s.mutex);
    const long long step = changes ? beginStep(s) : -1;
    struct stat before {};
    const bool existed = !unnamed && ::lstat(absolute.c_str(), &before) == 0;
    const int fd = call();
    const SavedErrno saved;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        track(s, fd, {st.st_dev, st.st_ino, *relative});
    }
    if (!changes && fd < 0) {
        return fd;
    }
    std::string how;
    if (fd >= 0) {
        if (unnamed) {
            how += 'U';
        } else if ((flags & O_CREAT) != 0 && !existed) {
            how += 'C';
        }
        if ((flags & O_TRUNC) != 0 && how.empty() && S_ISREG(st.st_mode)) {
            how += 'T';
        }
        if ((flags & O_APPEND) != 0) {
            how += 'A';
        }
    }
    Line(step, function, fd, saved.value(), "open")
        .path(relative)
        .word(how.empty() ? "-" : how)
        .number(static_cast<long long>(st.st_dev))
        .number(static_cast<long long>(st.st_ino))
        .number(st.st_mode & 07777)
        .writeTo(s);
    return fd;
}

// mkstemp and its kin, made here: glibc's own open inside them is out of reach of this library.
int makeTemporary(const char* function, char* pattern, int suffixLength, int flags) {
    const std::size_t length = pattern != nullptr ? std::strlen(pattern) : 0;
    if (suffixLength < 0 || length < 6 + static_cast<std::size_t>(suffixLength) ||
        std::memcmp(pattern + length - suffixLength - 6, "XXXXXX", 6) != 0) {
        errno = EINVAL;
        return -1;
    }
    char* x = pattern + length - suffixLength - 6;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const int openFlags = (flags & ~O_ACCMODE) | O_RDWR | O_CREAT | O_EXCL;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return -1;
        }
        for (int i = 0; i < 6; ++i) {
            x[i] = letters[random[i] % (sizeof letters - 1)];
        }
        const int fd = openFile(function, AT_FDCWD, pattern, openFlags,
                                [&] { return real_.openat(AT_FDCWD, pattern, openFlags, 0600); });
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// ---- writing through a descriptor

// A write of the bytes in iov to fd at offset (-1: at its position), done by call.
template <typename Call>
ssize_t writeFile(const char* function, int fd, off64_t offset, const iovec* iov, int count, Call call) {
    State& s = state();
    if (!isTracked(fd) || !recording(s)) {
        return call();
    }
    const std::lock_guard lock(s.mutex);
    const auto it = s.files.find(fd);
    if (it == s.files.end()) {
        return call();
    }
    const OpenFile file = it->second;
    const long long step = beginStep(s);
    // A write to a file opened for appending lands at its end, whatever offset it names.
    const int flags = real_.fcntl(fd, F_GETFL);
    off64_t at = offset;
    if (flags >= 0 && (flags & O_APPEND) != 0) {
        struct stat st {};
        at = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    } else if (at < 0) {
        at = real_.lseek64(fd, 0, SEEK_CUR);
    }
    const ssize_t n = call();
    const SavedErrno saved;
    std::string bytes;
    for (int i = 0; i < count && n > 0 && bytes.size() < static_cast<std::size_t>(n); ++i) {
        const std::size_t take = std::min(iov[i].iov_len, static_cast<std::size_t>(n) - bytes.size());
        bytes.append(static_cast<const char*>(iov[i].iov_base), take);
    }
    Line(step, function, n, saved.value(), "write")
        .path(file.path)
        .number(static_cast<long long>(file.dev))
        .number(static_cast<long long>(file.ino))
        .number(at)
        .data(bytes)
        .writeTo(s);
    return n;
}

// A copy from in to out (copy_file_range, sendfile): recorded as a write of the bytes copied.
template <typename Call>
ssize_t copyBetween(const char* function, int in, const off64_t* inOffset, int out, const off64_t* outOffset,
                    std::size_t length, Call call) {
    State& s = state();
    if (!isTracked(out) || !recording(s)) {
        return call();
    }
    const std::lock_guard lock(s.mutex);
    const auto it = s.files.find(out);
    if (it == s.files.end()) {
        return call();
    }
    const OpenFile file = it->second;
    const long long step = beginStep(s);
    const off64_t from = inOffset != nullptr ? *inOffset : real_.lseek64(in, 0, SEEK_CUR);
    struct stat source {};
    std::size_t available = 0;
    if (from >= 0 && ::fstat(in, &source) == 0 && source.st_size > from) {
        available = static_cast<std::size_t>(source.st_size - from);
    }
    const std::string bytes = readWhole(in, from < 0 ? 0 : from, std::min(length, available));
    const int flags = real_.fcntl(out, F_GETFL);
    off64_t at = outOffset != nullptr ? *outOffset : real_.lseek64(out, 0, SEEK_CUR);
    if (flags >= 0 && (flags & O_APPEND) != 0) {
        struct stat st {};
        at = ::fstat(out, &st) == 0 ? st.st_size : -1;
    }
    const ssize_t n = call();
    const SavedErrno saved;
    Line(step, function, n, saved.value(), "write")
        .path(file.path)
        .number(static_cast<long long>(file.dev))
        .number(static_cast<long long>(file.ino))
        .number(at)
        .data(bytes.data(), n > 0 ? std::min(bytes.size(), static_cast<std::size_t>(n)) : 0)
        .writeTo(s);
    return n;
}

// A call on a descriptor that changes its file's size or content other than by a write.
template <typename Call, typename Describe>
long long onDescriptor(int fd, Call call, Describe describe) {
    State& s = state();
    if (!isTracked(fd) || !recording(s)) {
        return call();
    }
    const std::lock_guard lock(s.mutex);
    const auto it = s.files.find(fd);
    if (it == s.files.end()) {
        return call();
    }
    const OpenFile file = it->second;
    const long long step = beginStep(s);
    const long long result = call();
    const SavedErrno saved;
    describe(step, result, saved.value(), file);
    return result;
}

template <typename Call>
int flushFile(const char* function, int fd, bool dataOnly, Call call) {
    return static_cast<int>(
        onDescriptor(fd, call, [&](long long step, long long result, int error, const OpenFile& file) {
            Line(step, function, result, error, "fsync")
                .path(file.path)
                .number(static_cast<long long>(file.dev))
                .number(static_cast<long long>(file.ino))
                .number(dataOnly ? 1 : 0)
                .writeTo(state());
        }));
}

template <typename Call>
int truncateFile(const char* function, int fd, off64_t length, Call call) {
    return static_cast<int>(
        onDescriptor(fd, call, [&](long long step, long long result, int error, const OpenFile& file) {
            Line(step, function, result, error, "trunc")
                .path(file.path)
                .number(static_cast<long long>(file.dev))
                .number(static_cast<long long>(file.ino))
                .number(length)
                .writeTo(state());
        }));
}

template <typename Call>
int chmodFile(const char* function, int fd, mode_t mode, Call call) {
    return static_cast<int>(
        onDescriptor(fd, call, [&](long long step, long long result, int error, const OpenFile& file) {
            Line(step, function, result, error, "chmod")
                .path(file.path)
                .number(static_cast<long long>(file.dev))
                .number(static_cast<long long>(file.ino))
                .number(mode & 07777)
                .writeTo(state());
        }));
}

// fallocate and posix_fallocate; errorResult: the call returns its error rather than setting errno.
template <typename Call>
int allocate(const char* function, int fd, int mode, off64_t offset, off64_t length, bool errorResult,
             Call call) {
    return static_cast<int>(
        onDescriptor(fd, call, [&](long long step, long long result, int error, const OpenFile& file) {
            const long long shown = errorResult && result != 0 ? -1 : result;
            Line(step, function, shown, errorResult ? static_cast<int>(result) : error, "falloc")
                .path(file.path)
                .number(static_cast<long long>(file.dev))
                .number(static_cast<long long>(file.ino))
                .number(mode)
                .number(offset)
                .number(length)
                .writeTo(state());
        }));
}

// ---- calls on paths

// The path of a call relative to the root (nothing: outside), with its absolute form.
struct CallPath {
    std::string absolute;
    std::optional<std::string> relative;
};
CallPath callPath(const State& s, int dirfd, const char* path) {
    CallPath p{absolutePath(dirfd, path), std::nullopt};
    p.relative = insideRoot(s, p.absolute);
    return p;
}

template <typename Call>
int chmodPath(const char* function, int dirfd, const char* path, mode_t mode, Call call) {
    State& s = state();
    if (!recording(s)) {
        return call();
    }
    const CallPath p = callPath(s, dirfd, path);
    if (!p.relative) {
        return call();
    }
    const std::lock_guard lock(s.mutex);
    const long long step = beginStep(s);
    struct stat st {};
    ::stat(p.absolute.c_str(), &st);
    const int result = call();
    const SavedErrno saved;
    Line(step, function, result, saved.value(), "chmod")
        .path(p.relative)
        .number(static_cast<long long>(st.st_dev))
        .number(static_cast<long long>(st.st_ino))
        .number(mode & 07777)
        .writeTo(s);
    return result;
}

template <typename Call>
int truncatePath(const char* function, const char* path, off64_t length, Call call) {
    State& s = state();
    if (!recording(s)) {
        return call();
    }
    const CallPath p = callPath(s, AT_FDCWD, path);
    if (!p.relative) {
        return call();
    }
    const std::lock_guard lock(s.mutex);
    const long long step = beginStep(s);
    struct stat st {};
    ::stat(p.absolute.c_str(), &st);
    const int result = call();
    const SavedErrno saved;
    Line(step, function, result, saved.value(), "trunc")
        .path(p.relative)
        .number(static_cast<long long>(st.st_dev))
        .number(static_cast<long long>(st.st_ino))
        .number(length)
        .writeTo(s);
    return result;
}

template <typename Call>
int renamePath(const char* function, int fromDir, const char* from, int toDir, const char* to, unsigned flags,
               Call call) {
    State& s = state();
    if (!recording(s)) {
        return call();
    }
    const CallPath f = callPath(s, fromDir, from);
    const CallPath t = callPath(s, toDir, to);
    if (!f.relative && !t.relative) {
        return call();
    }
    const std::lock_guard lock(s.mutex);
    const long long step = beginStep(s);
    struct stat st {};
    ::lstat(f.absolute.c_str(), &st);
    const int result = call();
    const SavedErrno saved;
    // A file that comes in from outside arrives with its content.
    std::string bytes;
    if (result == 0 && !f.relative && S_ISREG(st.st_mode)) {
        bytes = contentOf(t.absolute);
    }
    Line(step, function, result, saved.value(), "rename")
        .path(f.relative)
        .path(t.relative)
        .number(flags)
        .number(static_cast<long long>(st.st_dev))
        .number(static_cast<long long>(st.st_ino))
        .data(bytes)
        .writeTo(s);
    return result;
}

// unlink, rmdir, remove; folder: -1 when the call itself tells (remove), else whether it removes a
// folder.
template <typename Call>
int removePath(const char* function, int dirfd, const char* path, int folder, Call call) {
    State& s = state();
    if (!recording(s)) {
        return call();
    }
    const CallPath p = callPath(s, dirfd, path);
    if (!p.relative) {
        return call();
    }
    const std::lock_guard lock(s.mutex);
    const long long step = beginStep(s);
    if (folder < 0) {
        struct stat st {};
        folder = ::lstat(p.absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
    }
    const int result = call();
    const SavedErrno saved;
    Line(step, function, result, saved.value(), "unlink").path(p.relative).number(folder).writeTo(s);
    return result;
}

// mkdir and symlink: a new name for a new object.
template <typename Call>
int makePath(const char* function, int dirfd, const char* path, const char* symlinkTarget, Call call) {
    State& s = state();
    if (!recording(s)) {
        return call();
    }
    const CallPath p = callPath(s, dirfd, path);
    if (!p.relative) {
        return call();
    }
    const std::lock_guard lock(s.mutex);
    const long long step = beginStep(s);
    const int result = call();
    const SavedErrno saved;
    struct stat st {};
    if (result == 0) {
        ::lstat(p.absolute.c_str(), &st);
    }
    Line line(step, function, result, saved.value(), symlinkTarget != nullptr ? "symlink" : "mkdir");
    line.path(p.relative);
    if (symlinkTarget != nullptr) {
        line.data(symlinkTarget, std::strlen(symlinkTarget));
    }
    line.number(static_cast<long long>(st.st_dev)).number(static_cast<long long>(st.st_ino));
    if (symlinkTarget == nullptr) {
        line.number(st.st_mode & 07777);
    }
    line.writeTo(s);
    return result;
}

template <typename Call>
int linkPath(const char* function, int fromDir, const char* from, int toDir, const char* to, int flags,
             Call call) {
    State& s = state();
    if (!recording(s)) {
        return call();
    }
    const CallPath t = callPath(s, toDir, to);
    if (!t.relative) {
        return call();
    }
    const bool emptyPath = (flags & AT_EMPTY_PATH) != 0 && from != nullptr && from[0] == '\0';
    const CallPath f = emptyPath ? CallPath{} : callPath(s, fromDir, from);
    const std::lock_guard lock(s.mutex);
    const long long step = beginStep(s);
    struct stat st {};
    if (emptyPath) {
        ::fstat(fromDir, &st);
    } else if ((flags & AT_SYMLINK_FOLLOW) != 0) {
        ::stat(f.absolute.c_str(), &st);
    } else {
        ::lstat(f.absolute.c_str(), &st);
    }
    const int result = call();
    const SavedErrno saved;
    Line(step, function, result, saved.value(), "link")
        .path(f.relative)
        .path(t.relative)
        .number(static_cast<long long>(st.st_dev))
        .number(static_cast<long long>(st.st_ino))
        .writeTo(s);
    return result;
}

// A flush of a whole file system (syncfs: the one fd is on) or of all of them (sync: fd < 0).
template <typename Call>
int flushAll(const char* function, int fd, Call call) {
    State& s = state();
    if (!recording(s)) {
        return call();
    }
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != s.rootDev) {
            return call();
        }
    }
    const std::lock_guard lock(s.mutex);
    const long long step = beginStep(s);
    const int result = call();
    const SavedErrno saved;
    Line(step, function, result, saved.value(), fd >= 0 ? "syncfs" : "sync").writeTo(s);
    return result;
}

// ---- descriptors: closing and duplicating

// The bookkeeping belongs to the recording process: a child between vfork and exec, which shares
// its memory, leaves it alone.
int closeFile(int fd) {
    State& s = state();
    if (!recording(s)) {
        return real_.close(fd);
    }
    if (fd == s.traceFd) {
        return 0;  // the record's own descriptor stays open whatever the program closes
    }
    if (isTracked(fd)) {
        const std::lock_guard lock(s.mutex);
        forget(s, fd);
    }
    return real_.close(fd);
}

// Moves the record's descriptor out of the way of a dup2 or dup3 onto its number.
void keepTraceAwayFrom(State& s, int fd) {
    if (recording(s) && fd == s.traceFd) {
        const std::lock_guard lock(s.mutex);
        const int moved = real_.fcntl(s.traceFd, F_DUPFD_CLOEXEC, 100);
        if (moved >= 0) {
            s.traceFd = moved;
        }
    }
}

int duplicated(int from, int to) {
    State& s = state();
    if (to >= 0 && (isTracked(from) || isTracked(to)) && recording(s)) {
        const SavedErrno saved;
        const std::lock_guard lock(s.mutex);
        copyTracking(s, from, to);
    }
    return to;
}

// The fcntl calls that make a descriptor; the others pass through with their argument.
int controlFile(FcntlFn call, int fd, int command, void* argument) {
    const int result = call(fd, command, argument);
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) {
        return duplicated(fd, result);
    }
    return result;
}

int openWithMode(OpenFn call, const char* function, const char* path, int flags, mode_t mode) {
    return openFile(function, AT_FDCWD, path, flags, [&] { return call(path, flags, mode); });
}
int openAtWithMode(OpenAtFn call, const char* function, int dirfd, const char* path, int flags, mode_t mode) {
    return openFile(function, dirfd, path, flags, [&] { return call(dirfd, path, flags, mode); });
}

}  // namespace

// ---- the interposed functions (the library's only exported symbols)

#pragma GCC visibility push(default)
extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    state();
    return openWithMode(real_.open, "open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    state();
    return openWithMode(real_.open64, "open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    state();
    return openAtWithMode(real_.openat, "openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    state();
    return openAtWithMode(real_.openat64, "openat64", dirfd, path, flags, mode);
}

// The checked forms that _FORTIFY_SOURCE builds call for an open without a mode.
int __open_2(const char* path, int flags) {
    state();
    return openFile("__open_2", AT_FDCWD, path, flags, [&] { return real_.open_2(path, flags); });
}
int __open64_2(const char* path, int flags) {
    state();
    return openFile("__open64_2", AT_FDCWD, path, flags, [&] { return real_.open64_2(path, flags); });
}
int __openat_2(int dirfd, const char* path, int flags) {
    state();
    return openFile("__openat_2", dirfd, path, flags, [&] { return real_.openat_2(dirfd, path, flags); });
}
int __openat64_2(int dirfd, const char* path, int flags) {
    state();
    return openFile("__openat64_2", dirfd, path, flags, [&] { return real_.openat64_2(dirfd, path, flags); });
}

int creat(const char* path, mode_t mode) {
    state();
    const int flags = O_CREAT | O_WRONLY | O_TRUNC;
    return openFile("creat", AT_FDCWD, path, flags, [&] { return real_.creat(path, mode); });
}
int creat64(const char* path, mode_t mode) {
    state();
    const int flags = O_CREAT | O_WRONLY | O_TRUNC;
    return openFile("creat64", AT_FDCWD, path, flags, [&] { return real_.creat64(path, mode); });
}

int mkstemp(char* pattern) {
    state();
    return makeTemporary("mkstemp", pattern, 0, 0);
}
int mkstemp64(char* pattern) {
    state();
    return makeTemporary("mkstemp64", pattern, 0, 0);
}
int mkostemp(char* pattern, int flags) {
    state();
    return makeTemporary("mkostemp", pattern, 0, flags);
}
int mkostemp64(char* pattern, int flags) {
    state();
    return makeTemporary("mkostemp64", pattern, 0, flags);
}
int mkstemps(char* pattern, int suffixLength) {
    state();
    return makeTemporary("mkstemps", pattern, suffixLength, 0);
}
int mkstemps64(char* pattern, int suffixLength) {
    state();
    return makeTemporary("mkstemps64", pattern, suffixLength, 0);
}
int mkostemps(char* pattern, int suffixLength, int flags) {
    state();
    return makeTemporary("mkostemps", pattern, suffixLength, flags);
}
int mkostemps64(char* pattern, int suffixLength, int flags) {
    state();
    return makeTemporary("mkostemps64", pattern, suffixLength, flags);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    state();
    const iovec iov{const_cast<void*>(buffer), size};
    return writeFile("write", fd, -1, &iov, 1, [&] { return real_.write(fd, buffer, size); });
}
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    state();
    const iovec iov{const_cast<void*>(buffer), size};
    return writeFile("pwrite", fd, offset, &iov, 1, [&] { return real_.pwrite(fd, buffer, size, offset); });
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
    state();
    const iovec iov{const_cast<void*>(buffer), size};
    return writeFile("pwrite64", fd, offset, &iov, 1,
                     [&] { return real_.pwrite64(fd, buffer, size, offset); });
}
ssize_t writev(int fd, const iovec* iov, int count) {
    state();
    return writeFile("writev", fd, -1, iov, count, [&] { return real_.writev(fd, iov, count); });
}
ssize_t pwritev(int fd, const iovec* iov, int count, off_t offset) {
    state();
    return writeFile("pwritev", fd, offset, iov, count,
                     [&] { return real_.pwritev(fd, iov, count, offset); });
}
ssize_t pwritev64(int fd, const iovec* iov, int count, off64_t offset) {
    state();
    return writeFile("pwritev64", fd, offset, iov, count,
                     [&] { return real_.pwritev64(fd, iov, count, offset); });
}
ssize_t pwritev2(int fd, const iovec* iov, int count, off_t offset, int flags) {
    state();
    return writeFile("pwritev2", fd, offset, iov, count,
                     [&] { return real_.pwritev2(fd, iov, count, offset, flags); });
}
ssize_t pwritev64v2(int fd, const iovec* iov, int count, off64_t offset, int flags) {
    state();
    return writeFile("pwritev64v2", fd, offset, iov, count,
                     [&] { return real_.pwritev64v2(fd, iov, count, offset, flags); });
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                        unsigned int flags) {
    state();
    return copyBetween("copy_file_range", in, inOffset, out, outOffset, length,
                       [&] { return real_.copy_file_range(in, inOffset, out, outOffset, length, flags); });
}
ssize_t sendfile(int out, int in, off_t* offset, size_t count) noexcept {
    state();
    const off64_t from = offset != nullptr ? *offset : 0;
    return copyBetween("sendfile", in, offset != nullptr ? &from : nullptr, out, nullptr, count,
                       [&] { return real_.sendfile(out, in, offset, count); });
}
ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) noexcept {
    state();
    return copyBetween("sendfile64", in, offset, out, nullptr, count,
                       [&] { return real_.sendfile64(out, in, offset, count); });
}

int ftruncate(int fd, off_t length) noexcept {
    state();
    return truncateFile("ftruncate", fd, length, [&] { return real_.ftruncate(fd, length); });
}
int ftruncate64(int fd, off64_t length) noexcept {
    state();
    return truncateFile("ftruncate64", fd, length, [&] { return real_.ftruncate64(fd, length); });
}
int truncate(const char* path, off_t length) noexcept {
    state();
    return truncatePath("truncate", path, length, [&] { return real_.truncate(path, length); });
}
int truncate64(const char* path, off64_t length) noexcept {
    state();
    return truncatePath("truncate64", path, length, [&] { return real_.truncate64(path, length); });
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    state();
    return allocate("fallocate", fd, mode, offset, length, false,
                    [&] { return real_.fallocate(fd, mode, offset, length); });
}
int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    state();
    return allocate("fallocate64", fd, mode, offset, length, false,
                    [&] { return real_.fallocate64(fd, mode, offset, length); });
}
int posix_fallocate(int fd, off_t offset, off_t length) {
    state();
    return allocate("posix_fallocate", fd, 0, offset, length, true,
                    [&] { return real_.posix_fallocate(fd, offset, length); });
}
int posix_fallocate64(int fd, off64_t offset, off64_t length) {
    state();
    return allocate("posix_fallocate64", fd, 0, offset, length, true,
                    [&] { return real_.posix_fallocate64(fd, offset, length); });
}

int rename(const char* from, const char* to) noexcept {
    state();
    return renamePath("rename", AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return real_.rename(from, to); });
}
int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    state();
    return renamePath("renameat", fromDir, from, toDir, to, 0,
                      [&] { return real_.renameat(fromDir, from, toDir, to); });
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
    state();
    return renamePath("renameat2", fromDir, from, toDir, to, flags,
                      [&] { return real_.renameat2(fromDir, from, toDir, to, flags); });
}

int unlink(const char* path) noexcept {
    state();
    return removePath("unlink", AT_FDCWD, path, 0, [&] { return real_.unlink(path); });
}
int unlinkat(int dirfd, const char* path, int flags) noexcept {
    state();
    return removePath("unlinkat", dirfd, path, (flags & AT_REMOVEDIR) != 0 ? 1 : 0,
                      [&] { return real_.unlinkat(dirfd, path, flags); });
}
int rmdir(const char* path) noexcept {
    state();
    return removePath("rmdir", AT_FDCWD, path, 1, [&] { return real_.rmdir(path); });
}
int remove(const char* path) noexcept {
    state();
    return removePath("remove", AT_FDCWD, path, -1, [&] { return real_.remove(path); });
}

int mkdir(const char* path, mode_t mode) noexcept {
    state();
    return makePath("mkdir", AT_FDCWD, path, nullptr, [&] { return real_.mkdir(path, mode); });
}
int mkdirat(int dirfd, const char* path, mode_t mode) noexcept {
    state();
    return makePath("mkdirat", dirfd, path, nullptr, [&] { return real_.mkdirat(dirfd, path, mode); });
}
int symlink(const char* target, const char* path) noexcept {
    state();
    return makePath("symlink", AT_FDCWD, path, target != nullptr ? target : "",
                    [&] { return real_.symlink(target, path); });
}
int symlinkat(const char* target, int dirfd, const char* path) noexcept {
    state();
    return makePath("symlinkat", dirfd, path, target != nullptr ? target : "",
                    [&] { return real_.symlinkat(target, dirfd, path); });
}

int link(const char* from, const char* to) noexcept {
    state();
    return linkPath("link", AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return real_.link(from, to); });
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
    state();
    return linkPath("linkat", fromDir, from, toDir, to, flags,
                    [&] { return real_.linkat(fromDir, from, toDir, to, flags); });
}

int fchmod(int fd, mode_t mode) noexcept {
    state();
    return chmodFile("fchmod", fd, mode, [&] { return real_.fchmod(fd, mode); });
}
int chmod(const char* path, mode_t mode) noexcept {
    state();
    return chmodPath("chmod", AT_FDCWD, path, mode, [&] { return real_.chmod(path, mode); });
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) noexcept {
    state();
    return chmodPath("fchmodat", dirfd, path, mode, [&] { return real_.fchmodat(dirfd, path, mode, flags); });
}
int fsync(int fd) {
    state();
    return flushFile("fsync", fd, false, [&] { return real_.fsync(fd); });
}
int fdatasync(int fd) {
    state();
    return flushFile("fdatasync", fd, true, [&] { return real_.fdatasync(fd); });
}
int syncfs(int fd) noexcept {
    state();
    return flushAll("syncfs", fd, [&] { return real_.syncfs(fd); });
}
void sync() noexcept {
    state();
    flushAll("sync", -1, [&] {
        real_.sync();
        return 0;
    });
}

int close(int fd) {
    state();
    return closeFile(fd);
}
int dup(int fd) noexcept {
    state();
    return duplicated(fd, real_.dup(fd));
}
int dup2(int fd, int to) noexcept {
    State& s = state();
    keepTraceAwayFrom(s, to);
    return duplicated(fd, real_.dup2(fd, to));
}
int dup3(int fd, int to, int flags) noexcept {
    State& s = state();
    keepTraceAwayFrom(s, to);
    return duplicated(fd, real_.dup3(fd, to, flags));
}
int fcntl(int fd, int command, ...) {
    va_list ap;
    va_start(ap, command);
    void* argument = va_arg(ap, void*);
    va_end(ap);
    state();
    return controlFile(real_.fcntl, fd, command, argument);
}
int fcntl64(int fd, int command, ...) {
    va_list ap;
    va_start(ap, command);
    void* argument = va_arg(ap, void*);
    va_end(ap);
    state();
    return controlFile(real_.fcntl64, fd, command, argument);
}

// FICLONE and FICLONERANGE write a file's content by sharing another's blocks: recorded as a
// write. Every other request passes through.
int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void* argument = va_arg(ap, void*);
    va_end(ap);
    State& s = state();
    if ((request != FICLONE && request != FICLONERANGE) || !isTracked(fd) || !recording(s)) {
        return real_.ioctl(fd, request, argument);
    }
    return static_cast<int>(onDescriptor(
        fd, [&] { return real_.ioctl(fd, request, argument); },
        [&](long long step, long long result, int error, const OpenFile& file) {
            if (request == FICLONE) {
                const int source = static_cast<int>(reinterpret_cast<intptr_t>(argument));
                Line(step, "ioctl", result, error, "clone")
                    .path(file.path)
                    .number(static_cast<long long>(file.dev))
                    .number(static_cast<long long>(file.ino))
                    .data(result == 0 ? readWhole(source) : std::string())
                    .writeTo(s);
                return;
            }
            const auto* range = static_cast<const file_clone_range*>(argument);
            std::string bytes;
            if (result == 0) {
                std::size_t length = range->src_length;
                if (length == 0) {
                    struct stat st {};
                    ::fstat(static_cast<int>(range->src_fd), &st);
                    length =
                        st.st_size > static_cast<off_t>(range->src_offset)
                            ? static_cast<std::size_t>(st.st_size - static_cast<off_t>(range->src_offset))
                            : 0;
                }
                bytes = readWhole(static_cast<int>(range->src_fd), static_cast<off64_t>(range->src_offset),
                                  length);
            }
            Line(step, "ioctl", result, error, "write")
                .path(file.path)
                .number(static_cast<long long>(file.dev))
                .number(static_cast<long long>(file.ino))
                .number(static_cast<long long>(range->dest_offset))
                .data(bytes)
                .writeTo(s);
        }));
}

}  // extern "C"
#pragma GCC visibility pop
