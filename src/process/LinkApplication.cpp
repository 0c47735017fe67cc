/*
 * Sends errors that escape Qt's event handling to one replaceable handler for the whole process,
 * and keeps a process-wide quit flag beside the event loop's own quit.
 */
#include "process/LinkApplication.h"

#include "platform/Errors.h"

#include <cstdio>

namespace vk {

namespace {
// The handler is a function-local static, so it is built on first use, whatever the order of
// static initialisation.
LinkApplication::ExceptionHandler& exceptionHandler() {
    static LinkApplication::ExceptionHandler handler;
    return handler;
}
}  // namespace

LinkApplication::LinkApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void LinkApplication::setExceptionHandler(ExceptionHandler handler) {
    exceptionHandler() = std::move(handler);
}

void LinkApplication::handleEscapedError(const std::exception& error) {
    if (dynamic_cast<const SilentAbort*>(&error) != nullptr) {
        return;
    }
    // An empty std::function, because none was set or an empty one was set, falls back to printing
    // the message on stderr.
    if (exceptionHandler()) {
        exceptionHandler()(error);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(errorMessage(error)));
    }
}

namespace {
bool quitWasRequested = false;
}  // namespace

void LinkApplication::requestQuit() {
    // The flag is set before quit, so a wait running inside a nested loop sees it even though quit
    // only ends exec.
    quitWasRequested = true;
    QCoreApplication::quit();
}

bool LinkApplication::quitRequested() {
    return quitWasRequested;
}

void LinkApplication::forgetQuitRequest() {
    quitWasRequested = false;
}

bool LinkApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    // If the handler throws, handled stays false and the event counts as not handled.
    runGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace vk
