/*
 * Turns an UpdateMarker into text of one key and value per line and back, and keeps that text in
 * the installation folder through FolderHandle. A marker is written whole: a temporary file,
 * synced, then renamed, then the folder flushed. It is read with a size cap and removed with a
 * folder flush. parseUpdateMarker accepts today's framed form (format line, nine keys, end line)
 * or the earlier four-key form, and refuses any duplicate, unknown or malformed line.
 * confirmUpdate joins these steps: it takes the installation lock without waiting, reads the
 * marker again under it, and removes it only when the program's SHA-256 is not the previous
 * digest.
 */
#include "update/UpdateMarker.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>

namespace vk {

namespace {

// Each key is the first word of its line, followed by one space and the value; parsing does not
// check the order of the lines.
constexpr QLatin1StringView kPrevious("previous");
constexpr QLatin1StringView kNew("new");
constexpr QLatin1StringView kWritten("written-ms");
constexpr QLatin1StringView kWatch("watch-ms");
constexpr QLatin1StringView kDataFolder("data-folder");
constexpr QLatin1StringView kChances("chances");
constexpr QLatin1StringView kStarted("started");
constexpr QLatin1StringView kTrialBy("trial-by");
constexpr QLatin1StringView kRollingBack("rolling-back");
constexpr QLatin1StringView kEnd("end");
// today's marker opens with it, so that one cut short is never taken for an earlier one
constexpr QLatin1StringView kFormat("updatemarker 2");

// For example, {1234, 5678} gives "1234 5678", which parseProcess reads back exactly.
QByteArray processText(const NotedProcess& process) {
    return QByteArray::number(process.pid) + ' ' + QByteArray::number(process.startTicks);
}

// Exactly two space-separated numbers are accepted. A negative pid is refused, but pid 0 passes,
// so an unset NotedProcess, written as "0 0", reads back as unset.
std::optional<NotedProcess> parseProcess(const QByteArray& text) {
    const QList<QByteArray> parts = text.split(' ');
    bool pidOk = false;
    bool ticksOk = false;
    if (parts.size() != 2) {
        return std::nullopt;
    }
    NotedProcess process{parts[0].toLongLong(&pidOk), parts[1].toULongLong(&ticksOk)};
    if (!pidOk || !ticksOk || process.pid < 0) {
        return std::nullopt;
    }
    return process;
}

// Only 64 lower-case hex characters pass, the form toHex gives for a SHA-256 result; upper-case
// hex is refused.
bool isDigest(const QByteArray& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// All nine keys always sit between the format line and the end line, so parseUpdateMarker always
// reads this output as today's form.
QByteArray updateMarkerText(const UpdateMarker& marker) {
    QByteArray text = QByteArray(kFormat.data()) + '\n';
    text += QByteArray(kPrevious.data()) + ' ' + marker.previousDigest + '\n';
    text += QByteArray(kNew.data()) + ' ' + marker.newDigest + '\n';
    text += QByteArray(kWritten.data()) + ' ' + QByteArray::number(marker.writtenMs) + '\n';
    text += QByteArray(kWatch.data()) + ' ' + QByteArray::number(marker.watchMs) + '\n';
    // a path may hold any character but NUL: percent-encoded, it keeps to one line
    text += QByteArray(kDataFolder.data()) + ' ' + marker.dataFolder.toUtf8().toPercentEncoding("/") + '\n';
    text += QByteArray(kChances.data()) + ' ' + QByteArray::number(marker.chances) + '\n';
    text += QByteArray(kStarted.data()) + ' ' + processText(marker.started) + '\n';
    text += QByteArray(kTrialBy.data()) + ' ' + processText(marker.trialBy) + '\n';
    text += QByteArray(kRollingBack.data()) + ' ' + (marker.rollingBack ? "1" : "0") + '\n';
    text += QByteArray(kEnd.data()) + '\n';
    return text;
}

std::optional<UpdateMarker> parseUpdateMarker(const QByteArray& text) {
    UpdateMarker marker;
    QList<QByteArray> lines = text.split('\n');
    // The text ends with a newline, so split leaves an empty piece after the end line; without
    // dropping it, the end-line check below would fail on every whole marker.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    // today's marker opens with its format line and ends with its end line; without the format
    // line only the earlier four lines are a marker
    const bool today = !lines.isEmpty() && lines.first() == kFormat.data();
    if (today) {
        // A format line with no end line after it, as a write cut short leaves, is refused rather
        // than read as the earlier four-line form.
        if (lines.size() < 2 || lines.last() != kEnd.data()) {
            return std::nullopt;  // cut short
        }
        lines.removeFirst();
        lines.removeLast();
    }
    // Only when whole are the five later keys accepted; in the four-line form any of them falls
    // through to the final else and fails.
    const bool whole = today;
    QList<QByteArray> seen;
    for (const QByteArray& line : lines) {
        const qsizetype blank = line.indexOf(' ');
        if (blank < 0) {
            return std::nullopt;
        }
        const QByteArray key = line.left(blank);
        const QByteArray value = line.mid(blank + 1);
        // A repeated key fails the parse, so the size of seen counts distinct accepted keys.
        if (seen.contains(key)) {
            return std::nullopt;
        }
        seen << key;
        bool ok = true;
        std::optional<NotedProcess> process;
        // A digest key whose value is not a digest also falls to the final else, as does any
        // unknown key.
        if (key == kPrevious.data() && isDigest(value)) {
            marker.previousDigest = value;
        } else if (key == kNew.data() && isDigest(value)) {
            marker.newDigest = value;
        } else if (key == kWritten.data()) {
            marker.writtenMs = value.toLongLong(&ok);
        } else if (key == kWatch.data()) {
            marker.watchMs = value.toLongLong(&ok);
        } else if (whole && key == kDataFolder.data()) {
            marker.dataFolder = QString::fromUtf8(QByteArray::fromPercentEncoding(value));
        } else if (whole && key == kChances.data()) {
            marker.chances = value.toInt(&ok);
            ok = ok && marker.chances >= 0;
        } else if (whole && key == kStarted.data() && (process = parseProcess(value))) {
            marker.started = *process;
        } else if (whole && key == kTrialBy.data() && (process = parseProcess(value))) {
            marker.trialBy = *process;
        } else if (whole && key == kRollingBack.data() && (value == "0" || value == "1")) {
            marker.rollingBack = value == "1";
        } else {
            return std::nullopt;
        }
        // ok stays true in branches that parse no number; a number that does not parse, or
        // negative chances, ends the parse here.
        if (!ok) {
            return std::nullopt;
        }
    }
    // Today's form needs all nine keys and the earlier form exactly four; watchMs must not be
    // negative, while writtenMs is not checked.
    if (seen.size() != (whole ? 9 : 4) || marker.previousDigest.isEmpty() || marker.newDigest.isEmpty() ||
        marker.watchMs < 0) {
        return std::nullopt;
    }
    return marker;
}

void writeUpdateMarker(const FolderHandle& installation, const UpdateMarker& marker) {
    // The temporary name carries the process id, so writers in different processes never share
    // one. A leftover of this same id is removed first, so the name is free when createNew makes
    // the file.
    const QString temporary = QStringLiteral("%1.tmp-%2").arg(kUpdateMarkerName).arg(::getpid());
    installation.remove(temporary);
    {
        FileDescriptor file = installation.createNew(temporary);
        const QByteArray text = updateMarkerText(marker);
        if (!writeAll(file.get(), text.constData(), static_cast<std::size_t>(text.size())) ||
            ::fsync(file.get()) != 0 || !file.close()) {
            // errno is kept before remove runs, because remove may change it and hide the cause of
            // the failure.
            const int error = errno;
            installation.remove(temporary);
            throw FolderFileError(
                QStringLiteral("Het bestand %1 kan niet geschreven worden: %2")
                    .arg(installation.pathOf(kUpdateMarkerName.toString()), systemErrorText(error)));
        }
    }
    // The rename comes only after the data is synced, so the marker's name only ever holds a
    // complete text; the flush after it makes the rename itself last.
    installation.rename(temporary, kUpdateMarkerName.toString());
    installation.flush();
}

bool updateMarkerExists(const FolderHandle& installation) {
    return installation.exists(kUpdateMarkerName.toString());
}

std::optional<UpdateMarker> readUpdateMarker(const FolderHandle& installation) {
    if (!updateMarkerExists(installation)) {
        return std::nullopt;
    }
    const QByteArray text = installation.readAll(kUpdateMarkerName.toString(), kMaxMarkerBytes);
    std::optional<UpdateMarker> marker = parseUpdateMarker(text);
    // A marker that is present but cannot be parsed is an error, unlike a missing one, which gives
    // nothing.
    if (!marker) {
        throw FolderFileError(QStringLiteral("%1 is geen updatemarkering")
                                  .arg(installation.pathOf(kUpdateMarkerName.toString())));
    }
    return marker;
}

int removeLeftoverMarkerFiles(const FolderHandle& installation) {
    int removed = 0;
    const QString prefix = kUpdateMarkerName.toString() + QStringLiteral(".tmp-");
    for (const QString& name : installation.entries()) {
        // Only names whose removal succeeded are counted.
        if (name.startsWith(prefix) && installation.remove(name)) {
            ++removed;
        }
    }
    return removed;
}

void removeUpdateMarker(const FolderHandle& installation) {
    installation.remove(kUpdateMarkerName.toString());
    installation.flush();
}

QByteArray programDigest(const FolderHandle& folder, const QString& name) {
    const FileDescriptor file = folder.openForReading(name, kMaxProgramBytes);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    readInChunks(file.get(), kMaxProgramBytes, folder.pathOf(name),
                 [&](QByteArrayView piece) { hash.addData(piece); });
    return hash.result().toHex();
}

std::unique_ptr<HeldLock> takeInstallationLock(const FolderHandle& installation,
                                               std::chrono::milliseconds wait, QString* why) {
    QString cannot;
    std::unique_ptr<HeldLock> lock =
        HeldLock::take(installation, kInstallationLockName.toString(), wait, &cannot);
    // An empty reason from HeldLock::take is reported as another update at work; any other reason
    // is passed on as given.
    if (!lock && why) {
        *why = cannot.isEmpty() ? QStringLiteral("Een andere update van %1 is bezig").arg(installation.path())
                                : cannot;
    }
    return lock;
}

ConfirmOutcome confirmUpdate(const QString& programFile) {
    const QFileInfo program(programFile);
    const FolderHandle installation = FolderHandle::open(program.absolutePath());
    if (!updateMarkerExists(installation)) {
        return ConfirmOutcome::NothingToConfirm;
    }
    // With zero wait, a lock held by the updater or --recover gives Busy at once instead of
    // blocking the running program.
    const std::unique_ptr<HeldLock> lock = takeInstallationLock(installation, std::chrono::milliseconds(0));
    if (!lock) {
        return ConfirmOutcome::Busy;
    }
    // The marker is read again under the lock, because it may have been removed between the
    // existence check and taking the lock; a marker that stands but is unreadable still throws.
    const std::optional<UpdateMarker> marker = readUpdateMarker(installation);
    if (!marker) {
        return ConfirmOutcome::NothingToConfirm;  // settled meanwhile
    }
    // Running the binary whose digest equals previousDigest leaves the marker for the updater. Any
    // other digest confirms the update, because newDigest is not compared here.
    if (programDigest(installation, program.fileName()) == marker->previousDigest) {
        return ConfirmOutcome::PreviousRuns;
    }
    removeUpdateMarker(installation);
    return ConfirmOutcome::Confirmed;
}

}  // namespace vk
