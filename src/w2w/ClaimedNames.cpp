/*
 * Builds the hidden claim names under which inbound files are taken, and reads them back. The
 * constructor derives a tag from the first eight hex digits of the journal path's MD5. pathFor
 * prefixes a dot to the name and appends that tag; when the encoded claim is longer than the
 * folder's name limit, it uses a SHA-1 digest of the name instead. isClaim recognises this form,
 * and takenName strips it again.
 */
#include "w2w/ClaimedNames.h"

#include "platform/FileNames.h"
#include "platform/Paths.h"

#include <QCryptographicHash>

#include <climits>

#include <unistd.h>

namespace vk::w2w {

namespace {

// Below this, every file system the link meets takes the name; above it, the folder is asked.
constexpr qsizetype kAlwaysFits = 128;

qsizetype nameLimitOf(const QString& folder) {
    const long limit = ::pathconf(encodeFileName(folder).constData(), _PC_NAME_MAX);
    // When pathconf fails or reports no limit (-1), NAME_MAX is used instead.
    return limit > 0 ? static_cast<qsizetype>(limit) : qsizetype{NAME_MAX};
}

}  // namespace

ClaimedNames::ClaimedNames(const QString& journalPath) {
    if (!journalPath.isEmpty()) {
        tag_ = QStringLiteral(".vk-") +
               QString::fromLatin1(
                   QCryptographicHash::hash(journalPath.toUtf8(), QCryptographicHash::Md5).toHex().left(8));
    }
}

QString ClaimedNames::pathFor(const QString& folder, const QString& name) const {
    const QString claimed = u'.' + name + tag_;
    const qsizetype bytes = encodeFileName(claimed).size();
    // Names up to kAlwaysFits bytes skip the pathconf call on the folder.
    if (bytes <= kAlwaysFits || bytes <= nameLimitOf(folder)) {
        return joinPath(folder, claimed);
    }
    const QByteArray digest =
        QCryptographicHash::hash(encodeFileName(name), QCryptographicHash::Sha1).toHex();
    return joinPath(folder, QStringLiteral(".vk-") + QString::fromLatin1(digest) + tag_);
}

bool ClaimedNames::isClaim(const QString& name) const {
    return !tag_.isEmpty() && name.startsWith(u'.') && name.endsWith(tag_);
}

QString ClaimedNames::takenName(const QString& claimName) const {
    // Drops the leading dot and the trailing tag, so "." + "4711.s2c" + tag gives "4711.s2c"
    // again.
    return claimName.mid(1, claimName.size() - 1 - tag_.size());
}

}  // namespace vk::w2w
