/*
 * Turns a dialog template into Qt widgets on a QDialog, one widget per template entry, placed at
 * its dialog-unit rectangle converted to pixels with units measured from the dialog font. Controls
 * with an id get it as object name and property, take keyboard focus, and are chained into the tab
 * order in template order. Controls without an id never take focus and stay out of the tab order.
 * Group boxes are then sent to the back so that the controls they frame stay visible and
 * clickable.
 */
#include "app/dialog_builder.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "app/qt_child.h"

namespace sylke {
namespace {

// Only edits read the style bits, and only for read-only and centred text; labels and icons are
// plain QLabels.
QWidget* CreateControl(QDialog& dialog, const ControlTemplate& control) {
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
        case ControlKind::Label: {
            auto* label = MakeChild<QLabel>(&dialog, text);
            // Plain text keeps a label from treating markup in its text as rich text.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case ControlKind::Icon:
            return MakeChild<QLabel>(&dialog);
        case ControlKind::Edit: {
            auto* edit = MakeChild<QLineEdit>(&dialog, text);
            edit->setReadOnly((control.style & kStyleReadOnly) != 0);
            if ((control.style & kStyleCentered) != 0) edit->setAlignment(Qt::AlignCenter);
            return edit;
        }
        case ControlKind::PushButton: {
            auto* button = MakeChild<QPushButton>(&dialog, text);
            // No button of these dialogs is pressed by Enter.
            button->setAutoDefault(false);
            button->setDefault(false);
            return button;
        }
        case ControlKind::GroupBox:
            return MakeChild<QGroupBox>(&dialog, text);
        case ControlKind::CheckBox:
            return MakeChild<QCheckBox>(&dialog, text);
        case ControlKind::SpinBox:
            return MakeChild<QSpinBox>(&dialog);
        case ControlKind::ListView: {
            auto* list = MakeChild<QTreeWidget>(&dialog);
            list->setRootIsDecorated(false);
            list->setSortingEnabled(false);
            list->setUniformRowHeights(true);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            return list;
        }
    }
    return nullptr;
}

}  // namespace

BuiltDialog BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate) {
    dialog.setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    dialog.setFont(DialogFont());
    const DialogUnits units = DialogUnits::FromFont(dialog.font());
    // With a base width of 6, the main window's 509 units become (509*6*2 + 4) / 8 = 764 pixels,
    // which is 763.5 rounded up.
    dialog.setFixedSize(units.X(dialogTemplate.cx), units.Y(dialogTemplate.cy));

    BuiltDialog built;
    QWidget* previousStop = nullptr;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = CreateControl(dialog, control);
        widget->setGeometry(units.ToPixels(control.x, control.y, control.cx, control.cy));
        built.all.push_back(widget);
        if (control.id == kNoId) {
            widget->setFocusPolicy(Qt::NoFocus);
            continue;
        }
        // Naming each widget with its numeric id lets code and tests find it with findChild.
        widget->setObjectName(QString::number(control.id));
        widget->setProperty("controlId", control.id);
        widget->setFocusPolicy(Qt::StrongFocus);
        built.byId.emplace(control.id, widget);
        // Each control with an id follows the previous one, so Tab walks them in template order.
        if (previousStop != nullptr) QWidget::setTabOrder(previousStop, widget);
        previousStop = widget;
    }
    // Group boxes come late in the template but only frame the controls inside them.
    for (QWidget* widget : built.all)
        if (qobject_cast<QGroupBox*>(widget) != nullptr) widget->lower();
    return built;
}

}  // namespace sylke
