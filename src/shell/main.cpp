/*
 * Starts the program and picks one mode from the command line: help, version, status, headless (or
 * a single run), or the window. Stop signals are installed first, then Qt's messages are routed
 * and the runtime folder is settled. Exit codes: 1 when the signal handlers cannot be installed, 2
 * for a bad command line or no display, 0 for help and version, and for status the code its report
 * returns.
 */
#include "monitor/StatusCommand.h"
#include "platform/Errors.h"
#include "platform/RuntimeFolder.h"
#include "process/CommandLine.h"
#include "process/HeadlessRun.h"
#include "process/LinkApplication.h"
#include "process/ProgramVersion.h"
#include "process/QtMessageRouting.h"
#include "process/ReleaseFaults.h"
#include "process/StopSignals.h"
#include "window/WidgetPorts.h"
#include "window/WindowRun.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

namespace {

// Skips argv[0] and decodes each argument in the local 8-bit encoding.
QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

void nameTheApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Vindo Velora Karvex koppeling"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VK_VERSION));
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, so that a stop request during the start-up ends the run in order.
    try {
        vk::installStopSignalHandlers();
    } catch (const vk::Error& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    // Lives until main returns, so the routing covers every mode below.
    const vk::QtMessageRouting qtMessages;
    vk::settleRuntimeFolder();

    const vk::CommandLine cl = vk::parseCommandLine(argumentsOf(argc, argv));
    if (!cl.error.isEmpty()) {
        // The error, a blank line, then the usage text, all on stderr.
        std::fprintf(stderr, "%s\n\n%s", qPrintable(cl.error), qPrintable(vk::usageText()));
        return 2;
    }
    if (cl.help) {
        std::fputs(qPrintable(vk::usageText()), stdout);
        return 0;
    }
    if (cl.version) {
        // the version the program file's record gives: the one the window shows and an update compares
        QCoreApplication app(argc, argv);
        // applicationFilePath needs the QCoreApplication made just above; an empty record falls
        // back to the built-in VK_VERSION.
        const QString recorded = vk::InternalFileVersion(QCoreApplication::applicationFilePath());
        std::printf("Vindo Velora Karvex koppeling %s\n",
                    recorded.isEmpty() ? VK_VERSION : qPrintable(recorded));
        return 0;
    }
    vk::playFailingRelease();
    if (cl.status) {
        QCoreApplication app(argc, argv);
        QStringList lines;
        const int exitCode =
            vk::StatusCommand::report(vk::programFolder(cl), QDateTime::currentDateTime(), lines);
        // One line per report line, ending with a newline.
        std::fputs(qPrintable(lines.join(u'\n') + u'\n'), stdout);
        return exitCode;
    }
    // Checked before the display test, so headless and single runs work without a display.
    if (cl.headless || cl.once) {
        QCoreApplication app(argc, argv);
        nameTheApplication();
        return vk::runHeadless(cl);
    }
    // Only the window mode needs a display.
    if (!vk::displayAvailable()) {
        std::fprintf(stderr,
                     "Geen beeldscherm gevonden (DISPLAY en WAYLAND_DISPLAY zijn leeg): het venster kan niet "
                     "geopend worden. Start de koppeling zonder venster met --headless.\n");
        return 2;
    }
    vk::LinkApplication app(argc, argv);
    nameTheApplication();
    vk::WidgetMessageBoxes boxes;
    return vk::runWindow(cl, boxes);
}
