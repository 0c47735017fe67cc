#pragma once

#include <QString>

namespace vk {

// The tray icon's hint: the caption, then the link's state in one line, within the 127 characters
// that the notification area shows.
QString trayHintText(const QString& caption, const QString& stateLine);

inline constexpr qsizetype kTrayHintLength = 127;

}  // namespace vk
