/*
 * Turns the program's arguments into a CommandLine and finds the program folder, with a trailing
 * separator, from --folder or from the executable's folder. parseCommandLine stops at the first
 * bad argument and leaves its reason in error; otherwise the options may come in any order, and a
 * repeated --folder keeps its last value. displayAvailable tells from the environment alone
 * whether a display can be used, and usageText is the help text.
 */
#include "process/CommandLine.h"

#include <QCoreApplication>
#include <QDir>

namespace vk {

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine cl;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == u"--headless") {
            cl.headless = true;
        } else if (a == u"--once") {
            cl.once = true;
        } else if (a == u"--status") {
            cl.status = true;
        } else if (a == u"--help" || a == u"-h") {
            cl.help = true;
        } else if (a == u"--version" || a == u"-v") {
            cl.version = true;
        } else if (a == u"--folder") {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                cl.error = QStringLiteral("--folder verwacht een map");
                return cl;
            }
            // The next argument is taken as the folder even when it starts with "--"; only an
            // empty one or none at all is an error.
            cl.folder = arguments[++i];
        } else if (a.startsWith(u"--folder=")) {
            // 9 is the length of "--folder="; "--folder=" with nothing after it is refused like a
            // missing value.
            cl.folder = a.mid(9);
            if (cl.folder.isEmpty()) {
                cl.error = QStringLiteral("--folder verwacht een map");
                return cl;
            }
        } else {
            cl.error = QStringLiteral("Onbekende optie: %1").arg(a);
            return cl;
        }
    }
    // Checked after the loop so that the order of the flags does not matter; no earlier error can
    // be overwritten here, because each of them returns at once.
    if (cl.status && (cl.headless || cl.once)) {
        cl.error = QStringLiteral("--status gaat niet samen met --headless of --once");
    }
    return cl;
}

QString programFolderOfExecutable() {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + u'/');
}

QString programFolder(const CommandLine& cl) {
    if (cl.folder.isEmpty()) {
        return programFolderOfExecutable();
    }
    // A relative folder is made absolute against the current working directory; for example,
    // "data" given while in /home/u becomes /home/u/data with the separator added below.
    QString folder = QDir::toNativeSeparators(QDir(cl.folder).absolutePath());
    if (!folder.endsWith(QDir::separator())) {
        folder += QDir::separator();
    }
    return folder;
}

bool displayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        // Any one of these variables being set counts as a display; no connection is tried.
        if (!qEnvironmentVariableIsEmpty(name)) {
            return true;
        }
    }
    return false;
}

QString usageText() {
    return QStringLiteral(
        "Gebruik: VeloraKarvexClient [--headless] [--once] [--folder MAP]\n"
        "         VeloraKarvexClient --status [--folder MAP]\n"
        "\n"
        "Zonder opties opent de koppeling haar venster.\n"
        "  --headless     draait de koppeling zonder venster; logregels gaan naar de standaarduitvoer\n"
        "  --once         voert precies een importcyclus uit en stopt dan\n"
        "  --folder MAP   gebruikt MAP als programmamap (instellingenbestand, W2W-mappen), ook met venster\n"
        "  --status       toont de status van de koppeling op de programmamap (status.json) en stopt;\n"
        "                 eindcode 0: in orde, 1: wacht of staat stil, 6: er draait geen koppeling\n"
        "  --help         toont deze tekst\n"
        "  --version      toont de versie\n");
}

}  // namespace vk
