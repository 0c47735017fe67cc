/*
 * Settles an update marker left in the installation folder while holding the installation lock.
 * recoverInstallation clears leftovers and reads the marker, then passes it to settle, or to
 * settleDamaged when it cannot be read; settleDamaged writes a fresh marker from the installed
 * program and a kept copy and then settles that one. settle checks its cases in a fixed order and
 * returns ChanceGiven only in its last step, after the chance has been counted and saved.
 * rollBackUpdate records in the marker that a rollback is under way before it puts anything back,
 * so a later settle finishes a rollback that was cut short. dataFolderOfArguments and runsTheLink
 * read the link's arguments for startWithChance.
 */
#include "updater/Recovery.h"

#include "platform/ProcessIdentity.h"
#include "platform/ProgramSignature.h"
#include "update/CarriedUpdater.h"
#include "updater/FolderLock.h"
#include "updater/ProgramCheck.h"
#include "updater/ProgramReplace.h"
#include "updater/Rollback.h"
#include "updater/StartProbe.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <unistd.h>
#include <csignal>
#include <ctime>

namespace vk {

namespace {

// A new version gets one start to show that it runs once its updater is gone; a start that was
// stopped on purpose during that chance gives it back.
constexpr int kMostChances = 1;

QString programPath(const FolderHandle& installation) {
    return installation.pathOf(kInstalledProgramName.toString());
}

QString versionText(const FolderHandle& installation) {
    const QString version = programVersionOf(programPath(installation));
    // Used only in log lines, so a program that gives no version still gets a readable name.
    return version.isEmpty() ? QStringLiteral("(zonder versiegegevens)") : version;
}

// A digest that cannot be read is logged and becomes nullopt; callers treat it as a digest that
// matches nothing they compute.
std::optional<QByteArray> digestOrNothing(UpdaterLog& log, const FolderHandle& folder, const QString& name) {
    try {
        return programDigest(folder, name);
    } catch (const Error& error) {
        log.line(error.message());
        return std::nullopt;
    }
}

// Failures are logged, and the result tells the caller whether the marker on disk now matches
// memory.
bool saveMarker(UpdaterLog& log, const FolderHandle& installation, const UpdateMarker& marker) {
    try {
        writeUpdateMarker(installation, marker);
        return true;
    } catch (const Error& error) {
        log.line(error.message());
        return false;
    }
}

// Ends a noted process that is still the one noted: a stop request first, for good after a while.
void endNotedProcess(const NotedProcess& process) {
    const auto pid = static_cast<pid_t>(process.pid);
    // SIGTERM and then SIGKILL, each followed by up to 100 waits of 100 ms (10 s). The loop stops
    // as soon as the process is gone or its pid now belongs to a process with other start ticks.
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (!isSameProcess(pid, process.startTicks)) {
            return;
        }
        ::kill(pid, signal);
        for (int i = 0; i < 100 && isSameProcess(pid, process.startTicks); ++i) {
            QThread::msleep(100);
        }
    }
}

// A version the updater started that still runs: one that holds its folder runs and confirms
// itself; one that does not (it hangs before it takes its folder) is ended, since it would keep the
// folder from the version put back. True when it runs.
bool startedVersionRuns(UpdaterLog& log, UpdateMarker& marker) {
    if (!marker.started.isSet()) {
        return false;
    }
    // Without a live process whose start ticks match, nothing is signalled; the noted process is
    // simply forgotten.
    const auto pid = static_cast<pid_t>(marker.started.pid);
    if (isSameProcess(pid, marker.started.startTicks)) {
        // An empty data folder cannot be checked and counts as not holding it.
        if (!marker.dataFolder.isEmpty() && folderLockHeldBy(marker.dataFolder, pid)) {
            log.line(
                QStringLiteral("De nieuwe versie draait (proces %1) en houdt de map %2 vast; ze bevestigt "
                               "de update zelf")
                    .arg(pid)
                    .arg(marker.dataFolder));
            return true;
        }
        log.line(
            QStringLiteral("De nieuwe versie (proces %1) draait zonder haar map vast te houden; ze wordt "
                           "gestopt")
                .arg(pid));
        endNotedProcess(marker.started);
    }
    // Clears the noted process only in this in-memory marker; it reaches disk only when a caller
    // saves the marker later.
    marker.started = {};
    return false;
}

}  // namespace

bool rollBackUpdate(UpdaterLog& log, const FolderHandle& installation, UpdateMarker& marker) {
    // Marking the rollback and clearing trialBy come before anything is put back, so if this
    // process is killed, the next settle sees rollingBack and finishes the job. A failed save is
    // only logged.
    marker.rollingBack = true;
    marker.trialBy = {};
    saveMarker(log, installation, marker);
    endNotedProcess(marker.started);
    // Copies are tried in keptCopies order: the installation's previous copy first, then the data
    // folder's Backups copy.
    return putBackPrevious(log, installation, marker.previousDigest,
                           keptCopies(log, installation, marker.dataFolder));
}

