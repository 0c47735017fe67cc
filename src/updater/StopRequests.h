#pragma once

#include <csignal>

namespace vk {

// The signals that ask the updater, or the link it watches, to stop: a log-out, a terminal closed,
// Ctrl+C, the service manager.
inline sigset_t stopRequestSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigaddset(&stops, SIGINT);
    return stops;
}

}  // namespace vk
