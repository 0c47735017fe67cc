#pragma once

#include <QString>

namespace vk {

// The program file carries the updater it was built with, in a section of its own (covered by its
// signature like every other byte), since a live update replaces only the program file: without
// it, a site would keep for good the updater it was installed with, and no mended updater would
// reach it short of a new installation.
inline constexpr char kCarriedUpdaterSection[] = ".vk_updater";
inline constexpr QStringView kUpdaterName = u"VeloraUpdater";

enum class UpdaterRenewal {
    Same,        // the updater beside the program is the one it carries
    Renewed,     // it was replaced, written whole, by the one the program carries
    NoneBeside,  // no updater lies beside the program: an installation without one is left so
    NotCarried,  // the program carries none, or is no longer the installed program file
    Busy,        // an update is unsettled or an updater at work: later
};

// Puts the updater the running program carries beside programFile, when an updater lies there and
// differs, and the installation is not in the middle of an update: the new file is written and
// flushed under a temporary name, and renamed over the old one, the folder flushed. Only while
// programFile is still the running program's own file. A FolderFileError when it cannot be read
// or written.
UpdaterRenewal renewUpdaterBeside(const QString& programFile);

}  // namespace vk
