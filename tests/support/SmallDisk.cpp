#include "support/SmallDisk.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vk::test {

void makeMountsPrivate() {
    if (::unshare(CLONE_NEWNS) != 0) {
        std::fprintf(stderr,
                     "FAILED: unshare(CLONE_NEWNS): %s (the tests of a small file system need the "
                     "right to mount, as root has)\n",
                     std::strerror(errno));
        std::exit(2);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "FAILED: making the mounts private: %s\n", std::strerror(errno));
        std::exit(2);
    }
}

SmallDisk::SmallDisk(QString folder, int kibibytes)
    : folder_(std::move(folder)), filler_(folder_ + QStringLiteral("/.vulling")) {
    const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0755";
    if (::mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs", 0, options.constData()) != 0) {
        ADD_FAILURE() << "cannot mount a file system of " << kibibytes << " KiB on " << folder_.toStdString()
                      << ": " << std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
}

ReadOnlyFolder::ReadOnlyFolder(QString folder) : folder_(std::move(folder)) {
    const QByteArray path = QFile::encodeName(folder_);
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        ADD_FAILURE() << "cannot bind " << folder_.toStdString() << ": " << std::strerror(errno);
        return;
    }
    mounted_ = true;
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ADD_FAILURE() << "cannot make " << folder_.toStdString() << " read-only: " << std::strerror(errno);
    }
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (mounted_) {
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
}

qint64 SmallDisk::freeBytes() const {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder_).constData(), &st) != 0) {
        return -1;
    }
    return static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize);
}

void SmallDisk::fill(qint64 leave) {
    const int fd =
        ::open(QFile::encodeName(filler_).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    static const char block[4096] = {};
    while (freeBytes() > leave) {
        const qint64 take = std::min<qint64>(freeBytes() - leave, sizeof block);
        if (::write(fd, block, static_cast<size_t>(take)) <= 0) {
            break;
        }
    }
    ::close(fd);
}

void SmallDisk::empty() {
    ::unlink(QFile::encodeName(filler_).constData());
}

}  // namespace vk::test
