#pragma once

#include <QIcon>
#include <QPixmap>

namespace sylke {

// Sylke's icon: a folder and its mirror image, with a check mark. Drawn for 32 x 32 and
// scaled to `size` (the installed icons are drawn by it too).
QPixmap SylkeIconPixmap(int size = 32);
QIcon SylkeIcon();

}  // namespace sylke
