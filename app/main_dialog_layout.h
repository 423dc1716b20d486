#pragma once

#include "app/dialog_builder.h"

class QDialog;

namespace sylke {

// Puts the main window's controls into layouts that follow the window's size: the listings
// take the room, the rest keeps its natural size. Sets the tab order to the reading order
// (each band from left to right, top to bottom) and gives every control an accessible name,
// a field its label's. Returns the window's opening size, which fits its screen.
QSize LayOutMainDialog(QDialog& dialog, const BuiltDialog& built);

}  // namespace sylke
