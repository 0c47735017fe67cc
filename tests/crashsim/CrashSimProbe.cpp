// A fixed script of file calls in a folder, one script for each scenario, made through plain libc
// and through Qt (QFile, QSaveFile) and the link's own writeFileReplacing. The crash simulator's
// tests run it under the preloaded library and compare what it left with what the model lays out.
//
//     crashsim_probe <scenario> <folder>
//
// Ends with 0 when every call went as the script expects, else with 1 and a line on stderr.

#include "platform/FileReplace.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

std::string folder;

std::string at(const char* name) {
    return folder + "/" + name;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "crashsim_probe: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        fail(what);
    }
}

int openFile(const char* name, int flags, mode_t mode = 0644) {
    const int fd = ::open(at(name).c_str(), flags | O_CLOEXEC, mode);
    check(fd >= 0, std::string("open ") + name);
    return fd;
}

void writeText(int fd, const char* text) {
    check(::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text)), "write");
}

void closeFile(int fd) {
    check(::close(fd) == 0, "close");
}

int openFolder(const char* name) {
    return openFile(name, O_RDONLY | O_DIRECTORY);
}

void renameFile(const char* from, const char* to) {
    check(::rename(at(from).c_str(), at(to).c_str()) == 0, std::string("rename ") + from);
}

// A new file, written, not flushed.
void newFile(const char* name, const char* text) {
    const int fd = openFile(name, O_WRONLY | O_CREAT | O_TRUNC);
    writeText(fd, text);
    closeFile(fd);
}

QString qtPath(const char* name) {
    return QFile::decodeName(QByteArray::fromStdString(at(name)));
}

// a.txt replaced by a temporary file renamed over it, nothing flushed
void replace() {
    newFile(".a.tmp", "new\n");
    renameFile(".a.tmp", "a.txt");
}

// the same, with the temporary file's data and then the folder flushed
void replaceFlushed() {
    const int fd = openFile(".a.tmp", O_WRONLY | O_CREAT | O_TRUNC);
    writeText(fd, "new\n");
    check(::fdatasync(fd) == 0, "fdatasync");
    closeFile(fd);
    renameFile(".a.tmp", "a.txt");
    const int dir = openFolder(".");
    check(::fsync(dir) == 0, "fsync folder");
    closeFile(dir);
}

// permission bits set after the creation: "x" by fchmod and flushed, "y" by chmod and not, "z" by
// fchmodat and not; then the folder flushed
void permissions() {
    int fd = openFile("x", O_WRONLY | O_CREAT | O_EXCL, 0600);
    writeText(fd, "x");
    check(::fchmod(fd, 0755) == 0, "fchmod");
    check(::fsync(fd) == 0, "fsync");
    closeFile(fd);
    closeFile(openFile("y", O_WRONLY | O_CREAT | O_EXCL, 0600));
    check(::chmod(at("y").c_str(), 0700) == 0, "chmod");
    closeFile(openFile("z", O_WRONLY | O_CREAT | O_EXCL, 0600));
    const int dir = openFolder(".");
    check(::fchmodat(dir, "z", 0640, 0) == 0, "fchmodat");
    check(::fsync(dir) == 0, "fsync folder");
    closeFile(dir);
}

// changes of every kind, then one syncfs
void syncAll() {
    QFile b(qtPath("b.txt"));
    check(b.open(QIODevice::WriteOnly) && b.write("b") == 1, "QFile b.txt");
    b.close();
    check(::mkdir(at("sub").c_str(), 0755) == 0, "mkdir");
    newFile("sub/c", "c");
    renameFile("a.txt", "sub/a.txt");
    const int dir = openFolder(".");
    check(::syncfs(dir) == 0, "syncfs");
    closeFile(dir);
}

// a rename, then another file's data flushed
void ordered() {
    newFile("f1", "one");
    renameFile("f1", "g1");
    const int fd = openFile("f2", O_WRONLY | O_CREAT | O_TRUNC);
    writeText(fd, "two");
    check(::fdatasync(fd) == 0, "fdatasync");
    closeFile(fd);
}

// writes to a file opened for appending: each lands at the end, whatever offset it names
void append() {
    int fd = openFile("log", O_WRONLY | O_APPEND | O_CREAT);
    writeText(fd, "one\n");
    closeFile(fd);
    fd = openFile("log", O_WRONLY | O_APPEND);
    writeText(fd, "two\n");
    char th[] = "th";
    char ree[] = "ree\n";
    const iovec parts[] = {{th, 2}, {ree, 4}};
    check(::writev(fd, parts, 2) == 6, "writev");
    check(::pwrite(fd, "four\n", 5, 0) == 5, "pwrite");
    closeFile(fd);
}

