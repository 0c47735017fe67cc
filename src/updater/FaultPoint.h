#pragma once

namespace vk {

// Where a test may have the updater killed (VELORA_UPDATER_FAULT names the step), to see that
// every step leaves a program that runs.
void faultPoint(const char* step);

}  // namespace vk
