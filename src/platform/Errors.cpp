#include "platform/Errors.h"

#include <QStringList>

#include <cerrno>
#include <cstring>

namespace vk {

// The system's reasons that a message carries are said in Dutch, as the rest of it.
Error::Error(QString message) : message_(withDutchSystemReason(message)), utf8_(message_.toStdString()) {}

namespace {

// The reasons a file, a folder or a connection of the link can meet.
struct SystemReason {
    int number;
    const char16_t* dutch;
};
constexpr SystemReason kSystemReasons[] = {
    {EPERM, u"niet toegestaan"},
    {ENOENT, u"het bestand of de map bestaat niet"},
    {EIO, u"lees- of schrijffout van de schijf"},
    {ENXIO, u"het apparaat of adres bestaat niet"},
    {EBADF, u"ongeldige bestandsdescriptor"},
    {EAGAIN, u"tijdelijk niet beschikbaar"},
    {ENOMEM, u"onvoldoende geheugen"},
    {EACCES, u"geen toegang"},
    {EBUSY, u"in gebruik"},
    {EEXIST, u"bestaat al"},
    {EXDEV, u"niet over schijven heen"},
    {ENOTDIR, u"is geen map"},
    {EISDIR, u"is een map"},
    {EINVAL, u"ongeldig argument"},
    {ENFILE, u"te veel open bestanden in het systeem"},
    {EMFILE, u"te veel open bestanden"},
    {ETXTBSY, u"het programmabestand is in gebruik"},
    {EFBIG, u"het bestand is te groot"},
    {ENOSPC, u"geen ruimte meer op de schijf"},
    {EROFS, u"de schijf is alleen te lezen"},
    {EMLINK, u"te veel koppelingen"},
    {EPIPE, u"de verbinding is verbroken"},
    {ENAMETOOLONG, u"de naam is te lang"},
    {ENOTEMPTY, u"de map is niet leeg"},
    {ELOOP, u"een symbolische koppeling (of te veel koppelingen na elkaar)"},
    {EDQUOT, u"het schijfquotum is op"},
    {ECONNREFUSED, u"de verbinding is geweigerd"},
    {ECONNRESET, u"de verbinding is verbroken"},
    {ETIMEDOUT, u"de verbinding reageert niet"},
    {EHOSTUNREACH, u"de computer is niet bereikbaar"},
    {ENETUNREACH, u"het netwerk is niet bereikbaar"},
    {EINTR, u"onderbroken"},
    {ESTALE, u"het bestand op de netwerkschijf is verouderd"},
};

}  // namespace

QString systemErrorText(int error) {
    for (const SystemReason& reason : kSystemReasons) {
        if (reason.number == error) {
            return QString::fromUtf16(reason.dutch);
        }
    }
    return QStringLiteral("systeemfout %1").arg(error);
}

QString withDutchSystemReason(const QString& text) {
    // the system's English texts, read once: a line of the log passes here
    static const QStringList english = [] {
        QStringList texts;
        for (const SystemReason& reason : kSystemReasons) {
            texts << QString::fromLocal8Bit(std::strerror(reason.number));
        }
        return texts;
    }();
    // only where it stands as a reason of its own: "Invalid argument to date encode" is no reason
    // of the system
    QString dutch = text;
    const auto endsThere = [&](qsizetype at) {
        return at == dutch.size() || QStringView(u").;,]\r\n").contains(dutch[at]);
    };
    for (qsizetype i = 0; i < english.size(); ++i) {
        for (qsizetype at = dutch.indexOf(english[i]); at >= 0; at = dutch.indexOf(english[i], at + 1)) {
            if (endsThere(at + english[i].size())) {
                const QString reason = QString::fromUtf16(kSystemReasons[i].dutch);
                dutch.replace(at, english[i].size(), reason);
                at += reason.size() - 1;
            }
        }
    }
    return dutch;
}

QString errorMessage(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->message();
    }
    return withDutchSystemReason(QString::fromLocal8Bit(error.what()));
}

}  // namespace vk
