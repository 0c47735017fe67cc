#include "platform/KeptLog.h"

#include "platform/Errors.h"
#include "platform/FolderHandle.h"

#include <QDir>
#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vk {

namespace {

QString dayFileName(const QDate& day) {
    return day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

}  // namespace

KeptLog::KeptLog(LogView& view, const QString& dataFolder, const Clock& clock)
    : view_(view), dataFolder_(dataFolder), folder_(dataFolder + kFolderName.toString()), clock_(clock) {
    removeOldFiles(clock_.now().date());
}

KeptLog::~KeptLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

QString KeptLog::fileOf(const QDate& day) const {
    return folder_ + QDir::separator() + dayFileName(day);
}

// A reason of the system that a line carries in English (from a library's text) is said in Dutch.
void KeptLog::appendLine(const QString& line) {
    const QString said = withDutchSystemReason(line);
    view_.appendLine(said);
    keep(said);
}

void KeptLog::replaceText(const QString& text) {
    const QString said = withDutchSystemReason(text);
    view_.replaceText(said);
    keep(said);
}

void KeptLog::keepOnly(const QString& line) {
    keep(line);
}

void KeptLog::keep(const QString& text) {
    const QDate today = clock_.now().date();
    if (today != day_ && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        removeOldFiles(today);
    }
    QString why;
    if (fd_ < 0) {
        try {
            const FolderHandle logs = FolderHandle::open(dataFolder_).folder(kFolderName.toString(), true);
            fd_ = logs.openFile(dayFileName(today), O_WRONLY | O_APPEND | O_CREAT, 0644).release();
            day_ = today;
        } catch (const FolderFileError& error) {
            why = error.reason();
        }
    }
    if (fd_ >= 0) {
        QString flat = text;
        flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        const QByteArray bytes = flat.toUtf8() + '\n';
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n =
                ::write(fd_, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                why = systemErrorText(n < 0 ? errno : ENOSPC);
                break;
            }
            written += n;
        }
    }
    if (why.isEmpty()) {
        failureSaid_ = false;
        return;
    }
    if (!failureSaid_) {
        failureSaid_ = true;
        view_.appendLine(stampedLogLine(
            clock_,
            QStringLiteral("Het logbestand %1 kan niet geschreven worden (%2); de koppeling gaat door")
                .arg(fileOf(today), why)));
    }
}

void KeptLog::removeOldFiles(const QDate& today) {
    static const QRegularExpression dated(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    const QDate oldestKept = today.addDays(-kKeepDays);
    try {
        // the folder's own entries only: removing an entry never reaches what a link points at
        const FolderHandle logs = FolderHandle::open(dataFolder_).folder(kFolderName.toString());
        for (const QString& name : logs.entries()) {
            const QRegularExpressionMatch match = dated.match(name);
            if (!match.hasMatch()) {
                continue;
            }
            const QDate day = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
            if (day.isValid() && day < oldestKept) {
                try {
                    logs.remove(name);
                } catch (const FolderFileError&) {
                    // a folder of that name, or no right to remove it: it stays, as it did before
                }
            }
        }
    } catch (const FolderFileError&) {
        // no folder to tidy (or one that is refused): the day's file says so when it is written
    }
}

}  // namespace vk
