#include "platform/FileReplace.h"

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/FileNames.h"
#include "platform/FolderHandle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <limits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vk {

namespace {

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw FileError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason));
}

#ifdef Q_OS_UNIX
// The mode a new file gets from the process's umask, read once.
mode_t defaultFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// A temporary file beside the target, hidden and with a short name no reader looks for (so that
// a target name of full length still fits); removed unless it has been renamed into place.
class TemporaryBeside {
public:
    explicit TemporaryBeside(const QString& target) {
        name_ = encodeFileName(QFileInfo(target).path() + QStringLiteral("/.vk-tmp-XXXXXX"));
        fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
    }
    ~TemporaryBeside() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_) {
            ::unlink(name_.constData());
        }
    }
    TemporaryBeside(const TemporaryBeside&) = delete;
    TemporaryBeside& operator=(const TemporaryBeside&) = delete;

    int fd() const { return fd_; }
    const QByteArray& name() const { return name_; }
    // closes the file; false with errno set when the last writes failed
    bool close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }
    void keep() { renamed_ = true; }
    bool renameTo(const QByteArray& target) {
        renamed_ = ::rename(name_.constData(), target.constData()) == 0;
        return renamed_;
    }

private:
    QByteArray name_;
    int fd_ = -1;
    bool renamed_ = false;
};
#endif

}  // namespace

void writeFileReplacing(const QString& path, const QByteArray& bytes, Durability durability,
                        FileAccess access,
                        const std::function<void(const QString& temporaryPath)>& beforeRename) {
#ifdef Q_OS_UNIX
    TemporaryBeside temp(path);
    if (temp.fd() < 0) {
        fail(path, systemErrorText(errno));
    }
    if (::fchmod(temp.fd(), access == FileAccess::OwnerOnly ? mode_t{0600} : defaultFileMode()) != 0) {
        fail(path, systemErrorText(errno));
    }
    if (!writeAll(temp.fd(), bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        fail(path, systemErrorText(errno));
    }
    if (durability == Durability::Flushed && ::fdatasync(temp.fd()) != 0) {
        fail(path, systemErrorText(errno));
    }
    if (!temp.close()) {
        fail(path, systemErrorText(errno));
    }
    if (beforeRename) {
        beforeRename(decodeFileName(temp.name()));
    }
    if (!temp.renameTo(encodeFileName(path))) {
        const int error = errno;
        if (beforeRename) {
            temp.keep();  // the caller noted it: it finishes the rename later
        }
        fail(path, systemErrorText(error));
    }
    if (durability == Durability::Flushed && !flushFolder(QFileInfo(path).path())) {
        fail(path, systemErrorText(errno));
    }
#else
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(path, file.errorString());
    }
    if (access == FileAccess::OwnerOnly &&
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        fail(path, file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        fail(path, file.errorString());
    }
    Q_UNUSED(durability);  // QSaveFile flushes the file before it renames it
    if (beforeRename) {
        beforeRename(path);
    }
    if (!file.commit()) {
        fail(path, file.errorString());
    }
#endif
}

QString writeTemporaryBeside(const QString& path, const QByteArray& bytes) {
    TemporaryBeside temp(path);
    if (temp.fd() < 0) {
        fail(path, systemErrorText(errno));
    }
    if (::fchmod(temp.fd(), defaultFileMode()) != 0 ||
        !writeAll(temp.fd(), bytes.constData(), static_cast<std::size_t>(bytes.size())) || !temp.close()) {
        fail(path, systemErrorText(errno));
    }
    temp.keep();
    return decodeFileName(temp.name());
}

bool renameIntoPlace(const QString& temporaryPath, const QString& path) {
    return ::rename(encodeFileName(temporaryPath).constData(), encodeFileName(path).constData()) == 0;
}

int removeLeftoverTemporaryFiles(const QString& folder, const QDateTime& before) {
    int removed = 0;
    const QFileInfoList leftovers =
        QDir(folder).entryInfoList({QStringLiteral(".vk-tmp-*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& file : leftovers) {
        if (!file.isSymLink() && file.lastModified() < before && QFile::remove(file.filePath())) {
            ++removed;
        }
    }
    return removed;
}

bool flushFileSystemsOf(const QStringList& folders) {
    QSet<dev_t> flushed;
    bool all = true;
    for (const QString& folder : folders) {
        const FileDescriptor fd(
            ::open(encodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0) {
            all = false;
            continue;
        }
        if (!flushed.contains(info.st_dev)) {
            flushed.insert(info.st_dev);
            all = ::syncfs(fd.get()) == 0 && all;
        }
    }
    return all;
}

bool flushFolder(const QString& folder) {
    const FileDescriptor fd(::open(encodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.isOpen() && ::fsync(fd.get()) == 0;
}

void keepAlsoAs(const QString& path, const QString& otherPath) {
    const QByteArray copyName = encodeFileName(otherPath);
    const auto cannotCreate = [&](const QString& reason) {
        throw FileError(QStringLiteral("Cannot create file \"%1\". %2").arg(otherPath, reason));
    };
    // a second name for the entry itself: a symbolic link gets one as the link it is (flags 0: not
    // followed), never what it points at
    if (::linkat(AT_FDCWD, encodeFileName(path).constData(), AT_FDCWD, copyName.constData(), 0) == 0) {
        return;
    }
    // No hard links here: a copy, of a plain file only (read as every file of a folder that others
    // may write is read), made where nothing stands under the name.
    try {
        const FileDescriptor source = openDataFile(path, O_RDONLY);
        struct stat st {};
        if (::fstat(source.get(), &st) != 0) {
            cannotCreate(systemErrorText(errno));
        }
        FileDescriptor copy(::open(copyName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   st.st_mode & 07777));
        if (!copy.isOpen()) {
            cannotCreate(systemErrorText(errno));
        }
        try {
            readInChunks(source.get(), std::numeric_limits<qint64>::max(), path, [&](QByteArrayView piece) {
                if (!writeAll(copy.get(), piece.data(), static_cast<std::size_t>(piece.size()))) {
                    cannotCreate(systemErrorText(errno));
                }
            });
            if (!copy.close()) {
                cannotCreate(systemErrorText(errno));
            }
        } catch (const FileError&) {
            ::unlink(copyName.constData());  // half a copy is no copy
            throw;
        }
    } catch (const FolderFileError& error) {
        cannotCreate(error.reason());
    }
}

}  // namespace vk
