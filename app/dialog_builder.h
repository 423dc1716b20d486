#pragma once

#include <QWidget>
#include <unordered_map>
#include <vector>

#include "app/dialog_template.h"

class QDialog;

namespace sylke {

// The widgets of a dialog built from its template.
struct BuiltDialog {
    std::unordered_map<int, QWidget*> byId;  // every control with an id
    std::vector<QWidget*> all;               // template order
};

// Sets caption, font and fixed size of `dialog` and creates its controls, which keep their
// numeric id as object name and as the property "controlId".
BuiltDialog BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate);

}  // namespace sylke
