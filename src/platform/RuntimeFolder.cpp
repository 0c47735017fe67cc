/*
 * Finds a folder that only this user may enter. It uses XDG_RUNTIME_DIR when that passes the
 * check, and otherwise makes one below the temporary folder; settleRuntimeFolder can put the
 * result into XDG_RUNTIME_DIR.
 */
#include "platform/RuntimeFolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace vk {

namespace {

// A folder (not a link) of this user's that no one else may enter.
bool privateFolder(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

QString runtimeFolder() {
    const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (privateFolder(given)) {
        return QDir::cleanPath(given);
    }
    const QString own = QDir::tempPath() + QStringLiteral("/runtime-%1").arg(::geteuid());
    // An existing folder is accepted only when privateFolder finds it is no link, is this user's
    // and gives no access to others.
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return privateFolder(own) ? own : QString();
}

void settleRuntimeFolder() {
    // A variable that is already set is left alone, even when runtimeFolder would refuse it.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return;
    }
    if (const QString folder = runtimeFolder(); !folder.isEmpty()) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    }
}

}  // namespace vk
