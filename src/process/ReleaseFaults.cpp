/*
 * Compares the test variable's version with the running program's own and, on a match, ends the
 * process now, hangs it, or ends it a few seconds later.
 */
#include "process/ReleaseFaults.h"

#include "process/ProgramVersion.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace vk {

void playFailingRelease() {
    const QStringList asked =
        qEnvironmentVariable("VELORA_TEST_FAILING_RELEASE").split(u' ', Qt::SkipEmptyParts);
    // The variable must hold exactly two words, and the version is read from the file that
    // /proc/self/exe points at: the program actually running.
    if (asked.size() != 2 ||
        InternalFileVersion(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))) != asked[0]) {
        return;
    }
    if (asked[1] == u"exit") {
        ::_exit(70);
    }
    if (asked[1] == u"hang") {
        std::signal(SIGTERM, SIG_DFL);  // a hung program still ends on a stop request
        for (;;) {
            ::pause();
        }
    }
    if (asked[1] == u"dies") {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            ::_exit(71);
        }).detach();
    }
}

}  // namespace vk
