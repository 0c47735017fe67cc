#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace vk {

// The running link answers --status itself, with its state as it is now: over a local socket in
// the user's runtime folder that only this user may reach, served by a thread of its own, so that
// no cycle, full disk or read-only data folder stands in the way of the answer. status.json stays
// for monitors that read a file (and for --status of another account).

// The socket of the data folder (its path made canonical); empty without a runtime folder.
QString liveStatusSocket(const QString& dataFolder);

class LiveStatusServer {
public:
    // Listens on the data folder's socket, replacing one left by a link that ended without
    // removing it (only the holder of the folder's lock runs this). A link that cannot listen runs
    // on without: problem() says why.
    explicit LiveStatusServer(const QString& dataFolder);
    // Stops answering and removes the socket.
    ~LiveStatusServer();
    LiveStatusServer(const LiveStatusServer&) = delete;
    LiveStatusServer& operator=(const LiveStatusServer&) = delete;

    bool listening() const;
    const QString& problem() const { return problem_; }
    // The state as it is now (the status file's content); the answer says how long ago it came.
    void publish(const QByteArray& json);

private:
    class Thread;
    std::unique_ptr<Thread> thread_;
    QString problem_;
};

// What the link running on a data folder answered.
struct LiveAnswer {
    enum class Kind {
        NoServer,  // nothing listens (no link, a link of another account or an older version)
        Answered,
        Silent,  // it took the call and did not answer in time: the process stands still
    };
    Kind kind = Kind::NoServer;
    QByteArray json;   // Answered: the state as the link last published it
    qint64 ageMs = 0;  // how long before the answer the link published it
    qint64 processId = 0;
};

LiveAnswer askRunningLink(const QString& dataFolder, std::chrono::milliseconds wait);

}  // namespace vk
