#pragma once

#include <QIcon>
#include <QImage>

namespace vk {

// The program's icon, for the title bar and the notification area: drawn, so that no image file
// has to travel with the program.
QIcon applicationIcon();

// The program's icon with a warning mark: the tray shows it while the link needs a person.
QIcon applicationWarningIcon();

enum class IconMark { None, Warning };

// The icon drawn at one size (size by size pixels, transparent around the square), with a warning
// mark in its lower right corner when asked. The build makes the installation's image files from
// it, so that the menu shows the same picture as the window.
QImage applicationIconImage(int size, IconMark mark = IconMark::None);

}  // namespace vk
