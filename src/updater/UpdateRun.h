#pragma once

#include "platform/FolderHandle.h"
#include "platform/LockFile.h"
#include "update/UpdateMarker.h"
#include "updater/DetachedStart.h"
#include "updater/DownloadArgument.h"
#include "updater/LinkStart.h"
#include "updater/ProgramReplace.h"
#include "updater/Updater.h"
#include "updater/UpdaterLog.h"

#include <QString>

#include <memory>
#include <optional>

namespace vk {

// One update, in the steps it takes. Each step returns nothing to go on, or the exit the update
// ends with; a step that ends it has already started the link that should run (the previous version
// after a refusal, none while another updater or a link holds on).
//
//   prepare     the download named as the link names it, the folders, the installation's lock,
//               leftovers of an earlier updater, the note (how the link ran)
//   takeFolder  the data folder's lock, once the link has let go of it
//   stage       the updater's own copy of the download beside the program, checked: signed with our
//               key, newer, starts here
//   keep        the previous program beside the new one and in the data folder's Backups
//   mark        the marker (see UpdateMarker.h), flushed before the swap
//   swap        the staged copy renamed over the program
//   start       the new version started, its process noted in the marker
//   watch       whether it takes the folder and keeps it: then the marker goes (settled)
//   rollBack    otherwise the previous version back and started
class UpdateRun {
public:
    UpdateRun(UpdaterLog& log, const UpdaterTimings& timings, const QString& ownFolder)
        : log_(log), timings_(timings), ownFolder_(ownFolder) {}

    using Step = std::optional<UpdaterExit>;
    Step prepare(const QString& parameter);
    Step takeFolder();
    Step stage();
    Step keep();
    Step mark();
    Step swap();
    Step start();
    Step watch();
    UpdaterExit rollBack();

private:
    // Starts the link as link_ says, and says so in the log; what names it there.
    std::optional<DetachedProgram> startLink(const QString& what);
    // The data folder let go, the link that handed over started again; the update ends with exit.
    UpdaterExit restartOld(UpdaterExit exit);
    // The marker or the swap failed: the previous program stays, without its marker.
    UpdaterExit notReplaced();
    // The download and its note go: they are installed, or no program to install.
    void forgetDownload();
    void removeLeftovers();
    void readNote();
    void sayUnflushed();

    UpdaterLog& log_;
    const UpdaterTimings& timings_;
    const QString& ownFolder_;

    std::optional<DownloadArgument> argument_;
    QString download_;
    std::optional<FolderHandle> data_;
    std::optional<FolderHandle> downloads_;
    std::optional<FolderHandle> installation_;
    std::unique_ptr<HeldLock> installationLock_;
    QString installationUnusable_;  // why the installation's lock file cannot be used
    std::unique_ptr<HeldLock> folderLock_;
    LinkStart link_;
    unsigned permissions_ = 0;
    std::optional<StagedCopy> staged_;
    QString oldVersion_;
    QString newVersion_;
    UpdateMarker marker_;
    std::optional<QString> unflushed_;
    std::optional<DetachedProgram> started_;
};

}  // namespace vk
