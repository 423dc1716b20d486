// The send options dialog, alone and opened from the main window's context menu.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/control_ids.h"
#include "app/send_options_dlg.h"
#include "app/sylke_dlg.h"

using namespace sylke;

// Registering MailOptions as a metatype is what lets it be a QTest data column and be read back
// with QFETCH in the rows below.
Q_DECLARE_METATYPE(sylke::MailOptions)

namespace {

// Assumes the dialog holds a QDialogButtonBox: findChild returns the first one found, and the
// standard button asked for is taken from it.
QPushButton* Button(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    return dialog.findChild<QDialogButtonBox*>()->button(which);
}

// Runs `act` on the options dialog once the menu entry has opened it.
bool WithOpenedOptions(QAction* entry, const std::function<void(CSendOptionsDlg&)>& act) {
    bool seen = false;
    // The lookup is queued before the trigger because trigger() only returns once the dialog has
    // ended, so the timer fires inside the dialog's own event loop; act must press OK or Cancel,
    // or the trigger never comes back.
    QTimer::singleShot(0, [&] {
        if (auto* open = qobject_cast<CSendOptionsDlg*>(QApplication::activeModalWidget())) {
            seen = true;
            act(*open);
        }
    });
    entry->trigger();
    // False when nothing of type CSendOptionsDlg was the active modal widget as the queued call
    // ran, so act never ran.
    return seen;
}

}  // namespace

// QTest runs each private slot as a test function; a slot ending in _data supplies the rows for
// the slot of the same name.
class SendOptionsTest : public QObject {
    Q_OBJECT

  private slots:
    void showsAndReturnsTheOptions_data();
    void showsAndReturnsTheOptions();
    void typedOptionsComeBack();
    void menuEntryChangesWhatTheReportUses();
    void buttonOpensTheSameDialog();
    void loginWithoutTlsRefusedAtOk_data();
    void loginWithoutTlsRefusedAtOk();
};

// Columns are the options given, the text the security list should show and the text the port
// field should show; port 0 shows "par défaut", 587 shows "587".
void SendOptionsTest::showsAndReturnsTheOptions_data() {
    QTest::addColumn<MailOptions>("options");
    QTest::addColumn<QString>("security");
    QTest::addColumn<QString>("port");
    QTest::newRow("defaults") << MailOptions{} << "aucune"
                              << "par défaut";
    // Accented user and password check that the round trip from std::string to the fields and back
    // keeps the UTF-8 text.
    QTest::newRow("provider") << MailOptions{SmtpSecurity::StartTls, 587, "élodie@example.org",
                                             "mot de passe é", "/etc/ssl/entreprise.pem"}
                              << "starttls"
                              << "587";
    QTest::newRow("implicit TLS") << MailOptions{SmtpSecurity::Tls, 0, "u", "p", ""} << "tls"
                                  << "par défaut";
}

void SendOptionsTest::showsAndReturnsTheOptions() {
    QFETCH(MailOptions, options);
    QFETCH(QString, security);
    QFETCH(QString, port);
    // The dialog is never shown: the constructor alone must fill every field.
    CSendOptionsDlg dialog(options);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Options d'envoi"));
    QCOMPARE(dialog.SecurityField()->currentText(), security);
    // The three entries, indexes 0, 1 and 2, stand for None, StartTls and Tls, as the other tests
    // pick them by index.
    QCOMPARE(dialog.SecurityField()->count(), 3);
    QCOMPARE(dialog.PortField()->text(), port);
    QCOMPARE(dialog.UserField()->text().toStdString(), options.user);
    QCOMPARE(dialog.PasswordField()->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.PasswordField()->text().toStdString(), options.password);
    QCOMPARE(dialog.CaFileField()->text().toStdString(), options.caFile);
    // Reading the untouched fields back gives the options given, so a port of 0 shown as "par
    // défaut" comes back as 0.
    QVERIFY(dialog.Options() == options);
    // A screen reader names each field by its label, the list not by the value it shows.
    const std::pair<QWidget*, const char*> names[] = {{dialog.SecurityField(), "Sécurité"},
                                                      {dialog.PortField(), "Port"},
                                                      {dialog.UserField(), "Utilisateur"},
                                                      {dialog.PasswordField(), "Mot de passe"},
                                                      {dialog.CaFileField(), "Autorités (PEM)"}};
    for (const auto& [field, name] : names)
        QCOMPARE(field->accessibleName(), QString::fromUtf8(name));
}

void SendOptionsTest::typedOptionsComeBack() {
    CSendOptionsDlg dialog(MailOptions{});
    // Shown and exposed so that the key clicks reach a live widget.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.SecurityField()->setCurrentIndex(1);
    // Cleared first because key clicks add to what the field already holds, here "par défaut".
    dialog.PortField()->clear();
    QTest::keyClicks(dialog.PortField(), QStringLiteral("2525"));
    QTest::keyClicks(dialog.UserField(), QStringLiteral("sauvegarde@example.org"));
    QTest::keyClicks(dialog.PasswordField(), QStringLiteral("s3cr3t"));
    QTest::keyClicks(dialog.CaFileField(), QStringLiteral("/tmp/ca.pem"));
    // Accepted because a login over StartTls is allowed; with index 0 this OK would be refused.
    Button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const MailOptions expected{SmtpSecurity::StartTls, 2525, "sauvegarde@example.org", "s3cr3t",
                               "/tmp/ca.pem"};
    QVERIFY(dialog.Options() == expected);
    // What a screen shows of the password is its mask.
    QVERIFY(!dialog.PasswordField()->displayText().contains(QStringLiteral("s3cr3t")));
}

