/*
 * Keeps the updater beside the installed program equal to the one carried in the running program's
 * ELF section. The carried bytes are used only while the program file is still the running
 * program's own file, and the updater beside it is replaced only when one exists, differs, and no
 * update holds the installation. The new updater is written and flushed under a temporary name and
 * renamed over the old one under the installation lock, which is held until the function returns.
 */
#include "update/CarriedUpdater.h"

#include "platform/ElfSections.h"
#include "platform/FolderHandle.h"
#include "update/UpdateMarker.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vk {

namespace {

// The running program's own file, as the system keeps it while it runs (also after a rename).
constexpr char kOwnFile[] = "/proc/self/exe";

// Same device and inode; false when either stat fails, so a replaced or removed program file
// counts as a different file.
bool sameFile(const QString& a, const char* b) {
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(b, &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

UpdaterRenewal renewUpdaterBeside(const QString& programFile) {
    if (!sameFile(programFile, kOwnFile)) {
        return UpdaterRenewal::NotCarried;  // a newer program was installed meanwhile: it renews
    }
    QFile own(QString::fromLatin1(kOwnFile));
    if (!own.open(QIODevice::ReadOnly)) {
        return UpdaterRenewal::NotCarried;
    }
    const std::optional<ElfSection> section = findElfSection(own, kCarriedUpdaterSection);
    // An empty section or a failed seek counts as carrying no updater.
    if (!section || section->size == 0 || !own.seek(section->offset)) {
        return UpdaterRenewal::NotCarried;
    }
    const QByteArray carried = own.read(section->size);
    // A short read counts as carrying no updater.
    if (carried.size() != section->size) {
        return UpdaterRenewal::NotCarried;
    }
    const FolderHandle installation = FolderHandle::open(QFileInfo(programFile).absolutePath());
    const QString name = kUpdaterName.toString();
    if (!installation.exists(name)) {
        return UpdaterRenewal::NoneBeside;
    }
    // Identical bytes mean nothing is written.
    if (installation.readAll(name, kMaxProgramBytes) == carried) {
        return UpdaterRenewal::Same;
    }
    // A zero wait: a lock held elsewhere, or a pending update marker, gives Busy rather than a
    // wait.
    const std::unique_ptr<HeldLock> lock = takeInstallationLock(installation, std::chrono::milliseconds(0));
    if (!lock || updateMarkerExists(installation)) {
        return UpdaterRenewal::Busy;
    }
    // For example ".VeloraUpdater.vk-update-4321"; any leftover under that name from an earlier
    // process with the same id is removed first.
    const QString temporary = QStringLiteral(".%1.vk-update-%2").arg(name).arg(::getpid());
    installation.remove(temporary);
    {
        FileDescriptor file = installation.createNew(temporary);
        if (!writeAll(file.get(), carried.constData(), static_cast<std::size_t>(carried.size())) ||
            ::fchmod(file.get(), 0755) != 0 || ::fsync(file.get()) != 0 || !file.close()) {
            // errno is saved before the removal can change it.
            const int error = errno;
            installation.remove(temporary);
            throw FolderFileError(QStringLiteral("Het bestand %1 kan niet geschreven worden: %2")
                                      .arg(installation.pathOf(name), systemErrorText(error)));
        }
    }
    // The rename follows the fsync, so the updater's name only ever points to a complete file;
    // flushing the folder makes the rename itself last.
    installation.rename(temporary, name);
    installation.flush();
    return UpdaterRenewal::Renewed;
}

}  // namespace vk
