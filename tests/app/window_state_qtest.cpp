// The window's state rules as a person meets them: a second scan refused before anything is
// touched, rows that arrive in batches yet whole and in order, their tooltips, and a
// configuration saved from the window that the reader gives back unchanged.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <thread>

#include "app/control_ids.h"
#include "app/sylke_dlg.h"
#include "message_log.h"

using namespace sylke;

namespace {

// Returns null when the control with that id is not a QTreeWidget; every caller here dereferences
// the result at once, so it is only given the two listing ids.
QTreeWidget* List(CSylkeDlg& dialog, int id) {
    return qobject_cast<QTreeWidget*>(dialog.Control(id));
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// the same.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a settings file can give back to the window.
struct WindowSettings {
    // Byte arrays rather than QString, so a value that is not UTF-8 (the "caf\xe9" row) goes round
    // the save and the read byte for byte.
    QByteArray source, mirror, email, server, from, fileName;
    bool file = false, mail = false;
    // Rows that give only eight values leave this at MailOptions{}, so they also check that the
    // mail options come back at their defaults.
    MailOptions sending{};  // what "Options d'envoi..." holds
    // The defaulted == compares every member in declaration order, which QCOMPARE needs; it
    // requires MailOptions to be comparable with == as well.
    bool operator==(const WindowSettings&) const = default;
};

// Fields not passed keep MailOptions' defaults; the strings are taken by value and moved in.
MailOptions Sending(SmtpSecurity security, int port, std::string user, std::string password,
                    std::string caFile) {
    MailOptions options;
    options.security = security;
    options.port = port;
    options.user = std::move(user);
    options.password = std::move(password);
    options.caFile = std::move(caFile);
    return options;
}

// The braces fill WindowSettings in member order, so this list must follow the struct's
// declaration; any control that drops or alters a value shows up as a mismatch.
WindowSettings Shown(CSylkeDlg& dialog) {
    const auto text = [&](int id) { return QByteArray::fromStdString(dialog.ControlText(id)); };
    return {text(IDC_SOURCE),
            text(IDC_MIRROR),
            text(IDC_EMAIL),
            text(IDC_SMTP_SERVER),
            text(IDC_FROM),
            text(IDC_FILE_NAME),
            dialog.IsChecked(IDC_CHECK_FILE),
            dialog.IsChecked(IDC_CHECK_EMAIL),
            dialog.SendOptions()};
}

// The reverse of Shown: the check boxes are set through setChecked on the widgets, so these two
// ids must name QCheckBoxes.
void Fill(CSylkeDlg& dialog, const WindowSettings& s) {
    dialog.SetControlText(IDC_SOURCE, s.source.toStdString());
    dialog.SetControlText(IDC_MIRROR, s.mirror.toStdString());
    dialog.SetControlText(IDC_EMAIL, s.email.toStdString());
    dialog.SetControlText(IDC_SMTP_SERVER, s.server.toStdString());
    dialog.SetControlText(IDC_FROM, s.from.toStdString());
    dialog.SetControlText(IDC_FILE_NAME, s.fileName.toStdString());
    qobject_cast<QCheckBox*>(dialog.Control(IDC_CHECK_FILE))->setChecked(s.file);
    qobject_cast<QCheckBox*>(dialog.Control(IDC_CHECK_EMAIL))->setChecked(s.mail);
    dialog.SetMailOptions(s.sending);
}

}  // namespace

// Lets QTest::addColumn and QFETCH carry the struct through QVariant; the macro must sit in the
// global namespace, outside the anonymous one.
Q_DECLARE_METATYPE(WindowSettings)

class WindowStateTest : public QObject {
    Q_OBJECT