namespace {

// marker is taken by value: changes made here reach disk only through saveMarker or
// rollBackUpdate.
Recovery settle(UpdaterLog& log, const FolderHandle& installation, UpdateMarker marker,
                const RecoveryTimings& timings, const std::optional<NotedProcess>& who) {
    const QString program = kInstalledProgramName.toString();
    // A noted start that still lives is in its chance now and is left alone. One that is gone has
    // already used its chance, since chances was raised when it was noted.
    if (marker.trialBy.isSet() &&
        isSameProcess(static_cast<pid_t>(marker.trialBy.pid), marker.trialBy.startTicks)) {
        log.line(
            QStringLiteral("De nieuwe versie krijgt haar kans bij een andere start (proces %1); er wordt "
                           "niets hersteld")
                .arg(marker.trialBy.pid));
        return Recovery::Nothing;
    }
    if (startedVersionRuns(log, marker)) {
        return Recovery::Nothing;
    }
    const std::optional<QByteArray> installed = digestOrNothing(log, installation, program);
    // The previous program is in place, so either the update never went through or a rollback was
    // completed; in both cases only the marker is left to remove.
    if (installed == marker.previousDigest) {
        log.line(marker.rollingBack
                     ? QStringLiteral("De vorige versie staat er weer; het terugzetten is afgerond")
                     : QStringLiteral("De update is niet doorgegaan: de vorige versie staat er nog"));
        removeUpdateMarker(installation);
        return Recovery::Nothing;
    }
    if (marker.rollingBack) {
        log.line(
            QStringLiteral("Het terugzetten van de vorige versie werd onderbroken; het wordt afgemaakt"));
        rollBackUpdate(log, installation, marker);
        return Recovery::Nothing;
    }
    // With kMostChances at 1, the first settle raises chances to 1 and gives the chance; the next
    // one that finds the update still unconfirmed rolls back, unless giveBack has lowered the
    // count again.
    if (marker.chances >= kMostChances) {
        log.line(
            QStringLiteral("Versie %1 heeft haar kans gehad en heeft de update niet bevestigd; de vorige "
                           "versie wordt teruggezet")
                .arg(versionText(installation)));
        rollBackUpdate(log, installation, marker);
        return Recovery::Nothing;
    }
    // The new program is probed with timings.probeLimit before it is allowed a chance.
    if (const std::optional<QString> whyNot =
            whyItDoesNotStart(programPath(installation), installation.path(), timings.probeLimit)) {
        log.line(QStringLiteral("De nieuwe versie start niet: %1; de vorige versie wordt teruggezet")
                     .arg(*whyNot));
        rollBackUpdate(log, installation, marker);
        return Recovery::Nothing;
    }
    ++marker.chances;
    // When who is empty, trialBy stays unset, so the first check of a later settle never waits for
    // this start.
    marker.trialBy = who.value_or(NotedProcess{});
    if (!saveMarker(log, installation, marker)) {
        // a chance that cannot be counted is not given: the link starts as it is
        return Recovery::Nothing;
    }
    log.line(QStringLiteral("Versie %1 krijgt bij deze start haar kans om te laten zien dat ze draait")
                 .arg(versionText(installation)));
    return Recovery::ChanceGiven;
}

// Takes away what stands under the marker's name and is no marker: a plain file is removed, anything
// else moved aside.
void removeDamagedMarker(UpdaterLog& log, const FolderHandle& installation) {
    // Anything that is not a plain file goes aside first, so that removeUpdateMarker meets only a
    // plain file or nothing.
    moveAsideWhatIsNoFile(log, installation, kUpdateMarkerName.toString());
    removeUpdateMarker(installation);
}

// A marker that cannot be read (cut short, a link, a pipe, too large) is settled from what is
// installed: the installed program and the kept copy are told apart by their digests, signatures
// and --version.
Recovery settleDamaged(UpdaterLog& log, const FolderHandle& installation, const QString& why,
                       const RecoveryTimings& timings, const std::optional<NotedProcess>& who) {
    log.line(QStringLiteral("%1; het ge\u00efnstalleerde programma wordt vergeleken met de bewaarde kopie")
                 .arg(why));
    const QString program = kInstalledProgramName.toString();
    const std::optional<QByteArray> installed = digestOrNothing(log, installation, program);
    std::optional<QByteArray> serving;
    // Without the marker there is no data folder, so only the installation's own previous copy is
    // considered.
    for (const KeptCopy& copy : keptCopies(log, installation, QString())) {
        moveAsideWhatIsNoFile(log, copy.folder, copy.name);
        // Skips a copy that is missing or was just moved aside.
        if (!copy.folder.exists(copy.name)) {
            continue;
        }
        const std::optional<QByteArray> digest = digestOrNothing(log, copy.folder, copy.name);
        if (!digest) {
            continue;
        }
        // A copy equal to the installed program shows that the previous version is the one
        // installed.
        if (digest == installed) {
            log.line(
                QStringLiteral("Het ge\u00efnstalleerde programma is de bewaarde vorige versie; de "
                               "markering wordt verwijderd"));
            removeDamagedMarker(log, installation);
            return Recovery::Nothing;
        }
        const QString path = copy.folder.pathOf(copy.name);
        const std::optional<QByteArray> key = releaseKeyFor(installation, path);
        if (!key || checkProgramSignature(path, *key) != SignatureCheck::Valid) {
            log.line(QStringLiteral("%1 is niet ondertekend met de sleutel van de koppeling").arg(path));
            continue;
        }
        if (const std::optional<QString> whyNot =
                whyItDoesNotStart(path, installation.path(), timings.probeLimit)) {
            log.line(QStringLiteral("%1 start niet: %2").arg(path, *whyNot));
            continue;
        }
        // The first copy whose digest can be read, whose signature is valid and which starts is
        // taken as the previous version.
        serving = digest;
        break;
    }
    if (!serving) {
        // With no usable copy, a new program that starts stays and its marker goes; one that does
        // not start keeps its marker, and the log says to put a version back by hand.
        if (!whyItDoesNotStart(programPath(installation), installation.path(), timings.probeLimit)) {
            log.line(
                QStringLiteral("Geen bruikbare bewaarde kopie; het ge\u00efnstalleerde programma start en "
                               "blijft staan, de markering wordt verwijderd"));
            removeDamagedMarker(log, installation);
        } else {
            log.line(putBackByHandText(installation));
        }
        return Recovery::Nothing;
    }
    UpdateMarker marker;
    marker.previousDigest = *serving;
    marker.newDigest = installed.value_or(QByteArray(64, '0'));
    marker.writtenMs = log.clock().now().toMSecsSinceEpoch();
    // The damaged marker has to be gone before the new one can be written under its name.
    removeDamagedMarker(log, installation);
    if (!saveMarker(log, installation, marker)) {
        return Recovery::Nothing;
    }
    log.line(QStringLiteral("Een nieuwe updatemarkering is geschreven uit wat er ge\u00efnstalleerd is"));
    // The installed digest differs from serving, so this settle goes on to the rollback, chance
    // and probe steps.
    return settle(log, installation, marker, timings, who);
}

}  // namespace

