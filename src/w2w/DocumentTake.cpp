#include "w2w/DocumentTake.h"

#include "platform/AnsiCodePage.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/FolderHandle.h"
#include "platform/Paths.h"
#include "w2w/Acknowledgement.h"
#include "w2w/JournalFile.h"
#include "w2w/W2WFormat.h"

#include <QDirIterator>
#include <QFileInfo>

#include <unistd.h>

namespace vk::w2w {

namespace {

constexpr QStringView kBackupsFolder = u"BACKUPS";
// made when missing, under the name the exchange folders are made with
constexpr QStringView kBackupsFolderMade = u"Backups";

}  // namespace

DocumentTake::DocumentTake(CycleState& cycle, Answers& answers, DocumentHandlers& handlers)
    : cycle_(cycle),
      answers_(answers),
      handlers_(handlers),
      looks_([this] { return cycle_.ports.clock.now().toMSecsSinceEpoch(); }) {}

std::optional<DocumentOutcome> DocumentTake::take(const QString& name) {
    CycleState& c = cycle_;
    if (journalHeldBack_) {
        return DocumentOutcome::waiting(Hold::JournalFull);  // it stays as it is, untouched, for later
    }
    const QString path = c.inboundPath(name);
    if (const auto alone = leftAlone_.constFind(name); alone != leftAlone_.cend()) {
        if (lookAt(path) == *alone) {
            return DocumentOutcome::settled();  // refused once and not movable: left alone until it changes
        }
        leftAlone_.erase(alone);
    }

    try {
        c.document.loaded(loadTextFile(path, &looks_));
    } catch (const FileGone&) {
        return DocumentOutcome::takenElsewhere(
            QStringLiteral("Het bestand \"%1\" was al weg toen de koppeling het wilde lezen (een ander "
                           "programma heeft het opgehaald); het is niet verwerkt en krijgt geen antwoord")
                .arg(path));
    } catch (const FileRefusedForGood& error) {
        return refuseForGood(name, path, error);
    } catch (const FileError& error) {
        return DocumentOutcome::postponed(WaitCause::Reading, error.message());
    } catch (const FileNotYetStable&) {
        // it may still be written: a later cycle looks again, without a line or an answer
        return DocumentOutcome::waiting(Hold::FileNotTaken);
    }
    c.ports.packet.setText(c.document.packetText);

    // With a journal, the copy is made durable with the slice's answers, before its record is done
    // and the taken file goes; until then the record holds the text and a restart writes a copy
    // that a power cut lost again (restoreBackupOf).
    if (c.ports.settings.checked(Setting::Backups)) {
        try {
            writeFileReplacing(joinPath(backupFolder(), name), ansi::encode(c.document.packetText),
                               c.journal != nullptr ? Durability::Atomic : Durability::Flushed);
        } catch (const FileError& error) {
            return DocumentOutcome::postponed(WaitCause::Backup, error.message());
        }
    }

    // The record keeps the document safe from the delete of its file to its outcome. A document
    // that cannot be recorded is not taken: it stays, untouched, as do the ones after it.
    if (c.journal != nullptr) {
        c.document.record = record(name, c.document.packetText, c.claimedNames.pathFor(c.inbound, name));
        if (!c.document.record) {
            return DocumentOutcome::waiting(Hold::JournalFull);
        }
        c.reachedPoint(CyclePoint::AfterRecord);
    }

    // Only a document whose file has left the inbound folder is handled: one that another reader
    // took first belongs to that reader, and one that cannot be deleted would be taken again at
    // every cycle (it stays, unanswered, until it can be deleted).
    bool removed = false;
    try {
        if (c.document.record) {
            removed = c.seams.claimInboundFile(path, c.document.record->claimedPath);
            if (removed) {
                c.claims.insert(QFileInfo(c.document.record->claimedPath).fileName());
            }
        } else {
            removed = c.seams.removeInboundFile(path);
        }
    } catch (const FileRefusedForGood& error) {
        c.dropRecord();
        return refuseForGood(name, path, error);
    } catch (const FileError& error) {
        c.dropRecord();
        return DocumentOutcome::postponed(WaitCause::Delete, error.message());
    } catch (...) {
        c.dropRecord();
        throw;
    }
    if (!removed) {
        c.dropRecord();
        return DocumentOutcome::takenElsewhere(
            QStringLiteral(
                "Het bestand \"%1\" was al weg voordat de koppeling het kon verwijderen (een "
                "ander programma heeft het opgehaald); het is niet verwerkt en krijgt geen antwoord")
                .arg(path));
    }
    postponedReported_.remove(name);
    c.reachedPoint(CyclePoint::AfterDelete);
    return std::nullopt;
}

// A file refused for a cause that stays with it (a symbolic link, a size over the limit, bytes
// that are no text, a name the folder cannot take under this link's name) is answered "WOB" once
// and moved into the folder "Geweigerd", so that no cycle takes it up again. The move takes the
// file: of two links on one folder, only the one that moved it answers. The record, marked refused
// before the move, lets the next run write the refusal when this one stops after the move.
DocumentOutcome DocumentTake::refuseForGood(const QString& name, const QString& path,
                                            const FileError& error) {
    CycleState& c = cycle_;
    if (c.journal != nullptr) {
        c.document.record = record(name, QString(), QString());
        if (!c.document.record) {
            return DocumentOutcome::waiting(Hold::JournalFull);
        }
        try {
            c.journal->markRefused(*c.document.record);
        } catch (const FileError& journalError) {
            c.dropRecord();
            return DocumentOutcome::postponed(WaitCause::Journal, journalError.message());
        }
        c.reachedPoint(CyclePoint::AfterRecord);
    }
    std::optional<QString> movedTo;
    std::optional<QString> moveFailure;
    try {
        movedTo = moveIntoFolder(path, joinPath(c.inbound, kRefusedFolder.toString()));
    } catch (const FileError& cannotMove) {
        moveFailure = cannotMove.message();
    }
    if (!movedTo && !moveFailure) {
        c.dropRecord();
        return DocumentOutcome::takenElsewhere(
            QStringLiteral(
                "Het bestand \"%1\" was al weg voordat de koppeling het kon verplaatsen (een ander "
                "programma heeft het opgehaald); het krijgt geen antwoord")
                .arg(path));
    }
    c.reachedPoint(CyclePoint::AfterDelete);  // the file has left the folder (or is left alone)
    c.logError(error.message());
    if (movedTo) {
        c.movedToRefused.insert(QFileInfo(*movedTo).fileName());
        c.logError(
            QStringLiteral("Het geweigerde bestand \"%1\" is verplaatst naar \"%2\"").arg(path, *movedTo));
    } else {
        // remembered as it is now: a changed file is looked at anew
        if (const std::optional<EntryLook> look = lookAt(path)) {
            leftAlone_.insert(name, *look);
        }
        c.logError(
            QStringLiteral("%1; het geweigerde bestand blijft staan en wordt niet opnieuw behandeld zolang "
                           "het niet verandert")
                .arg(*moveFailure));
    }
    ++c.counts.refused;
    try {
        answers_.write(kRefused.toString(), name);
    } catch (const FileError& answerError) {
        if (!c.document.record) {
            throw;  // an error here ends the cycle
        }
        return answers_.waitForSpace(*c.document.record, answerError);
    }
    return DocumentOutcome::settled();
}

// The record is written with room for the marks still to come of every document in flight. While
// that cannot be done, the link takes no new document: the ones in flight are settled in the room
// kept for them, and the journal is emptied once they are done. A cycle tries again with its first
// document; the outage is one line when it starts and one when it ends, however many cycles and
// files it lasts.
std::optional<JournalRecord> DocumentTake::record(const QString& name, const QString& packetText,
                                                  const QString& claimedPath) {
    CycleState& c = cycle_;
    const QString kind = GetTagValue(u"<kind>", packetText);
    const int orderNumber = readInteger(GetTagValue(u"<id>", packetText));
    // drawn once: a second try after the answers are settled keeps it
    const QString key = handlers_.freshKey(kind, orderNumber);
    const auto add = [&] {
        return c.journal->add(name, packetText, kind, orderNumber, claimedPath,
                              c.outbound.isEmpty() ? QString() : acknowledgementPath(c.outbound, name), key);
    };
    JournalRecord written;
    try {
        written = add();
    } catch (const FileError& error) {
        // The room may be held by answers that wait for their slice: they are settled now, and the
        // journal, emptied, is tried once more.
        if (!answers_.anyUnsettled()) {
            holdBack(error);
            return std::nullopt;
        }
        answers_.settle();
        try {
            written = add();
        } catch (const FileError& again) {
            holdBack(again);
            return std::nullopt;
        }
    }
    if (std::exchange(journalOutageSaid_, false)) {
        c.logError(QStringLiteral("Het journaal \"%1\" kan weer geschreven worden; de koppeling neemt weer "
                                  "documenten aan")
                       .arg(c.journal->path()));
    }
    return written;
}

void DocumentTake::holdBack(const FileError& error) {
    journalHeldBack_ = true;
    if (!std::exchange(journalOutageSaid_, true)) {
        const auto* journalError = dynamic_cast<const JournalWriteError*>(&error);
        cycle_.logError(
            QStringLiteral("Het journaal \"%1\" kan niet geschreven worden (%2); de koppeling neemt "
                           "geen nieuwe documenten aan tot het weer geschreven kan worden")
                .arg(cycle_.journal->path(),
                     journalError != nullptr ? journalError->reason() : error.message()));
    }
}

void DocumentTake::sayPostponed(const QString& name, const DocumentOutcome& postponed) {
    QSet<int>& said = postponedReported_[name];
    if (!said.contains(static_cast<int>(postponed.cause))) {
        said.insert(static_cast<int>(postponed.cause));
        cycle_.logError(postponed.message +
                        QStringLiteral("; het bestand blijft staan en wordt verwerkt zodra dat kan"));
    }
}

void DocumentTake::forgetAllBut(const QSet<QString>& listed) {
    for (auto it = postponedReported_.begin(); it != postponedReported_.end();) {
        it = listed.contains(it.key()) ? std::next(it) : postponedReported_.erase(it);
    }
    for (auto it = leftAlone_.begin(); it != leftAlone_.end();) {
        it = listed.contains(it.key()) ? std::next(it) : leftAlone_.erase(it);
    }
}

// The "BACKUPS" folder below the inbound folder, found without regard to letter case. Looked up
// once a cycle; when there is none (an inbound folder made anew without it), it is made, one level,
// under the name the exchange folders are made with.
QString DocumentTake::backupFolder() {
    if (!backupFolder_) {
        const QString& inbound = cycle_.inbound;
        QString found = joinPath(inbound, kBackupsFolder.toString());
        if (!QFileInfo(found).isDir()) {
            found.clear();
            QDirIterator dirs(inbound, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            while (dirs.hasNext()) {
                const QFileInfo dir = dirs.nextFileInfo();
                if (dir.fileName().compare(kBackupsFolder, Qt::CaseInsensitive) == 0) {
                    found = joinPath(inbound, dir.fileName());
                    break;
                }
            }
        }
        if (found.isEmpty()) {
            found = joinPath(inbound, kBackupsFolderMade.toString());
            if (makeFolderIfMissing(found)) {
                cycle_.logError(
                    QStringLiteral("De map \"%1\" voor de kopieën ontbrak en is gemaakt").arg(found));
            }
        }
        backupFolder_ = found;
        cycle_.backupFolder = found;
    }
    return *backupFolder_;
}

void DocumentTake::restoreBackupOf(const JournalRecord& record) {
    if (!cycle_.ports.settings.checked(Setting::Backups) || record.packetText.isEmpty()) {
        return;
    }
    try {
        const QString path = joinPath(backupFolder(), record.entryName);
        const QByteArray bytes = ansi::encode(record.packetText);
        // the partner's folder: read as every such file is, never through a link or from a pipe
        try {
            if (readDataFile(path, bytes.size()) == bytes) {
                return;
            }
        } catch (const FolderFileError&) {
            // missing, larger, or no plain file: written anew in its place
        }
        writeFileReplacing(path, bytes, Durability::Atomic);
    } catch (const FileError& error) {
        cycle_.logError(error.message());  // the record still holds the text
    }
}

}  // namespace vk::w2w
