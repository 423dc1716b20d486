#pragma once

#include <QIcon>
#include <QPixmap>

namespace sylke {

// Sylke's 32 x 32 icon: a folder and its mirror image, with a check mark.
QPixmap SylkeIconPixmap();
QIcon SylkeIcon();

}  // namespace sylke
