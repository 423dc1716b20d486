#pragma once

#include <QDialog>

#include "core/report/mail_options.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace sylke {

// "Options d'envoi": how the report mail reaches its server, for the window's session. The
// password field is masked; OK is the only way the options change.
class CSendOptionsDlg final : public QDialog {
    Q_OBJECT

  public:
    explicit CSendOptionsDlg(const MailOptions& options, QWidget* parent = nullptr);

    // The options as the fields hold them.
    MailOptions Options() const;

    QComboBox* SecurityField() const { return security_; }
    QSpinBox* PortField() const { return port_; }
    QLineEdit* UserField() const { return user_; }
    QLineEdit* PasswordField() const { return password_; }
    QLineEdit* CaFileField() const { return caFile_; }
    // Why OK was refused; hidden while there is nothing to say.
    QLabel* ProblemLabel() const { return problem_; }

    // Refuses a login that would cross the network in clear, and says why beside the fields.
    void accept() override;

  private:
    QComboBox* security_;
    QSpinBox* port_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* caFile_;
    QLabel* problem_;
};

}  // namespace sylke