void SendOptionsTest::menuEntryChangesWhatTheReportUses() {
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    // The window runs in an empty temporary folder, and the old folder is restored only after the
    // inner block has destroyed the window.
    QDir::setCurrent(folder.path());
    {
        CSylkeDlg window;
        const MailOptions fromSettings{SmtpSecurity::Tls, 465, "u", "p", "/etc/ca.pem"};
        window.SetMailOptions(fromSettings);
        // The caller owns the returned menu; the options entry is its last action.
        const std::unique_ptr<QMenu> menu = window.CreateSystemMenu();
        QAction* entry = menu->actions().last();
        QCOMPARE(entry->text(), QStringLiteral("Options d'envoi..."));

        // Cancel changes nothing, whatever was typed.
        QVERIFY(WithOpenedOptions(entry, [&](CSendOptionsDlg& open) {
            QVERIFY(open.Options() == fromSettings);
            open.UserField()->setText(QStringLiteral("autre"));
            Button(open, QDialogButtonBox::Cancel)->click();
        }));
        // Cancel leaves the window's options as SetMailOptions set them, even though the user
        // field was edited.
        QVERIFY(window.SendOptions() == fromSettings);

        // OK keeps what the fields hold, for the reports to come.
        QVERIFY(WithOpenedOptions(entry, [&](CSendOptionsDlg& open) {
            // Security none, port 25 and no login make a relay, which OK accepts; the CA file,
            // left alone, keeps its value.
            open.SecurityField()->setCurrentIndex(0);
            open.PortField()->setValue(25);
            open.UserField()->clear();
            open.PasswordField()->clear();
            Button(open, QDialogButtonBox::Ok)->click();
        }));
        const MailOptions relay{SmtpSecurity::None, 25, "", "", "/etc/ca.pem"};
        QVERIFY(window.SendOptions() == relay);
    }
    QDir::setCurrent(previous);
}

// The window's own button, for those who never right-click the background.
void SendOptionsTest::buttonOpensTheSameDialog() {
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    {
        CSylkeDlg window;
        // Opening goes through the same modal pattern as the menu entry: queue the lookup, then
        // click, which returns once the dialog ends.
        auto* button = qobject_cast<QPushButton*>(window.Control(IDC_SEND_OPTIONS));
        QVERIFY(button != nullptr);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            if (auto* open = qobject_cast<CSendOptionsDlg*>(QApplication::activeModalWidget())) {
                seen = true;
                // Index 2 is Tls, which the window holds once OK is pressed.
                open->SecurityField()->setCurrentIndex(2);
                Button(*open, QDialogButtonBox::Ok)->click();
            }
        });
        button->click();
        QVERIFY(seen);
        QCOMPARE(window.SendOptions().security, SmtpSecurity::Tls);
    }
    QDir::setCurrent(previous);
}

// Columns are the security index, the user typed and whether OK ends the dialog; only a user
// together with index 0 is refused.
void SendOptionsTest::loginWithoutTlsRefusedAtOk_data() {
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("login, aucune: refused") << 0 << "sauvegarde" << false;
    QTest::newRow("login, starttls") << 1 << "sauvegarde" << true;
    QTest::newRow("login, tls") << 2 << "sauvegarde" << true;
    QTest::newRow("no login, aucune: a relay") << 0 << "" << true;
}

// A password must never cross the network in clear: OK refuses, says why, and keeps the fields.
void SendOptionsTest::loginWithoutTlsRefusedAtOk() {
    QFETCH(int, security);
    QFETCH(QString, user);
    QFETCH(bool, accepted);
    CSendOptionsDlg dialog(MailOptions{});
    // open() shows the dialog without blocking, so the test can go on and see whether OK closed
    // it.
    dialog.open();
    dialog.SecurityField()->setCurrentIndex(security);
    dialog.UserField()->setText(user);
    dialog.PasswordField()->setText(QStringLiteral("s3cr3t"));
    QSignalSpy finished(&dialog, &QDialog::finished);
    Button(dialog, QDialogButtonBox::Ok)->click();
    // A refused OK emits no finished, leaves the dialog visible and shows the problem label; an
    // accepted one emits finished once and hides the dialog.
    QCOMPARE(finished.size(), accepted ? 1 : 0);
    QCOMPARE(dialog.isVisible(), !accepted);
    // isVisibleTo checks the label's own state against the dialog, whether or not the dialog is
    // still on screen.
    QCOMPARE(dialog.ProblemLabel()->isVisibleTo(&dialog), !accepted);
    if (!accepted) {
        QVERIFY(dialog.ProblemLabel()->text().contains(QStringLiteral("starttls ou tls")));
        // Corrected, the same OK goes through.
        dialog.SecurityField()->setCurrentIndex(1);
        Button(dialog, QDialogButtonBox::Ok)->click();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Once the input is corrected, the problem label is hidden again.
        QVERIFY(!dialog.ProblemLabel()->isVisibleTo(&dialog));
    }
}

// Creates the QApplication and runs every slot; the moc file is included because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(SendOptionsTest)
#include "send_options_dlg_qtest.moc"