  private slots:
    // QtTest runs init before and cleanup after every test function, data rows included.
    void init();
    void cleanup();
    void secondScanRefusedBeforeAnythingIsCleared();
    void rowsFromAWorkerArriveWholeAndInOrder();
    void rowToolTipsTellTheExactFigures();
    void reportFromTheWindow_data();
    void reportFromTheWindow();
    void savedConfigurationReadsBack_data();
    void savedConfigurationReadsBack();
    void saveEntryWritesTheChosenFile_data();
    void saveEntryWritesTheChosenFile();
    void scanShowsItsProgress();

  private:
    // Recreated for each test, so every window starts in an empty current folder and reads or
    // writes only that test's sylke.ini.
    std::unique_ptr<QTemporaryDir> dir_;
    QString previous_;
};

void WindowStateTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_->path());
}

// The previous folder is restored before the temporary one is deleted, so the process never keeps
// a removed directory as its current folder.
void WindowStateTest::cleanup() {
    QDir::setCurrent(previous_);
    dir_.reset();
}

// The mirror is missing, so the worker stops at its box with the source listed; "Scanner"
// pressed then must leave that listing whole.
void WindowStateTest::secondScanRefusedBeforeAnythingIsCleared() {
    // Three subfolders give the three source rows counted at the end.
    for (const char* folder : {"src/a", "src/b", "src/c"}) QDir().mkpath(dir_->filePath(folder));
    CSylkeDlg dialog;
    dialog.SetControlText(IDC_SOURCE, dir_->filePath("src").toStdString());
    // A mirror that does not exist makes the worker raise "Repertoire inexistant !" while the scan
    // is still running.
    dialog.SetControlText(IDC_MIRROR, dir_->filePath("absent").toStdString());
    std::vector<std::string> boxes;
    bool scannerAvailable = true;
    // The hook takes the place of the boxes; since it runs mid-scan, the OnScan inside it is a
    // second scan, which must be refused with "Un scan a la fois".
    dialog.SetMessageHook([&](const std::string& text, const std::string&, MessageIcon) {
        boxes.push_back(text);
        if (text == "Repertoire inexistant !") {
            // Visibly unavailable during the scan; asked all the same, it refuses.
            scannerAvailable = dialog.Control(IDC_SCAN)->isEnabled();
            dialog.OnScan();
        }
    });
    qobject_cast<QPushButton*>(dialog.Control(IDC_SCAN))->click();
    // QTRY_VERIFY keeps processing events until its timeout, which lets the worker's calls reach
    // the window.
    QTRY_VERIFY(!dialog.ScanRunning());

    // The refusal is raised from inside the first box's hook, so it is recorded second.
    QCOMPARE(boxes, (std::vector<std::string>{"Repertoire inexistant !", "Un scan a la fois"}));
    QVERIFY(!scannerAvailable);
    QVERIFY(dialog.Control(IDC_SCAN)->isEnabled());
    // Both the tree and the result still hold the three rows, so the refused scan cleared nothing.
    QCOMPARE(List(dialog, IDC_LIST_SOURCE)->topLevelItemCount(), 3);
    QCOMPARE(dialog.Result().source.size(), std::size_t{3});
}

