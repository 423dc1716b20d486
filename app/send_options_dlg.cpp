#include "app/send_options_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <utility>

namespace sylke {

namespace {

// The entries of the security list, in the order of SmtpSecurity, named as in sylke.ini.
constexpr const char* kSecurityNames[] = {"aucune", "starttls", "tls"};

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

CSendOptionsDlg::CSendOptionsDlg(const MailOptions& options, QWidget* parent)
    : QDialog(parent),
      security_(new QComboBox(this)),
      port_(new QSpinBox(this)),
      user_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      caFile_(new QLineEdit(this)),
      problem_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Options d'envoi"));
    for (const char* name : kSecurityNames) security_->addItem(QString::fromLatin1(name));
    security_->setCurrentIndex(static_cast<int>(options.security));
    port_->setRange(0, 65535);
    port_->setSpecialValueText(QStringLiteral("par défaut"));
    port_->setValue(options.port >= 0 && options.port <= 65535 ? options.port : 0);
    user_->setText(FromUtf8(options.user));
    password_->setEchoMode(QLineEdit::Password);
    password_->setText(FromUtf8(options.password));
    caFile_->setText(FromUtf8(options.caFile));
    caFile_->setPlaceholderText(QStringLiteral("autorités du système"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSendOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    // A screen reader names a list by its label, not by the value it shows.
    const std::pair<const char*, QWidget*> rows[] = {{"&Sécurité :", security_},
                                                     {"&Port :", port_},
                                                     {"&Utilisateur :", user_},
                                                     {"&Mot de passe :", password_},
                                                     {"&Autorités (PEM) :", caFile_}};
    for (const auto& [label, field] : rows) {
        form->addRow(QString::fromUtf8(label), field);
        field->setAccessibleName(QString::fromUtf8(label).remove(QLatin1Char('&')).chopped(2));
    }
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #a00000;"));
    problem_->hide();
    form->addRow(problem_);
    form->addRow(buttons);
}

void CSendOptionsDlg::accept() {
    const MailOptions options = Options();
    if (!options.user.empty() && options.security == SmtpSecurity::None) {
        problem_->setText(QStringLiteral(
            "Une connexion avec utilisateur demande starttls ou tls : sans chiffrement, le mot de "
            "passe passerait en clair."));
        problem_->show();
        security_->setFocus();
        return;
    }
    problem_->hide();
    QDialog::accept();
}

MailOptions CSendOptionsDlg::Options() const {
    MailOptions options;
    options.security = static_cast<SmtpSecurity>(security_->currentIndex());
    options.port = port_->value();
    options.user = ToUtf8(user_->text());
    options.password = ToUtf8(password_->text());
    options.caFile = ToUtf8(caFile_->text());
    return options;
}

}  // namespace sylke
