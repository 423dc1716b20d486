/*
 * Builds the about box directly from Qt widgets: an icon, the version and tagline labels stacked
 * beside it, and an OK button at the top right, all in one horizontal row. The row's fixed-size
 * constraint sets the dialog's size from its contents, and OK closes it by accepting.
 */
#include "app/about_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/main_dialog.h"
#include "app/qt_child.h"
#include "app/sylke_icon.h"

namespace sylke {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent),
      icon_(MakeChild<QLabel>(this)),
      version_(MakeLabel(this, QStringLiteral("Sylke version\u00a02.2"))),
      tagline_(MakeLabel(this, QStringLiteral("Source et miroir, pas à pas"))),
      ok_(MakeChild<QPushButton>(this, QStringLiteral("OK"))) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("À propos de Sylke"));
    setFont(DialogFont());
    icon_->setPixmap(SylkeIconPixmap());
    icon_->setFixedSize(32, 32);
    // Qt makes push buttons in a QDialog auto-default, so without clearing both flags Enter would
    // press OK.
    ok_->setAutoDefault(false);
    ok_->setDefault(false);
    // The icon, the two lines beside it, the button at the top right.
    auto* row = MakeChild<QHBoxLayout>(this);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto lines = std::make_unique<QVBoxLayout>();
    lines->addWidget(version_);
    lines->addWidget(tagline_);
    lines->addStretch(1);
    row->addLayout(lines.release(), 1);  // the row owns it
    row->addSpacing(24);
    row->addWidget(ok_, 0, Qt::AlignTop);
    // The dialog's size follows the layout's size hint and cannot be resized by the user.
    row->setSizeConstraint(QLayout::SetFixedSize);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace sylke
