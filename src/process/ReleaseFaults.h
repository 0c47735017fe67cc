#pragma once

namespace vk {

// The updater's tests play releases that fail on a real installation with one built program:
// VELORA_TEST_FAILING_RELEASE="<version> <how>" makes the program whose version record gives that
// version fail as named, only when it runs the link (not for --version): "exit" ends it at once
// with exit code 70, "hang" keeps it from ever taking its folder, "dies" ends it 3 seconds after
// its start (after it has taken its folder). Any other program file runs as it is.
void playFailingRelease();

}  // namespace vk
