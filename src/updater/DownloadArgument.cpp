/*
 * Checks the updater's one argument first by its text alone and then by a single lstat of the
 * TempDownloads folder, and splits it into the data folder, the downloads folder and the file
 * name. Every refusal comes back as a reason string in the variant, so the caller gets either a
 * usable path or a message and nothing else.
 */
#include "updater/DownloadArgument.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace vk {

namespace {

// lstat does not follow a symbolic link, so a link that points to a folder is not taken for a
// folder.
bool isKind(const QString& path, mode_t kind) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

}  // namespace

std::variant<DownloadArgument, QString> parseDownloadArgument(const QString& parameter) {
    const QString usage = QStringLiteral("Gebruik: VeloraUpdater '<pad van de download>' (gekregen: %1)");
    // At least one character must stand between the apostrophes, so "'" and "''" are refused.
    if (parameter.size() < 3 || !parameter.startsWith(u'\'') || !parameter.endsWith(u'\'')) {
        return usage.arg(parameter);
    }
    const QString path = parameter.mid(1, parameter.size() - 2);
    const QString refused = QStringLiteral("Geweigerd: %1 is geen download in een map TempDownloads (%2)");
    if (!path.startsWith(u'/') || path.contains(QChar(0))) {
        return refused.arg(path, QStringLiteral("geen volledig pad"));
    }
    // Splitting after the leading slash means "//", "/./" and a trailing slash each give an empty
    // or dot part, so the file name can never be empty.
    for (const QString& part : path.mid(1).split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u"..") {
            return refused.arg(path, QStringLiteral("\".\", \"..\" of een lege naam in het pad"));
        }
    }
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString downloads = path.left(slash);
    // For "/home/u/TempDownloads/x.zip", downloads is "/home/u/TempDownloads", its last name is
    // TempDownloads and the data folder becomes "/home/u".
    if (downloads.mid(downloads.lastIndexOf(u'/') + 1) != u"TempDownloads") {
        return refused.arg(path, QStringLiteral("niet direct in TempDownloads"));
    }
    const QString dataFolder = downloads.left(downloads.lastIndexOf(u'/'));
    // "/TempDownloads/x.zip" passes the earlier checks but leaves an empty data folder.
    if (dataFolder.isEmpty()) {
        return refused.arg(path, QStringLiteral("geen gegevensmap"));
    }
    if (!isKind(downloads, S_IFDIR)) {
        return refused.arg(path, QStringLiteral("TempDownloads is geen map"));
    }
    return DownloadArgument{dataFolder, downloads, path.mid(slash + 1)};
}

}  // namespace vk