// Rows come from another thread faster than they are painted; every one that belongs to a
// live scan lands in the window's result, in order.
void WindowStateTest::rowsFromAWorkerArriveWholeAndInOrder() {
    CSylkeDlg dialog;
    // live is never stopped; cancelled is stopped before the worker starts, so each "/late" row
    // arrives under a stopped token and must appear nowhere.
    std::stop_source live, cancelled;
    cancelled.request_stop();
    constexpr int kRows = 20000;
    Listing expectedSource, expectedMirror;
    for (int i = 0; i < kRows; ++i) {
        // Rows whose index is a multiple of 3 go to the mirror: of 20000, that is 6667 mirror rows
        // and 13333 source rows.
        const ListingRow row{"/r/" + std::to_string(i), std::to_string(i), i, 1};
        (i % 3 == 0 ? expectedMirror : expectedSource).push_back(row);
    }
    ScanResult seen;
    std::atomic<bool> done{false};
    // AppendRow is called from a thread other than the GUI thread, two calls per row, far faster
    // than the window paints.
    std::thread worker([&] {
        for (int i = 0; i < kRows; ++i) {
            const ListingRow row{"/r/" + std::to_string(i), std::to_string(i), i, 1};
            dialog.AppendRow(i % 3 == 0 ? ListingId::Mirror : ListingId::Source, row,
                             live.get_token());
            dialog.AppendRow(ListingId::Source, {"/late", "0", 0, 0}, cancelled.get_token());
        }
        done.store(true);
    });
    // Each qWaitFor processes events for up to 100 ms, so the GUI thread takes in rows while the
    // worker is still producing them; the loop body is empty on purpose.
    while (!QTest::qWaitFor([&] { return done.load(); }, 100)) {
    }
    worker.join();
    // Rows may still be queued after the worker ends; the total reaches exactly 20000 only if none
    // of the 20000 "/late" rows was kept.
    QTRY_COMPARE(dialog.Result().source.size() + dialog.Result().mirror.size(), std::size_t{kRows});
    // One copy of the result, so both comparisons see the same snapshot.
    seen = dialog.Result();
    QCOMPARE(seen.source, expectedSource);
    QCOMPARE(seen.mirror, expectedMirror);
    // The tree shows as many rows as the source result holds, so the window and the result agree.
    QCOMPARE(List(dialog, IDC_LIST_SOURCE)->topLevelItemCount(), int(expectedSource.size()));
}

void WindowStateTest::rowToolTipsTellTheExactFigures() {
    CSylkeDlg dialog;
    // The empty token has no stop state, so these rows are never dropped as cancelled; the row's
    // text column shows the given text while its tooltip shows the exact figures.
    dialog.AppendRow(ListingId::Source, {"/données/photos", "120 563", 123456789, 4321}, {});
    dialog.AppendRow(ListingId::Mirror, {"/m/vide", "0", 0, 1}, {});
    const QTreeWidgetItem* row = List(dialog, IDC_LIST_SOURCE)->topLevelItem(0);
    QCOMPARE(row->text(2), QStringLiteral("120 563"));
    // Figures are grouped by three with spaces, and the file count takes "fichier" in the singular
    // for 1, as the mirror row checks; both first columns carry the same tooltip.
    QCOMPARE(row->toolTip(0),
             QStringLiteral("/données/photos\n123 456 789 octets\n4 321 fichiers"));
    QCOMPARE(row->toolTip(1), row->toolTip(0));
    QCOMPARE(List(dialog, IDC_LIST_MIRROR)->topLevelItem(0)->toolTip(0),
             QStringLiteral("/m/vide\n0 octets\n1 fichier"));
}

// The server is always empty when filled below, so every row that asks for e-mail expects it
// refused.
void WindowStateTest::reportFromTheWindow_data() {
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<bool>("sameTrees");
    QTest::addColumn<QStringList>("boxes");  // the first line of each, in order
    QTest::addColumn<QString>("status");     // how the status line begins afterwards
    // The e-mail fields are greyed without "Email": a report for a file needs none of them.
    QTest::newRow("file only, no server: written, concordant")
        << true << false << true << QStringList{"Rapport créé"} << "concordant: ";
    QTest::newRow("file only, trees differ")
        << true << false << false << QStringList{"Rapport créé"} << "différent: ";
    // Each step stands alone: the mail that cannot go keeps no file from being written.
    QTest::newRow("file and e-mail without a server: the mail refused, the file written")
        << true << true << true << QStringList{"Un serveur smtp doit etre précisé", "Rapport créé"}
        << "concordant: ";
    QTest::newRow("e-mail only without a server: refused, nothing written")
        << false << true << false << QStringList{"Un serveur smtp doit etre précisé"}
        << "différent: ";
}

