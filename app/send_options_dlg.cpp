/*
 * Edits the mail delivery options in a form dialog. The constructor fills each field from a
 * MailOptions, and Options reads them back. accept refuses to close while a user is given with no
 * encryption, and shows the reason in red below the form. The security list gets its own
 * accessible interface. A factory makes it, installed once per process and used only for combo
 * boxes that carry the marking property. A screen reader then names the list by its label and
 * reads its selection as its value.
 */
#include "app/send_options_dlg.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <memory>
#include <utility>

namespace sylke {

namespace {

// The entries of the security list, in the order of SmtpSecurity, named as in sylke.ini.
constexpr const char* kSecurityNames[] = {"aucune", "starttls", "tls"};

// Passing the length converts the whole string, even if it holds null characters.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// Qt names a combo box by its value on Linux and leaves the label to a relation, which not
// every screen reader follows: this one is named by its label and gives its value as such,
// with its list as its child and "press" to open it, as Qt's own does.
class LabelledComboAccessible final : public QAccessibleWidget {
  public:
    explicit LabelledComboAccessible(QWidget* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("currentIndexChanged(int)"));
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->accessibleName();
        if (t == QAccessible::Value) return Box().currentText();
        return QAccessibleWidget::text(t);
    }
    // The single child is the popup's list view at index 0; any other index gives null.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(Box().view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Answers -1 for anything but that view, in step with child.
        return child != nullptr && child->object() == Box().view() ? 0 : -1;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    // Press opens the list as a click would; any other action goes to QAccessibleWidget.
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            Box().showPopup();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

  private:
    // The static_cast holds because the factory makes this interface only for objects whose class
    // key is QComboBox.
    QComboBox& Box() const { return *static_cast<QComboBox*>(widget()); }
};

// NameByLabel sets this marker; a combo box without it keeps Qt's own interface, because the
// factory returns null for it.
constexpr const char* kLabelledProperty = "sylkeLabelledCombo";

QAccessibleInterface* LabelledComboFactory(const QString& key, QObject* object) {
    // Returning null leaves the object to the other factories or to Qt's own interface.
    if (key != QLatin1String("QComboBox") || !object->property(kLabelledProperty).toBool())
        return nullptr;
    // The accessibility cache owns what a factory makes.
    return std::make_unique<LabelledComboAccessible>(static_cast<QWidget*>(object)).release();
}

void NameByLabel(QComboBox& box) {
    // The static's initializer runs once per process, so the factory is installed once however
    // many dialogs are made.
    static const bool installed = [] {
        QAccessible::installFactory(&LabelledComboFactory);
        return true;
    }();
    (void)installed;
    box.setProperty(kLabelledProperty, true);
}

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
    NameByLabel(*security_);
    for (const char* name : kSecurityNames) security_->addItem(QString::fromLatin1(name));
    // The list follows the order of SmtpSecurity, so the enum's value is the index: tls is index
    // 2.
    security_->setCurrentIndex(static_cast<int>(options.security));
    port_->setRange(0, 65535);
    port_->setSpecialValueText(QStringLiteral("par défaut"));
    // A port out of range becomes 0, which the box shows as "par défaut": -1 and 70000 both give
    // 0.
    port_->setValue(options.port >= 0 && options.port <= 65535 ? options.port : 0);
    user_->setText(FromUtf8(options.user));
    password_->setEchoMode(QLineEdit::Password);
    password_->setText(FromUtf8(options.password));
    caFile_->setText(FromUtf8(options.caFile));
    caFile_->setPlaceholderText(QStringLiteral("autorités du système"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accepted goes to the overriding accept, which checks the options first; rejected closes at
    // once.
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
        // The accessible name is the label without its ampersand and without its last two
        // characters, the space and the colon: "&Port :" becomes "Port".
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
    // The check reads the same Options() the caller will get, so what is checked is what is
    // returned.
    if (!options.user.empty() && options.security == SmtpSecurity::None) {
        problem_->setText(QStringLiteral(
            "Une connexion avec utilisateur demande starttls ou tls : sans chiffrement, le mot de "
            "passe passerait en clair."));
        problem_->show();
        // Focus goes to the list that has to change.
        security_->setFocus();
        return;
    }
    problem_->hide();
    QDialog::accept();
}

MailOptions CSendOptionsDlg::Options() const {
    MailOptions options;
    // The index turns back into SmtpSecurity by the list order. A port of 0 stands for the
    // default, as the spin box's special text shows.
    options.security = static_cast<SmtpSecurity>(security_->currentIndex());
    options.port = port_->value();
    options.user = ToUtf8(user_->text());
    options.password = ToUtf8(password_->text());
    options.caFile = ToUtf8(caFile_->text());
    return options;
}

}  // namespace sylke
