#pragma once

#include "w2w/LinkState.h"

#include <QColor>
#include <QPixmap>

namespace vk {

// The link's condition at a glance, beside the window's bottom line: a green disc for "in orde",
// an amber one for "wacht", a red one with an exclamation mark for "weigert", a red square (a
// stop) for "staat stil"; shape and colour both differ, so that neither alone has to tell.
QPixmap stateMark(w2w::Condition condition, int size = 16);
// The bottom line's text colour for the condition: the usual text colour in order, a dark shade
// of the mark's colour otherwise (readable on the panel's face).
QColor stateTextColour(w2w::Condition condition, const QColor& usual);

}  // namespace vk
