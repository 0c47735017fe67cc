#pragma once

#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <optional>

namespace vk {

// The identity of a file on its disk, so that a database file removed or replaced under an open
// connection is noticed: the connection would otherwise go on writing into the old file.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> fileIdentity(const QString& path);

// Watches the SQLite file a connection opened for being removed or replaced (restored from a copy,
// renamed over). SQLite keeps a connection's write-ahead log beside the file's path, not with the
// file: a connection opened on the new file would apply the old file's log to it, so the old
// connection moves its log into the old file and empties it before it is closed.
class SqliteFileWatch {
public:
    // notice: hears, once for each replacement, that the connection waits to leave the old file
    explicit SqliteFileWatch(std::function<void(const QString&)> notice) : notice_(std::move(notice)) {}

    // The connection has opened (and made) this file.
    void watch(const QString& file);
    // The connection goes: nothing is watched.
    void forget();
    const QString& file() const { return file_; }
    // Whether another file, or none, now stands at the watched file's path.
    bool replaced() const;

    // Empties the old file's log, so that the connection can be closed and the next one opens the
    // new file as it is; returns the line that says so (for after the close). While the log cannot
    // be emptied (another connection still reads the old file), raises a DatabaseError that says
    // why: the connection stays on the old file for a later try.
    QString leave(const QSqlDatabase& db);

    // Moves the connection's log into its file and empties it; true when the log is empty afterwards.
    static bool emptyLog(const QSqlDatabase& db);

private:
    std::function<void(const QString&)> notice_;
    QString file_;
    std::optional<FileIdentity> identity_;
    // said once for each replacement that cannot yet be left
    bool waitSaid_ = false;
};

}  // namespace vk