// the machine's boot id, as the program reads it, kept in boot.txt
void bootId() {
    QFile id(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    check(id.open(QIODevice::ReadOnly), "boot_id");
    const QByteArray text = id.readAll();
    const int fd = openFile("boot.txt", O_WRONLY | O_CREAT | O_TRUNC);
    writeText(fd, text.constData());
    closeFile(fd);
}

// one of each call, through libc, Qt and writeFileReplacing
void mixed() {
    check(::mkdir(at("d").c_str(), 0755) == 0, "mkdir d");
    int fd = openFile("d/data", O_RDWR | O_CREAT | O_EXCL);
    writeText(fd, "hello world");
    check(::pwrite(fd, "HELLO", 5, 0) == 5, "pwrite");
    check(::ftruncate(fd, 8) == 0, "ftruncate");
    check(::fallocate(fd, 0, 0, 12) == 0, "fallocate");
    check(::fsync(fd) == 0, "fsync");
    const int copy = ::dup(fd);
    check(copy >= 0, "dup");
    closeFile(fd);
    check(::lseek(copy, 0, SEEK_END) == 12, "lseek");
    writeText(copy, "!");
    closeFile(copy);

    QSaveFile saved(qtPath("d/saved.txt"));
    check(saved.open(QIODevice::WriteOnly) && saved.write("saved") == 5 && saved.commit(), "QSaveFile");

    QFile q(qtPath("q.txt"));
    check(q.open(QIODevice::WriteOnly) && q.write("qt file") == 7 && q.flush(), "QFile q.txt");
    q.close();
    check(QFile::rename(qtPath("q.txt"), qtPath("q2.txt")), "QFile::rename");

    vk::writeFileReplacing(qtPath("wfr.txt"), "replaced", vk::Durability::Flushed);

    check(::link(at("q2.txt").c_str(), at("d/hard").c_str()) == 0, "link");
    check(::symlink("q2.txt", at("sym").c_str()) == 0, "symlink");
    check(::unlink(at("a.txt").c_str()) == 0, "unlink");
    check(::mkdir(at("e").c_str(), 0700) == 0, "mkdir e");
    check(::rmdir(at("e").c_str()) == 0, "rmdir");

    std::string pattern = at("tmpXXXXXX");
    fd = ::mkstemp(pattern.data());
    check(fd >= 0, "mkstemp");
    writeText(fd, "t");
    closeFile(fd);
    check(::rename(pattern.c_str(), at("fromtemp").c_str()) == 0, "rename temporary");

    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    check(fd >= 0, "O_TMPFILE");
    writeText(fd, "anon");
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    check(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, at("anon.txt").c_str(), AT_SYMLINK_FOLLOW) == 0,
          "linkat");
    closeFile(fd);

    check(QFile::copy(qtPath("q2.txt"), qtPath("copy.txt")), "QFile::copy");
    check(::truncate(at("wfr.txt").c_str(), 3) == 0, "truncate");
    check(::renameat2(AT_FDCWD, at("copy.txt").c_str(), AT_FDCWD, at("q2.txt").c_str(), RENAME_NOREPLACE) !=
                  0 &&
              errno == EEXIST,
          "renameat2 onto an existing name fails");

    const int d = openFolder("d");
    fd = ::openat(d, "viaat", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    check(fd >= 0, "openat");
    writeText(fd, "at");
    closeFile(fd);
    check(::fsync(d) == 0, "fsync d");
    closeFile(d);

    QFile log(qtPath("log"));
    check(log.open(QIODevice::WriteOnly | QIODevice::Append) && log.write("1\n") == 2, "QFile append");
    log.close();
    check(log.open(QIODevice::WriteOnly | QIODevice::Append) && log.write("2\n") == 2, "QFile append again");
    log.close();

    const int root = openFolder(".");
    check(::syncfs(root) == 0, "syncfs");
    closeFile(root);
    newFile("late.txt", "late");
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::function<void()>> scenarios = {
        {"replace", replace}, {"replace-flushed", replaceFlushed},
        {"syncfs", syncAll},  {"ordered", ordered},
        {"append", append},   {"boot-id", bootId},
        {"mixed", mixed},     {"permissions", permissions},
    };
    const auto scenario = argc == 3 ? scenarios.find(argv[1]) : scenarios.end();
    if (scenario == scenarios.end()) {
        std::fprintf(stderr, "usage: crashsim_probe <scenario> <folder>\n");
        return 2;
    }
    folder = argv[2];
    try {
        scenario->second();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crashsim_probe: %s\n", e.what());
        return 1;
    }
    return 0;
}
