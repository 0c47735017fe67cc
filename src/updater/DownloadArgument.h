#pragma once

#include <QString>

#include <variant>

namespace vk {

// The download the link hands over: a name directly in <data folder>/TempDownloads. Whether it is a
// plain file is for the updater to find when it opens it: a download that is none is refused like
// any bad download, and the link that handed it over is started again.
struct DownloadArgument {
    QString dataFolder;
    QString downloadsFolder;  // <data folder>/TempDownloads
    QString fileName;         // the download's name in it
    QString path() const { return downloadsFolder + u'/' + fileName; }
};

// The updater's one argument, the download's absolute path between apostrophes, as the link gives
// it. Anything else (another shape, a relative path, "." or ".." in it, a name not directly in a
// real TempDownloads folder) gives the reason it is refused: nothing is touched for such an
// argument, not even a log file, since it names no data folder.
std::variant<DownloadArgument, QString> parseDownloadArgument(const QString& parameter);

}  // namespace vk
