#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QWidget>

// The message boxes shown on the screen now, whichever window or worker raised them.
inline QList<QMessageBox*> VisibleBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible())
            boxes << box;
    return boxes;
}