// "Générer rapport" after a scan, pressed as a person would; the verdict the report worker
// reached ends up in the status line.
void WindowStateTest::reportFromTheWindow() {
    QFETCH(bool, file);
    QFETCH(bool, mail);
    QFETCH(bool, sameTrees);
    QFETCH(QStringList, boxes);
    QFETCH(QString, status);
    for (const char* folder : {"src/a", "src/b", "dst/a", "dst/b"})
        QVERIFY(QDir().mkpath(dir_->filePath(folder)));
    // A 5000-byte file in one source folder only is what makes the trees differ and the status
    // begin "différent: ".
    if (!sameTrees) {
        QFile extra(dir_->filePath("src/b/extra.bin"));
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.write(QByteArray(5000, 'x'));
    }
    CSylkeDlg dialog;
    // Records each box the window raises, with its text and icon, in order, in place of showing
    // it.
    MessageLog log;
    log.Attach(dialog);
    // E-mail, server and sender are empty; the mail options stay at their defaults.
    Fill(dialog, {dir_->filePath("src").toUtf8(), dir_->filePath("dst").toUtf8(), "", "", "",
                  dir_->filePath("rapport").toUtf8(), file, mail});
    qobject_cast<QPushButton*>(dialog.Control(IDC_SCAN))->click();
    QTRY_VERIFY(!dialog.ScanRunning());
    qobject_cast<QPushButton*>(dialog.Control(IDC_REPORT))->click();

    // The boxes come from the report worker, so the test waits for their count before comparing
    // their texts.
    QTRY_COMPARE(log.boxes.size(), static_cast<std::size_t>(boxes.size()));
    QStringList shown;
    for (const auto& b : log.boxes)
        shown << QString::fromStdString(b.text).section(QLatin1Char('\n'), 0, 0);
    QCOMPARE(shown, boxes);
    // The report file, "rapport" given ".html", exists exactly when "Rapport créé" was shown.
    QCOMPARE(QFile::exists(dir_->filePath("rapport.html")), boxes.contains("Rapport créé"));
    const auto statusLine = [&] {
        return qobject_cast<QLineEdit*>(dialog.Control(IDC_STATUS))->text();
    };
    // The status line is set after the report worker ends, hence the wait; on failure the message
    // shows the line as it stands.
    QTRY_VERIFY2(statusLine().startsWith(status), qPrintable(statusLine()));
}

void WindowStateTest::savedConfigurationReadsBack_data() {
    QTest::addColumn<WindowSettings>("settings");
    QTest::addColumn<QByteArray>("existing");
    QTest::newRow("file only, new file")
        << WindowSettings{"/data", "/backup", "", "", "", "rapport", true, false} << QByteArray();
    QTest::newRow("both, every field") << WindowSettings{"/data",
                                                         "/backup",
                                                         "moi@exemple.fr",
                                                         "smtp.exemple.fr",
                                                         "Sylke",
                                                         "/var/rapports/nuit.html",
                                                         true,
                                                         true}
                                       << QByteArray("# ma configuration\nsource=/ancien\n");
    QTest::newRow("e-mail only, spaces and accents inside values")
        << WindowSettings{"/mes données/été",
                          "/sauvegarde 2",
                          "a@b.fr",
                          "smtp",
                          "Moi Même",
                          "r",
                          false,
                          true}
        << QByteArray("type_sortie=1\n");
    QTest::newRow("neither box, empty fields")
        << WindowSettings{"", "", "", "", "", "", false, false}
        << QByteArray("type_sortie=2\nsource=/x\n");
    QTest::newRow("bytes that are not UTF-8")
        << WindowSettings{"/tmp/caf\xe9", "/m", "", "", "", "", true, false} << QByteArray();
    QTest::newRow("values holding key names, '=', '#' and ';'")
        << WindowSettings{"/data/mirroir=1",
                          "/mnt/backup/source_copy",
                          "a@b.fr",
                          "smtp",
                          "from;#email",
                          "type_sortie",
                          true,
                          true}
        << QByteArray();
    QTest::newRow("mail options: TLS, port, user, password, authorities")
        << WindowSettings{"/data",
                          "/backup",
                          "a@b.fr",
                          "smtp.exemple.fr",
                          "",
                          "r",
                          false,
                          true,
                          Sending(SmtpSecurity::Tls, 2465, "moi", "p=ss;#é", "/etc/ca.pem")}
        << QByteArray("port_smtp=25\n# garde\n");
    QTest::newRow("mail options back to their defaults")
        << WindowSettings{"/data", "/backup", "a@b.fr", "smtp", "", "r", false, true}
        << QByteArray("securite_smtp=tls\nport_smtp=465\nutilisateur_smtp=moi\n");
    QTest::newRow("STARTTLS on its usual port")
        << WindowSettings{"/data", "/backup", "a@b.fr",
                          "smtp",  "",        "r",
                          false,   true,      Sending(SmtpSecurity::StartTls, 0, "", "", "")}
        << QByteArray();
}

