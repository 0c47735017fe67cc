/*
 * Builds the tray hint: the caption plus an optional state line, cut to kTrayHintLength.
 */
#include "shell/Liveness.h"

namespace vk {

QString trayHintText(const QString& caption, const QString& stateLine) {
    QString hint = stateLine.isEmpty() ? caption : caption + u'\n' + stateLine;
    hint.truncate(kTrayHintLength);
    return hint;
}

}  // namespace vk
