#pragma once

#include "platform/FolderHandle.h"
#include "updater/UpdaterLog.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vk {

// A kept copy of the previous program: a plain file below a folder.
struct KeptCopy {
    FolderHandle folder;
    QString name;
};

// Where the previous program is kept, in the order a rollback tries them: beside the program file
// (kPreviousProgramName), then in Backups of the data folder the update ran on (when it is known
// and can be opened; when not, that is said and it is left out).
std::vector<KeptCopy> keptCopies(UpdaterLog& log, const FolderHandle& installation,
                                 const QString& dataFolder);

// The key a kept copy must be signed with to be put back: the release key the installed program
// carries (the one an update was checked with), else the one the copy carries itself.
std::optional<QByteArray> releaseKeyFor(const FolderHandle& installation, const QString& copyPath);

// Puts the previous program back in place of the installed one: the first of the kept copies that
// is signed with our key and, when previousDigest is given, has those bytes (a copy changed since it
// was kept is refused and said so). The marker goes once the previous program is back. False,
// with the reason in the log, when no copy serves: the marker then stays.
bool putBackPrevious(UpdaterLog& log, const FolderHandle& installation,
                     const std::optional<QByteArray>& previousDigest, const std::vector<KeptCopy>& copies);

// Where something that is no plain file stands under name (a folder, a link, a pipe), it is moved
// aside under a name of its own and that is said: it must never block an update or a rollback.
void moveAsideWhatIsNoFile(UpdaterLog& log, const FolderHandle& folder, const QString& name);

// The line that tells a person what to do when no kept copy can be put back; said at every start
// until it is done.
QString putBackByHandText(const FolderHandle& installation);

}  // namespace vk
