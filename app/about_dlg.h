#pragma once

#include <QDialog>

#include "app/dialog_builder.h"

namespace sylke {

// The about box.
class CAboutDlg final : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    const BuiltDialog& Controls() const { return built_; }

  private:
    BuiltDialog built_;
};

}  // namespace sylke
