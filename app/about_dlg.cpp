#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/sylke_icon.h"

namespace sylke {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    built_ = BuildDialog(*this, AboutDialogTemplate());
    // An icon control takes the size of its icon.
    auto* icon = qobject_cast<QLabel*>(built_.all.front());
    icon->setPixmap(SylkeIconPixmap());
    icon->resize(32, 32);
    connect(qobject_cast<QPushButton*>(built_.byId.at(1)), &QPushButton::clicked, this,
            &QDialog::accept);
}

}  // namespace sylke
