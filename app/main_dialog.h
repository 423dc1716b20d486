#pragma once

#include <QFont>
#include <QSize>
#include <unordered_map>

class QDialog;
class QLabel;
class QWidget;

namespace sylke {

// The main window's controls by id; each keeps its id as object name and as the property
// "controlId".
struct MainDialogControls {
    std::unordered_map<int, QWidget*> byId;
    QSize openingSize;  // room for rows given, within the screen
};

// Makes the main window's controls in layouts that follow the window's size: the listings
// take the room, the rest keeps its natural size. Sets the tab order to the reading order
// (each band from left to right, top to bottom) and gives every control an accessible name, a
// field its label's.
MainDialogControls BuildMainDialog(QDialog& dialog);

// The room that `quarterLetters` quarters of an average letter (A-Z, a-z) and `eighthLines`
// eighths of a line of `font` take, in pixels.
QSize DialogTextSize(const QFont& font, int quarterLetters, int eighthLines);

// The system sans-serif at 8 points, the font of Sylke's windows.
QFont DialogFont();

// A label for a window: plain text, never a link or markup from a name.
QLabel* MakeLabel(QWidget* parent, const QString& text);

}  // namespace sylke
