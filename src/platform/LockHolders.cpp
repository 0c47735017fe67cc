#include "platform/LockHolders.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/stat.h>

namespace vk {

std::vector<pid_t> flockHolders(const QString& path) {
    std::vector<pid_t> holders;
    struct stat file {};
    // the lock file itself: a link in its place holds no lock of a link's
    if (::lstat(QFile::encodeName(path).constData(), &file) != 0) {
        return holders;
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return holders;
    }
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10955976 0 EOF"; a waiting request has "->" after the
    // number, and so does not count. The device is left out: on a layered file system it is not
    // the one stat gives, and the lock together with the inode is specific enough.
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[3] == "WRITE" &&
            fields[5].mid(fields[5].lastIndexOf(':') + 1).toULongLong() == file.st_ino) {
            holders.push_back(static_cast<pid_t>(fields[4].toLongLong()));
        }
    }
    return holders;
}

}  // namespace vk
