/*
 * Finds the data folder's lock file and tells whether a given process is among the holders of a
 * flock on it, as flockHolders reports them.
 */
#include "updater/FolderLock.h"

#include "platform/LockHolders.h"
#include "platform/Paths.h"

#include <algorithm>

namespace vk {

QString folderLockFile(const QString& dataFolder) {
    return joinPath(dataFolder, kFolderLockFileName.toString());
}

bool folderLockHeldBy(const QString& dataFolder, pid_t pid) {
    const std::vector<pid_t> holders = flockHolders(folderLockFile(dataFolder));
    return std::find(holders.cbegin(), holders.cend(), pid) != holders.cend();
}

}  // namespace vk