QString dataFolderOfArguments(const QStringList& arguments, const QString& installationFolder) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // The first --folder wins, in either form; a --folder given as the last argument, with no
        // value after it, is passed over.
        if (arguments[i] == u"--folder" && i + 1 < arguments.size()) {
            return QDir(arguments[i + 1]).absolutePath();
        }
        if (arguments[i].startsWith(u"--folder=")) {
            // Nine characters is the length of "--folder="; for example "--folder=data" becomes
            // "data", made absolute against the current directory.
            return QDir(arguments[i].mid(9)).absolutePath();
        }
    }
    return installationFolder;
}

Recovery recoverInstallation(UpdaterLog& log, const QString& installationFolder, RecoveryTimings timings,
                             std::optional<NotedProcess> who) {
    const FolderHandle installation = FolderHandle::open(installationFolder);
    // Checked before the lock is taken, so an everyday start neither waits nor writes a log.
    if (!updateMarkerExists(installation)) {
        return Recovery::Nothing;  // the everyday case, before every start: nothing unsettled
    }
    log.writeTo(installation);
    QString why;
    const std::unique_ptr<HeldLock> lock = takeInstallationLock(installation, timings.lockWait, &why);
    if (!lock) {
        log.line(QStringLiteral("%1; er wordt niets hersteld").arg(why));
        return Recovery::Nothing;
    }
    // what a killed updater left half way goes; it is never needed again
    const int left = removeLeftoverCopies(installation, kInstalledProgramName.toString()) +
                     removeLeftoverCopies(installation, kPreviousProgramName.toString()) +
                     removeLeftoverCopies(installation, kUpdaterName.toString()) +
                     removeLeftoverMarkerFiles(installation);
    if (left > 0) {
        log.line(QStringLiteral("%1 achtergebleven tijdelijke kopie(\u00ebn) verwijderd").arg(left));
    }
    moveAsideWhatIsNoFile(log, installation, kPreviousProgramName.toString());
    std::optional<UpdateMarker> marker;
    try {
        marker = readUpdateMarker(installation);
    } catch (const FolderFileError& error) {
        return settleDamaged(log, installation, error.message(), timings, who);
    }
    if (!marker) {
        return Recovery::Nothing;  // settled while this one waited
    }
    return settle(log, installation, *marker, timings, who);
}

bool runsTheLink(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        // An exact match with any argument is enough to make the start one that does not run the
        // link.
        for (const char* once : {"--once", "--status", "--help", "-h", "--version", "-v"}) {
            if (argument == QLatin1StringView(once)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace vk
