#include "w2w/JournalFile.h"

#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/FolderHandle.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace vk::w2w {

namespace {

[[noreturn]] void cannotWrite(const QString& path, int error) {
    throw JournalWriteError(path, error);
}

// The file system keeps no blocks beyond a file's size for it.
bool unsupported(int error) {
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

}  // namespace

JournalWriteError::JournalWriteError(const QString& path, int error)
    : FileError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, systemErrorText(error))),
      reason_(systemErrorText(error)) {}

JournalWriteError::JournalWriteError(const QString& path, const QString& reason)
    : FileError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason)), reason_(reason) {}

QByteArray readJournalFile(const QString& path) {
    try {
        return readDataFile(path, kMaxJournalBytes);
    } catch (const FolderFileError& error) {
        if (error.systemError() == ENOENT || error.noPlainFile()) {
            return {};
        }
        throw;
    }
}

JournalFile::JournalFile(QString path, Room room) : path_(std::move(path)), room_(room) {}

JournalFile::~JournalFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void JournalFile::readAs(qint64 end) {
    end_ = end;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void JournalFile::replaced(qint64 end, qint64 size) {
    readAs(end);
    size_ = size;
    roomEnd_ = size;
}

void JournalFile::open() {
    if (fd_ >= 0) {
        return;
    }
    // never through a link planted under the journal's name: its target would be written, and
    // emptied once nothing is in flight
    try {
        fd_ = openDataFile(path_, O_RDWR | O_CREAT, 0600).release();
    } catch (const FolderFileError& error) {
        throw JournalWriteError(path_, error.reason());
    }
    // a journal made now must keep its name through a power cut before any record in it counts
    if (!nameDurable_) {
        nameDurable_ = flushFolder(QFileInfo(path_).path());
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        cannotWrite(path_, error);
    }
    size_ = st.st_size;
    end_ = std::min(end_, size_);
    // Blocks that an earlier run allocated beyond the size are still there; allocating them again
    // costs no space.
    roomEnd_ = size_;
}

void JournalFile::keepRoom(qint64 bytes) {
    open();
    const qint64 target = end_ + bytes;
    if (target <= roomEnd_) {
        return;
    }
    if (room_ == Room::Allocated) {
        if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, roomEnd_, target - roomEnd_) == 0) {
            roomEnd_ = target;
            return;
        }
        if (!unsupported(errno)) {
            cannotWrite(path_, errno);
        }
        room_ = Room::Padding;  // for good: this file system keeps no blocks beyond the size
    }
    const QByteArray blanks(static_cast<qsizetype>(std::min<qint64>(target - size_, 64 * 1024)), ' ');
    while (size_ < target) {
        const auto chunk = static_cast<size_t>(std::min<qint64>(target - size_, blanks.size()));
        const ssize_t n = ::pwrite(fd_, blanks.constData(), chunk, size_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            cannotWrite(path_, n < 0 ? errno : ENOSPC);
        }
        size_ += n;  // blanks written are room kept, also when the rest fails
    }
    roomEnd_ = std::max(roomEnd_, size_);
}

void JournalFile::write(const QByteArray& bytes, bool durable) {
    open();
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n =
            ::pwrite(fd_, bytes.constData() + written, static_cast<size_t>(bytes.size() - written), end_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            cannotWrite(path_, n < 0 ? errno : ENOSPC);
        }
        written += n;
        end_ += n;
        size_ = std::max(size_, end_);
        roomEnd_ = std::max(roomEnd_, size_);
    }
    if (durable && ::fdatasync(fd_) != 0) {
        cannotWrite(path_, errno);
    }
}

bool JournalFile::overwrite(qint64 at, char expected, char replacement) {
    try {
        open();
    } catch (const FileError&) {
        return false;
    }
    char found = 0;
    if (at < 0 || at >= end_ || ::pread(fd_, &found, 1, at) != 1 || found != expected) {
        return false;
    }
    return ::pwrite(fd_, &replacement, 1, at) == 1;
}

bool JournalFile::flush() {
    try {
        open();
    } catch (const FileError&) {
        return false;
    }
    return ::fdatasync(fd_) == 0;
}

void JournalFile::empty() {
    if (fd_ < 0 && end_ == 0) {
        return;  // nothing written since it was read empty
    }
    try {
        open();
    } catch (const FileError&) {
        return;
    }
    if (::ftruncate(fd_, 0) == 0) {
        end_ = size_ = roomEnd_ = 0;
    }
}

}  // namespace vk::w2w
