#include "monitor/Liveness.h"

namespace vk {

QString trayHintText(const QString& caption, const QString& stateLine) {
    return cutAtWord(stateLine.isEmpty() ? caption : caption + u'\n' + stateLine, kTrayHintLength);
}

QString cutAtWord(const QString& text, qsizetype limit) {
    if (text.size() <= limit) {
        return text;
    }
    if (limit <= 1) {
        return text.left(limit);
    }
    const qsizetype room = limit - 1;  // for the "…"
    qsizetype cut = room;
    // at a space (or line break) where a word ends, the separators before it dropped with it
    qsizetype space = room;
    while (space > 0 && !text[space].isSpace()) {
        --space;
    }
    if (space > 0) {
        cut = space;
        while (cut > 0 && (text[cut - 1].isSpace() || text[cut - 1] == u'\u00b7' || text[cut - 1] == u':' ||
                           text[cut - 1] == u';' || text[cut - 1] == u',')) {
            --cut;
        }
        if (cut == 0) {
            cut = room;
        }
    }
    return text.left(cut) + u'\u2026';
}

}  // namespace vk
