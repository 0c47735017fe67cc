#pragma once

#include "planning/ConnectionTarget.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vk {

// Looks whether the planning database can be reached, with a connection of its own on a thread of
// its own that is closed again at once: the link's connection stays on the link's thread, and a
// connect that hangs (a server that takes no logins) never holds up the window. Nothing is
// written; an SQLite file is opened read-only, so a missing one is not made.
class DatabaseProbe {
public:
    enum class Outcome { Reached, Unreachable, LoginRefused };
    struct Result {
        Outcome outcome = Outcome::Unreachable;
        QString failure;  // what the driver said, unless reached
    };

    // waitLimit: the longest a connect may take (capped at kLongestWait)
    explicit DatabaseProbe(std::chrono::milliseconds waitLimit);
    // Waits for a probe under way (at most its connect's wait).
    ~DatabaseProbe();
    DatabaseProbe(const DatabaseProbe&) = delete;
    DatabaseProbe& operator=(const DatabaseProbe&) = delete;

    static constexpr std::chrono::milliseconds kLongestWait{5000};

    bool running() const { return running_.load(); }
    // Starts a probe of the target unless one runs (then false). done is called with its result on
    // this object's thread, from its event loop, unless this object is gone by then.
    bool start(const ConnectionTarget& target, std::function<void(const Result&)> done);

    // The probe itself, on the calling thread.
    static Result probe(const ConnectionTarget& target, std::chrono::milliseconds waitLimit);

private:
    std::chrono::milliseconds waitLimit_;
    std::atomic<bool> running_{false};
    std::unique_ptr<QObject> receiver_;  // lives on the thread that made the probe
    std::thread thread_;
};

}  // namespace vk
