/*
 * Takes an exclusive whole-file lock (flock) on a named file below an open folder, waiting up to a
 * given time. HeldLock::take opens the file through openLockFile and tries the lock without
 * blocking. It keeps the lock only when the file is still the one under the name, and tries a busy
 * lock again every kPoll until the deadline. The HeldLock it returns owns the descriptor and gives
 * up the lock when destroyed.
 */
#include "platform/LockFile.h"

#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vk {

namespace {

// The pause between tries while another process holds the lock; a wait of 0 makes exactly one try.
constexpr auto kPoll = std::chrono::milliseconds(50);

// The file open as fd is still the one under name in folderFd.
bool stillNamed(int fd, int folderFd, const QByteArray& name) {
    struct stat open {};
    struct stat named {};
    // Compares device and inode of the open file with the entry now under the name, without
    // following a link; a missing name or a link there gives false.
    return ::fstat(fd, &open) == 0 &&
           ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

void keepOwnerOnly(int fd) {
    struct stat st {};
    // Only a file of this user's whose permission bits differ from 0600 is changed; a failing
    // fchmod is ignored and the file is still used.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600 && st.st_uid == ::geteuid()) {
        static_cast<void>(::fchmod(fd, 0600));
    }
}

int openLockFile(int folderFd, const QByteArray& name) {
    try {
        const QString shownAs = QFile::decodeName(name);
        FileDescriptor fd = openPlainFileAt(folderFd, shownAs, O_RDWR | O_CREAT, 0600, shownAs);
        keepOwnerOnly(fd.get());
        return fd.release();
    } catch (const FolderFileError& refused) {
        // A refusal without a system number becomes EINVAL, so a return of -1 always comes with a
        // nonzero errno.
        errno = refused.systemError() != 0 ? refused.systemError() : EINVAL;
        return -1;
    }
}

std::unique_ptr<HeldLock> HeldLock::take(const FolderHandle& folder, const QString& name,
                                         std::chrono::milliseconds wait, QString* why) {
    const QByteArray encoded = QFile::encodeName(name);
    const auto fail = [&](const QString& what, int error) {
        if (why) {
            *why = QStringLiteral("Het slot %1 kan niet %2 worden: %3")
                       .arg(folder.pathOf(name), what, systemErrorText(error));
        }
        return nullptr;
    };
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int fd = openLockFile(folder.fd(), encoded);
        if (fd < 0) {
            return fail(QStringLiteral("geopend"), errno);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Another process may remove or replace the file between the open and the lock; a lock
            // on a file no longer under the name would exclude no one, so the name is checked
            // after locking.
            if (stillNamed(fd, folder.fd(), encoded)) {
                return std::unique_ptr<HeldLock>(new HeldLock(fd));
            }
            ::close(fd);  // the file it locked is gone from its name: the next one is tried at once
            continue;
        }
        const int error = errno;
        ::close(fd);
        // Only a busy lock or an interrupted call leads to waiting; any other flock error ends at
        // once and fills why.
        if (error != EWOULDBLOCK && error != EINTR) {
            return fail(QStringLiteral("vergrendeld"), error);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // A timeout returns null without setting why, unlike the failures above.
            return nullptr;
        }
        QThread::msleep(kPoll.count());
    }
}

HeldLock::~HeldLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

}  // namespace vk
