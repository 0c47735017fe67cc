#pragma once

#include <QString>

#include <sys/types.h>

#include <vector>

namespace vk {

// The processes that hold a whole-file write lock (flock) on the file at path now, read from the
// system's table of locks (/proc/locks) rather than by trying the lock: a try could make the
// holder-to-be find its file taken. Empty when the file is not there or none holds it.
std::vector<pid_t> flockHolders(const QString& path);

}  // namespace vk
