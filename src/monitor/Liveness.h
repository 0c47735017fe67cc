#pragma once

#include <QString>

namespace vk {

// The tray icon's hint: the caption, then the link's state in one line, within the 127 characters
// that the notification area shows.
QString trayHintText(const QString& caption, const QString& stateLine);

inline constexpr qsizetype kTrayHintLength = 127;

// The text within `limit` characters: whole when it fits, else cut after its last whole word that
// leaves room for "…" (a word longer than the room is cut where it must be).
QString cutAtWord(const QString& text, qsizetype limit);

}  // namespace vk
