/*
 * Lists the kept copies of the previous program and puts one of them back in place of the
 * installed program. Each copy is staged into the installation and checked against the marker's
 * previous digest and the link's signature key; only a copy that passes both is committed, after
 * which the marker is removed. Copies are tried in the order keptCopies gives, and the first one
 * that serves ends the search. moveAsideWhatIsNoFile and putBackByHandText serve the same recovery
 * steps.
 */
#include "updater/Rollback.h"

#include "platform/ProgramSignature.h"
#include "update/UpdateMarker.h"
#include "updater/FaultPoint.h"
#include "updater/ProgramReplace.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vk {

std::vector<KeptCopy> keptCopies(UpdaterLog& log, const FolderHandle& installation,
                                 const QString& dataFolder) {
    std::vector<KeptCopy> copies{{installation, kPreviousProgramName.toString()}};
    if (dataFolder.isEmpty()) {
        return copies;
    }
    // A data folder or Backups folder that cannot be opened is logged, and the installation's own
    // copy remains the only one to try.
    try {
        copies.push_back({FolderHandle::open(dataFolder).folder(QStringLiteral("Backups")),
                          kInstalledProgramName.toString()});
    } catch (const FolderFileError& error) {
        log.line(error.message());
    }
    return copies;
}

std::optional<QByteArray> releaseKeyFor(const FolderHandle& installation, const QString& copyPath) {
    // The installed program's key is tried first; only when it has none is the key of the copy
    // itself used.
    if (std::optional<QByteArray> key = releaseKeyOf(installation.pathOf(kInstalledProgramName.toString()))) {
        return key;
    }
    return releaseKeyOf(copyPath);
}

bool putBackPrevious(UpdaterLog& log, const FolderHandle& installation,
                     const std::optional<QByteArray>& previousDigest, const std::vector<KeptCopy>& copies) {
    const QString program = kInstalledProgramName.toString();
    // Read once before the loop, so every staged copy gets the permissions of the program it
    // replaces.
    const unsigned permissions = permissionsOf(installation, program);
    for (const KeptCopy& copy : copies) {
        const QString shownAs = copy.folder.pathOf(copy.name);
        if (!copy.folder.exists(copy.name)) {
            log.line(QStringLiteral("Geen bewaarde kopie %1").arg(shownAs));
            continue;
        }
        try {
            const FileDescriptor in = copy.folder.openForReading(copy.name, kMaxProgramBytes);
            StagedCopy staged(in.get(), shownAs, installation, program, permissions, kMaxProgramBytes);
            // When the marker holds no previous digest, this check is skipped and only the
            // signature decides.
            if (previousDigest && staged.digest() != *previousDigest) {
                log.line(
                    QStringLiteral("%1 is niet meer de bewaarde vorige versie; die wordt niet teruggezet")
                        .arg(shownAs));
                continue;
            }
            const std::optional<QByteArray> key = releaseKeyFor(installation, staged.path());
            if (!key || checkProgramSignature(staged.path(), *key) != SignatureCheck::Valid) {
                log.line(
                    QStringLiteral("%1 is niet ondertekend met de sleutel van de koppeling; die wordt niet "
                                   "teruggezet")
                        .arg(shownAs));
                continue;
            }
            // One test kill point stands before the commit and one after it, so that both sides of
            // the rename can be exercised.
            faultPoint("rollback-staged");
            // A commit that could not flush still counts as put back; only its message is logged.
            if (const std::optional<QString> unflushed = staged.commit()) {
                log.line(*unflushed);
            }
            faultPoint("rollback-renamed");
        } catch (const Error& error) {
            log.line(error.message());
            continue;
        }
        // the previous program is in place: the update is settled
        log.line(QStringLiteral("De vorige versie is teruggezet uit %1").arg(shownAs));
        try {
            removeUpdateMarker(installation);
        } catch (const Error& error) {
            log.line(error.message());  // a later --recover finds the previous version and removes it
        }
        return true;
    }
    // Reached only when no copy served; the marker stays, so the next recover tries again.
    log.line(putBackByHandText(installation));
    return false;
}

QString putBackByHandText(const FolderHandle& installation) {
    return QStringLiteral(
               "Geen bewaarde kopie van de vorige versie is bruikbaar: zet een ondertekende versie van "
               "%1 met de hand terug (bijvoorbeeld door de koppeling opnieuw te installeren) en verwijder "
               "daarna %2")
        .arg(installation.pathOf(kInstalledProgramName.toString()),
             installation.pathOf(kUpdateMarkerName.toString()));
}

void moveAsideWhatIsNoFile(UpdaterLog& log, const FolderHandle& folder, const QString& name) {
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a symbolic link counts as no file. A name that cannot be stat'ed,
    // or a plain file, is left as it is.
    if (::fstatat(folder.fd(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISREG(st.st_mode)) {
        return;
    }
    // The new name is "<name>.opzij-<milliseconds since epoch>", so repeated moves do not reuse a
    // name.
    const QString aside = QStringLiteral("%1.opzij-%2").arg(name).arg(QDateTime::currentMSecsSinceEpoch());
    try {
        folder.rename(name, aside);
        // The rename is flushed to disk before it is logged as done.
        folder.flush();
        log.line(QStringLiteral("%1 is geen bestand; het staat nu opzij als %2")
                     .arg(folder.pathOf(name), folder.pathOf(aside)));
    } catch (const FolderFileError& error) {
        log.line(error.message());
    }
}

}  // namespace vk