// Saved from one window, read by the next one started in that folder.
void WindowStateTest::savedConfigurationReadsBack() {
    QFETCH(WindowSettings, settings);
    QFETCH(QByteArray, existing);
    const QString path = dir_->filePath("sylke.ini");
    // An empty "existing" means there is no file before the save.
    if (!existing.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing);
    }
    {
        CSylkeDlg dialog;
        Fill(dialog, settings);
        // Checked before saving, so a value the window itself drops is not blamed on the file.
        QCOMPARE(Shown(dialog), settings);
        // An empty string means the save succeeded; any other string is the error it reports.
        QCOMPARE(dialog.SaveSettingsTo(path.toStdString()), std::string());
    }
    CSylkeDlg reread;
    QCOMPARE(Shown(reread), settings);
    // Only the row whose earlier file begins with a comment checks that the comment is kept at the
    // head.
    if (existing.startsWith('#')) QVERIFY(ReadAll(path).startsWith("# ma configuration\n"));
}

void WindowStateTest::saveEntryWritesTheChosenFile_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("context menu") << "menu";
    QTest::newRow("visible button") << "button";
    QTest::newRow("Ctrl+S") << "keys";
}

// Each way asks where, starting at the current folder's sylke.ini, and says where it saved.
void WindowStateTest::saveEntryWritesTheChosenFile() {
    QFETCH(QString, way);
    CSylkeDlg dialog;
    MessageLog log;
    log.Attach(dialog);
    Fill(dialog, {"/data", "/backup", "", "", "", "rapport", true, false});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The caller owns the menu; it outlives each use of save below.
    const std::unique_ptr<QMenu> menu = dialog.CreateSystemMenu();
    const auto save = [&] {
        if (way == "button") {
            qobject_cast<QPushButton*>(dialog.Control(IDC_SAVE_SETTINGS))->click();
        } else if (way == "keys") {
            // Ctrl+S is sent to a listing that has focus, not to the window itself.
            dialog.Control(IDC_LIST_SOURCE)->setFocus();
            QTest::keyClick(dialog.Control(IDC_LIST_SOURCE), Qt::Key_S, Qt::ControlModifier);
        } else {
            // The menu entry is found by its caption and triggered.
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("Enregistrer la configuration..."))
                    action->trigger();
        }
    };
    QString offered;
    // save() blocks in the file dialog's own event loop, so this zero timer fires inside it, once
    // the chooser is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (chooser == nullptr) return;
        offered = chooser->selectedFiles().value(0);
        static_cast<QDialog*>(chooser)->accept();
    });
    save();
    QCOMPARE(offered, dir_->filePath("sylke.ini"));
    // Exact bytes: file only gives type_sortie=1, the empty mail fields are still written, and
    // default mail options add no keys.
    QCOMPARE(ReadAll(offered),
             QByteArray("source=/data\nmirroir=/backup\ntype_sortie=1\nnomfichier=rapport\n"
                        "email=\nserveur_smtp=\nfrom=\n"));
    QCOMPARE(log.boxes.size(), std::size_t{1});
    QCOMPARE(log.boxes[0].text, "Configuration enregistrée dans " + offered.toStdString());
    // The success box carries no icon and names the saved path.
    QCOMPARE(log.boxes[0].icon, MessageIcon::None);

    // A value the reader would give back otherwise is refused in a box, and nothing written.
    dialog.SetControlText(IDC_FILE_NAME, "rapport ");
    // The file dialog took the activation; the window is made active again before the second save.
    dialog.activateWindow();  // back from the file dialog
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTimer::singleShot(0, [&] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            static_cast<QDialog*>(chooser)->accept();
    });
    save();
    QCOMPARE(log.boxes.size(), std::size_t{2});
    QVERIFY(log.boxes[1].text.find("nomfichier") != std::string::npos);
    QCOMPARE(log.boxes[1].icon, MessageIcon::Error);
    // The file still holds the value from the first save.
    QVERIFY(ReadAll(offered).contains("nomfichier=rapport\n"));
}

