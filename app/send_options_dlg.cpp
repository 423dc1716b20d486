#include "app/send_options_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>

namespace sylke {

namespace {

// The entries of the security list, in the order of SmtpSecurity, named as in sylke.ini.
constexpr const char* kSecurityNames[] = {"aucune", "starttls", "tls"};

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

CSendOptionsDlg::CSendOptionsDlg(const MailOptions& options, unsigned contentSlices,
                                 QWidget* parent)
    : QDialog(parent),
      security_(new QComboBox(this)),
      port_(new QSpinBox(this)),
      user_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      caFile_(new QLineEdit(this)),
      content_(new QSpinBox(this)),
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
    content_->setRange(0, static_cast<int>(kMaxContentSlices));
    content_->setSpecialValueText(QStringLiteral("aucune"));
    content_->setPrefix(QStringLiteral("1 tranche sur "));
    content_->setValue(static_cast<int>(std::min(contentSlices, kMaxContentSlices)));
    content_->setToolTip(QStringLiteral(
        "Compare octet par octet le contenu d'une tranche des fichiers à chaque analyse : "
        "1 relit tout (coûteux), 30 relit l'ensemble en 30 analyses."));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSendOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Sécurité :"), security_);
    form->addRow(QStringLiteral("Port :"), port_);
    form->addRow(QStringLiteral("Utilisateur :"), user_);
    form->addRow(QStringLiteral("Mot de passe :"), password_);
    form->addRow(QStringLiteral("Autorités (PEM) :"), caFile_);
    form->addRow(QStringLiteral("Vérification du contenu :"), content_);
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

unsigned CSendOptionsDlg::ContentSlices() const { return static_cast<unsigned>(content_->value()); }

}  // namespace sylke
