#pragma once

#include <QPixmap>

namespace mapvale {

inline constexpr int kAntennaPictureSize = 96;

// The picture of the antenna fault window: a GPS antenna puck whose cable
// hangs loose from its plug, with a red fault mark. Drawn, not loaded, so the
// program carries no image files. size is the side of the square picture.
QPixmap drawAntennaFaultPicture(int size);

} // namespace mapvale