// While the walk goes on, the status line counts what is done and the time it took, and
// "Scanner" cannot be pressed; both come back when the scan ends.
void WindowStateTest::scanShowsItsProgress() {
    // Four empty files in nested folders; the counts the status line must show are in the pattern
    // below.
    for (const char* file : {"src/a/1", "src/a/2", "src/b/3", "src/c/d/4"}) {
        QDir().mkpath(QFileInfo(dir_->filePath(file)).path());
        QFile f(dir_->filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    CSylkeDlg dialog;
    dialog.SetControlText(IDC_SOURCE, dir_->filePath("src").toStdString());
    dialog.SetControlText(IDC_MIRROR, dir_->filePath("absent").toStdString());
    // Every text the status line shows while the scan runs: rows reach the window at a
    // human pace, so the line that counts the whole source may be the last one before the end.
    QStringList during;
    auto* status = qobject_cast<QLineEdit*>(dialog.Control(IDC_STATUS));
    connect(status, &QLineEdit::textChanged, this, [&](const QString& text) {
        // Only texts shown while the scan runs are kept, so the summary after the end is left out.
        if (dialog.ScanRunning()) during << text;
    });
    bool scannerEnabled = true;
    // The mirror's box comes while the scan runs (its end reaches the window after it).
    dialog.SetMessageHook([&](const std::string&, const std::string&, MessageIcon) {
        scannerEnabled = dialog.Control(IDC_SCAN)->isEnabled();
    });
    qobject_cast<QPushButton*>(dialog.Control(IDC_SCAN))->click();
    // The button is already disabled right after the click, before any event is processed.
    QVERIFY(!dialog.Control(IDC_SCAN)->isEnabled());
    QTRY_VERIFY(!dialog.ScanRunning());
    // The counts, then elapsed time matched as "0:0" and one digit, then an em dash and whatever
    // follows.
    const QRegularExpression counted(QStringLiteral("^3 dossiers, 4 fichiers, 0:0\\d — "));
    // Any text seen during the scan may match, since rows reach the window at their own pace; on
    // failure every text seen is printed.
    QVERIFY2(std::any_of(during.begin(), during.end(),
                         [&](const QString& text) { return counted.match(text).hasMatch(); }),
             qPrintable(during.join(QLatin1Char('\n'))));
    QVERIFY(!scannerEnabled);
    QVERIFY(dialog.Control(IDC_SCAN)->isEnabled());
}

// QTEST_MAIN creates the application and runs each private slot in turn; the moc include supplies
// the Q_OBJECT code for a class declared in this .cpp file.
QTEST_MAIN(WindowStateTest)
#include "window_state_qtest.moc"
