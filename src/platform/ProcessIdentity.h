#pragma once

#include <QString>

#include <sys/types.h>

#include <optional>

namespace vk {

// When process pid started, in clock ticks after the boot (the system's table of processes);
// nothing when no such process runs. A process id is reused once its process has ended: the id
// together with this time names one process for good.
std::optional<quint64> processStartTicks(pid_t pid);

// Whether process pid runs and started at startTicks: the very process that was noted.
bool isSameProcess(pid_t pid, quint64 startTicks);

// The short name the system gives process pid ("systemd", "sh"); empty when it is gone.
QString processName(pid_t pid);

// The parent of process pid; 0 when it is gone.
pid_t parentOf(pid_t pid);

}  // namespace vk
