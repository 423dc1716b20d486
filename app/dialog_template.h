#pragma once

#include <QRect>
#include <span>

class QFont;

namespace sylke {

enum class ControlKind { Label, Edit, PushButton, GroupBox, ListView, CheckBox, Icon, SpinBox };

enum ControlStyle : unsigned {
    kStyleNone = 0,
    kStyleReadOnly = 1u << 0,
    kStyleCentered = 1u << 1,
    kStyleSunken = 1u << 2,
    kStyleBorder = 1u << 3,
};

inline constexpr int kNoId = -1;

// One control of a dialog template; the rectangle is in dialog units.
struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;  // UTF-8
    int x, y, cx, cy;
    unsigned style = kStyleNone;
};

struct DialogTemplate {
    const char* caption;
    int cx, cy;                                 // client size in dialog units
    std::span<const ControlTemplate> controls;  // template order, which is the tab order
};

// The main window (template 102) and the about box (template 100).
const DialogTemplate& MainDialogTemplate();
const DialogTemplate& AboutDialogTemplate();

// Dialog units in pixels, derived from the dialog font as the classic dialog engine does.
class DialogUnits {
  public:
    DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}
    static DialogUnits FromFont(const QFont& font);

    int X(int units) const { return MulDiv(units, baseX_, 4); }
    int Y(int units) const { return MulDiv(units, baseY_, 8); }
    QRect ToPixels(int x, int y, int cx, int cy) const { return {X(x), Y(y), X(cx), Y(cy)}; }

  private:
    // Rounded to nearest, as MulDiv does for non-negative values.
    static int MulDiv(int value, int num, int den) { return (value * num * 2 + den) / (den * 2); }
    int baseX_;
    int baseY_;
};

// The system sans-serif at 8 points, which stands in for "MS Shell Dlg".
QFont DialogFont();

}  // namespace sylke
