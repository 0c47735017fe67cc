#pragma once

#include "w2w/LinkState.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace vk {

// "status.json" in the data folder: the running link's state for monitors and administrators,
// replaced whole after every cycle and whenever the state changes between cycles.
struct StatusFile {
    static constexpr QStringView kFileName = u"status.json";
    // the most a reader takes of it (a data folder that others may write)
    static constexpr qint64 kMaxBytes = 1 << 20;

    QString version;
    qint64 processId = 0;
    QString folder;
    QDateTime written;
    int intervalSeconds = 0;
    std::optional<QDateTime> lastCycle;
    int handled = 0;
    int refused = 0;
    // "in orde", "wacht", "weigert", "staat stil"; "gestopt" once the run ended in order
    QString condition;
    std::optional<QDateTime> since;
    QStringList lines;  // the state line, then one line for every cause
    struct Cause {
        QString kind;  // a fixed name: "database-onbereikbaar", "uitgaande-map-ontbreekt", ...
        QString text;
        QDateTime since;
        int documents = 0;
        std::optional<QDateTime> oldest;
        QString detail;
        int refused = 0;  // documents refused for it since it began
    };
    std::vector<Cause> causes;
    int refusedFiles = 0;
    int refusedNew = 0;
    QStringList refusedNames;

    // The file's content for the state now.
    static StatusFile of(const w2w::LinkState& state, const QDateTime& now);
    QByteArray toJson() const;
    // The content of a file; nullopt (why in problem) when it is no status file.
    static std::optional<StatusFile> fromJson(const QByteArray& json, QString* problem);
};

// The fixed name of a cause in the file.
QString holdName(w2w::Hold hold);

// Writes the file into the data folder, whole under a temporary name and then renamed. A FileError
// when that fails.
void writeStatusFile(const QString& dataFolder, const StatusFile& status);
// Reads the data folder's status file, without following a link and with a size limit. A
// FolderFileError (or nullopt and why) when it cannot be read or is no status file.
std::optional<StatusFile> readStatusFile(const QString& dataFolder, QString* problem);

}  // namespace vk
