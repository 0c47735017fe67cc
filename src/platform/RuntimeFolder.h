#pragma once

#include <QString>

namespace vk {

// The user's runtime folder: where the running link's local socket lives. XDG_RUNTIME_DIR when it
// is set and is a folder of this user's that no one else may enter; otherwise a folder of our own
// in the temporary folder ("runtime-" and the user's number), made so and checked to be so (not a
// link, this user's, no access for others). Empty when neither can be had.
QString runtimeFolder();

// Before the first Qt application object: a run without XDG_RUNTIME_DIR gets the folder above, so
// that Qt does not open every run's output with its English notice of the folder it picked.
void settleRuntimeFolder();

}  // namespace vk
