/*
 * Serves the link's latest state over a local socket and asks a running link for it from another
 * process. The socket path is derived from the data folder, so the server and an asker for the
 * same folder meet at one path. The server runs a Thread with its own event loop, and publish()
 * stores the JSON under a mutex. Every connection gets one answer at once: a header line with the
 * JSON's age and the process id, then the JSON, then a disconnect. askRunningLink reads until a
 * disconnect, the deadline or the size limit, and reports NoServer, Silent or Answered.
 */
#include "monitor/LiveStatus.h"

#include "platform/RuntimeFolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <mutex>
#include <semaphore>

namespace vk {

namespace {

// The first line of an answer: "VKSTATUS 1 <age in ms> <process>", then the state.
constexpr QByteArrayView kAnswerTag = "VKSTATUS 1 ";
// the most an answer may hold: the status file's limit and its first line
constexpr qint64 kMaxAnswer = (1 << 20) + 128;

}  // namespace

// The canonical path makes two spellings of one folder give the same socket. A folder that does
// not exist has no canonical path, so its cleaned absolute path is used. The name holds the first
// 16 hex characters of the path's SHA-1.
QString liveStatusSocket(const QString& dataFolder) {
    const QString runtime = runtimeFolder();
    if (runtime.isEmpty()) {
        return {};
    }
    QString canonical = QFileInfo(dataFolder).canonicalFilePath();
    if (canonical.isEmpty()) {
        canonical = QDir::cleanPath(QDir(dataFolder).absolutePath());
    }
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(canonical), QCryptographicHash::Sha1).toHex().left(16);
    return runtime + QStringLiteral("/velorakarvex-") + QString::fromLatin1(digest) +
           QStringLiteral(".status");
}

// The thread that answers: its own event loop, a local server on it, the last state under a lock.
class LiveStatusServer::Thread final : public QThread {
public:
    explicit Thread(QString path) : path_(std::move(path)) {}

    void publish(const QByteArray& json) {
        const std::lock_guard lock(mutex_);
        json_ = json;
        // published_ restarts at each publish, so an answer's age counts from the latest state.
        published_.start();
    }
    bool listening() const { return listening_; }
    const QString& problem() const { return problem_; }
    // Starts the thread; returns once it listens or has given up.
    void begin() {
        start();
        // The caller blocks until run() releases the semaphore, so listening() and problem() are
        // read only after run() has set them.
        ready_.acquire();
    }

protected:
    void run() override {
        QLocalServer server;
        // UserAccessOption limits the socket to this user, and removeServer clears a socket file
        // left at the path before listening.
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(path_);
        listening_ = server.listen(path_);
        if (!listening_) {
            problem_ = server.errorString();
        }
        QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, this] {
            // Every pending connection is answered at once, with no request read, and the socket
            // deletes itself once it is disconnected.
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                socket->write(answer());
                socket->disconnectFromServer();  // once what was written has gone
            }
        });
        // The release comes after listening_ and problem_ are set and before exec(), so begin()
        // returns without waiting for the event loop.
        ready_.release();
        if (listening_) {
            exec();
            server.close();  // removes the socket
        }
    }

private:
    QByteArray answer() {
        const std::lock_guard lock(mutex_);
        // The age is -1 until the first publish, and json_ is then empty.
        const qint64 age = published_.isValid() ? published_.elapsed() : -1;
        QByteArray text = kAnswerTag.toByteArray() + QByteArray::number(age) + ' ' +
                          QByteArray::number(QCoreApplication::applicationPid()) + '\n';
        return text + json_;
    }

    QString path_;
    std::mutex mutex_;
    QByteArray json_;
    QElapsedTimer published_;
    std::binary_semaphore ready_{0};
    bool listening_ = false;
    QString problem_;
};

LiveStatusServer::LiveStatusServer(const QString& dataFolder) {
    const QString path = liveStatusSocket(dataFolder);
    // Without a runtime folder no thread starts, and listening() stays false.
    if (path.isEmpty()) {
        problem_ = QStringLiteral("er is geen eigen map voor de verbinding (XDG_RUNTIME_DIR)");
        return;
    }
    thread_ = std::make_unique<Thread>(path);
    thread_->begin();
    if (!thread_->listening()) {
        problem_ = thread_->problem();
        // The thread that failed to listen has already left run(); wait() joins it before the
        // object is destroyed.
        thread_->wait();
        thread_.reset();
    }
}

LiveStatusServer::~LiveStatusServer() {
    if (thread_) {
        // quit() ends exec(), after which run() closes the server and removes the socket; wait()
        // joins before the thread is destroyed.
        thread_->quit();
        thread_->wait();
    }
}

bool LiveStatusServer::listening() const {
    return thread_ != nullptr;
}

void LiveStatusServer::publish(const QByteArray& json) {
    if (thread_) {
        thread_->publish(json);
    }
}

LiveAnswer askRunningLink(const QString& dataFolder, std::chrono::milliseconds wait) {
    LiveAnswer answer;
    const QString path = liveStatusSocket(dataFolder);
    if (path.isEmpty()) {
        return answer;
    }
    const QDeadlineTimer deadline(wait);
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadOnly);
    // The connect waits at most the remaining time of `wait`; when no connection is made, the kind
    // stays NoServer.
    if (!socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) {
        return answer;  // nothing listens there
    }
    // From here on, any answer that is not read whole leaves the kind Silent.
    answer.kind = LiveAnswer::Kind::Silent;
    QByteArray text;
    // Reading stops when the text passes kMaxAnswer, and such a text is rejected below.
    while (text.size() <= kMaxAnswer) {
        text += socket.readAll();
        if (socket.state() == QLocalSocket::UnconnectedState) {
            break;
        }
        // At the deadline, or when no more data comes, a last read takes what has arrived. The
        // answer counts as whole only if the server has disconnected by then.
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            text += socket.readAll();
            if (socket.state() != QLocalSocket::UnconnectedState) {
                return answer;  // no whole answer in time
            }
            break;
        }
    }
    const qsizetype end = text.indexOf('\n');
    if (!text.startsWith(kAnswerTag.toByteArray()) || end < 0 || text.size() > kMaxAnswer) {
        return answer;  // not an answer of ours: taken as none
    }
    // The header between the tag and the newline is split on spaces: "VKSTATUS 1 250 4321" gives
    // age 250 and process 4321.
    const QList<QByteArray> head = text.mid(kAnswerTag.size(), end - kAnswerTag.size()).split(' ');
    bool ageRead = false;
    bool pidRead = false;
    answer.ageMs = head.value(0).toLongLong(&ageRead);
    answer.processId = head.value(1).toLongLong(&pidRead);
    // A header whose age or process cannot be read returns with the kind still Silent.
    if (!ageRead || !pidRead) {
        return answer;
    }
    answer.kind = LiveAnswer::Kind::Answered;
    // The JSON is everything after the first newline.
    answer.json = text.mid(end + 1);
    return answer;
}

}  // namespace vk
