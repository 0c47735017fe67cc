/*
 * Starts the link's window inside an existing application and runs its message loop. runWindow
 * installs Qt's Dutch texts and claims the program folder before it builds anything. Only then
 * does it create the window from its environment: folder, executable path, clock, message boxes,
 * folder picker, version, browser opener and program launcher. Remarks that arise before the
 * window exists, namely the lock's and the missing translations, are written into its log once it
 * is there. The window and every object tied to it live in an inner block, so they are destroyed
 * before the exit code is returned.
 */
#include "window/WindowRun.h"

#include "platform/Clock.h"
#include "process/LinkApplication.h"
#include "process/LinkFault.h"
#include "process/ProgramFolderLock.h"
#include "process/ProgramLauncher.h"
#include "process/ProgramVersion.h"
#include "process/QtMessageRouting.h"
#include "process/StopSignals.h"
#include "process/UpdateConfirmation.h"
#include "window/THoofdscherm.h"
#include "window/WidgetPorts.h"

#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace vk {

std::optional<QString> installDutchQtTranslations(const QString& folder) {
    // An empty folder means Qt's own translations path.
    const QString where = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // Parented to the application; if loading fails, the unique_ptr deletes it here.
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_nl"), where)) {
        return QStringLiteral(
                   "De Nederlandse teksten van Qt (qtbase_nl.qm in %1) ontbreken: menu's en "
                   "dialogen van Qt verschijnen in het Engels")
            .arg(QDir::toNativeSeparators(where));
    }
    QCoreApplication::installTranslator(translator.release());  // the application owns it
    return std::nullopt;
}

int runWindow(const CommandLine& cl, MessageBoxes& boxes) {
    // Installed before any of Qt's dialogs or boxes can appear; a failure's text is kept for the
    // window's log.
    const std::optional<QString> untranslated = installDutchQtTranslations();
    const QString folder = programFolder(cl);
    std::optional<ProgramFolderLock> folderLock;
    // A returned code means the folder could not be claimed, and the run ends with that code
    // before any window exists.
    if (const std::optional<int> exitCode = claimProgramFolder(folder, folderLock)) {
        // The text shown is who holds the folder when the lock names one, else why it could not be
        // taken; without a lock object no box is shown.
        const std::optional<QString> why = !folderLock             ? std::nullopt
                                           : folderLock->takenBy() ? folderLock->takenBy()
                                                                   : folderLock->cannotTake();
        if (why) {
            boxes.show({QStringLiteral("Vindo Velora\u00ae fout"), *why, MessageBoxRequest::Icon::Error,
                        MessageBoxRequest::Buttons::Ok});
        }
        return *exitCode;
    }
    // The program ends when its window is closed, not when the window is hidden to the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    // Declared outside the block, so they outlive the window that is given them.
    SystemClock clock;
    DialogFolderPicker folders;
    int exitCode = 0;
    {
        THoofdscherm window({folder, QCoreApplication::applicationFilePath(), clock, boxes, folders,
                             InternalFileVersion, &openInDefaultBrowser,
                             [](const QString& program, const QString& parameters) {
                                 startWithParameterString(program, parameters);
                             }});
        // Set from the environment before the window starts.
        window.engine().faultPoint = faultPointFromEnvironment();
        // While this lives, Qt's messages also reach the window's log. It is declared after the
        // window, so it is destroyed first.
        const QtMessageRouting::LogAttachment qtMessagesInTheLog(window.logView());
        // The window's request to end asks the application to quit.
        QObject::connect(&window, &THoofdscherm::endRequested, &LinkApplication::requestQuit);
        if (const std::optional<QString> problem = folderLock->unavailable()) {
            window.appendToLog(stampedLogLine(clock, *problem));
        }
        if (untranslated) {
            window.appendToLog(stampedLogLine(clock, *untranslated));
        }
        // The remarks above go into the log before the window starts.
        window.start();
        // Reports through the window's log, stamped with the same clock.
        const UpdateConfirmation confirmation(
            QCoreApplication::applicationFilePath(),
            [&](const QString& text) { window.appendToLog(stampedLogLine(clock, text)); });
        // A stop requested before the loop starts is honoured here; a later one is read by the loop.
        StopSignals stopSignals;
        QObject::connect(&stopSignals, &StopSignals::stopRequested, &LinkApplication::requestQuit);
        if (!StopSignals::requested() && !LinkApplication::quitRequested()) {
            // Returns the loop's exit code once a quit is requested.
            exitCode = QApplication::exec();
        }
    }
    // 0 when the loop never ran because a stop came first.
    return exitCode;
}

}  // namespace vk
