/*
 * Builds the W2W exchange tree under the program folder and points empty inbound and outbound
 * settings at it; mkdir failures are ignored.
 */
#include "process/ExchangeFolders.h"

#include <QDir>
#include <QFileInfo>

namespace vk {

void prepareExchangeFolders(const QString& programFolder, Settings& settings) {
    const QString sep = QDir::separator();
    const QString w2w = programFolder + QStringLiteral("W2W");
    const QString inbound = w2w + sep + QStringLiteral("S2C");
    const QString outbound = w2w + sep + QStringLiteral("C2S");
    // Parents come before their children because mkdir makes one level only; if a parent fails,
    // its children fail too.
    for (const QString& folder : {w2w, inbound, inbound + sep + QStringLiteral("Backups"), outbound,
                                  outbound + sep + QStringLiteral("Backups")}) {
        if (!QFileInfo(folder).isDir()) {
            QDir().mkdir(folder);
        }
    }
    const auto fill = [&](Setting id, const QString& folder) {
        // A setting that already holds a path is kept; one whose folder could not be made stays
        // empty.
        if (settings.text(id).isEmpty() && QFileInfo(folder).isDir()) {
            settings.setText(id, folder);
        }
    };
    fill(Setting::w2wInkomende, inbound);
    fill(Setting::w2wUitgaande, outbound);
}

}  // namespace vk
