/*
 * Declares the about box, whose accessors return its four child widgets so that callers can
 * inspect or press them after construction.
 */
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace sylke {

// The about box.
class CAboutDlg final : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QLabel* Icon() const { return icon_; }
    QLabel* Version() const { return version_; }
    QLabel* Tagline() const { return tagline_; }
    QPushButton* Ok() const { return ok_; }

  private:
    QLabel* icon_;
    QLabel* version_;
    QLabel* tagline_;
    QPushButton* ok_;
};

}  // namespace sylke
