// The folder picker: where it opens, what OK and Cancel leave in the field, and what a chosen
// folder does to the listings.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/control_ids.h"
#include "app/folder_browser.h"
#include "app/sylke_dlg.h"

using namespace sylke;

namespace {

// Answers the next picker: records where it opened, then chooses `chosen` (or cancels).
struct PickerAnswer {
    QString openedAt;
    QString title;
    void Next(const QString& chosen, bool ok) {
        QTimer::singleShot(0, [this, chosen, ok] {
            auto* browser = qobject_cast<CFolderBrowser*>(QApplication::activeModalWidget());
            if (browser == nullptr) return;
            openedAt = browser->directory().absolutePath();
            title = browser->windowTitle();
            QCOMPARE(browser->fileMode(), QFileDialog::Directory);
            browser->selectFile(chosen);
            ok ? static_cast<QDialog*>(browser)->accept() : browser->reject();
        });
    }
};

QString StatusText(const CSylkeDlg& dialog) {
    return qobject_cast<QLineEdit*>(dialog.Control(IDC_STATUS))->text();
}

}  // namespace

class FolderBrowserTest : public QObject {
    Q_OBJECT

  private slots:
    void startFolder_data();
    void startFolder();
    void browseButtons_data();
    void browseButtons();
    void choosingClearsThatSide_data();
    void choosingClearsThatSide();
    void choosingAfterTheBoxKeepsTheWholeSource();
    void typedPathIsScanned();
};

void FolderBrowserTest::startFolder_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("home");
    QTest::newRow("empty field") << QString() << true;
    QTest::newRow("missing folder") << "/nonexistent/sylke-test" << true;
    QTest::newRow("a file, not a folder") << "/etc/hostname" << true;
    QTest::newRow("existing folder") << "/tmp" << false;
}

void FolderBrowserTest::startFolder() {
    QFETCH(QString, field);
    QFETCH(bool, home);
    QCOMPARE(CFolderBrowser::StartFolder(field.toStdString()), home ? QDir::homePath() : field);
}

void FolderBrowserTest::browseButtons_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("ok");
    QTest::newRow("source, OK") << int(IDC_BROWSE_SOURCE) << int(IDC_SOURCE) << true;
    QTest::newRow("source, Cancel") << int(IDC_BROWSE_SOURCE) << int(IDC_SOURCE) << false;
    QTest::newRow("mirror, OK") << int(IDC_BROWSE_MIRROR) << int(IDC_MIRROR) << true;
    QTest::newRow("mirror, Cancel") << int(IDC_BROWSE_MIRROR) << int(IDC_MIRROR) << false;
}

// The picker opens at the field's folder; OK puts the chosen one there, Cancel nothing.
void FolderBrowserTest::browseButtons() {
    QFETCH(int, button);
    QFETCH(int, field);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    CSylkeDlg dialog;
    QDir::setCurrent(previous);
    const QString before = dir.path() + "/avant";
    const QString chosen = dir.path() + "/choisi";
    QVERIFY(QDir().mkpath(before));
    QVERIFY(QDir().mkpath(chosen));
    dialog.SetControlText(field, before.toStdString());

    PickerAnswer answer;
    answer.Next(chosen, ok);
    qobject_cast<QPushButton*>(dialog.Control(button))->click();

    QCOMPARE(answer.openedAt, before);
    QCOMPARE(answer.title, QStringLiteral("Choisir un dossier"));
    QCOMPARE(dialog.ControlText(field), (ok ? chosen : before).toStdString());
}

void FolderBrowserTest::choosingClearsThatSide_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("sourceRows");
    QTest::addColumn<int>("mirrorRows");
    QTest::addColumn<QString>("status");
    QTest::newRow("source chosen") << int(IDC_BROWSE_SOURCE) << true << 0 << 1 << "";
    QTest::newRow("mirror chosen") << int(IDC_BROWSE_MIRROR) << true << 1 << 0 << "";
    QTest::newRow("cancelled") << int(IDC_BROWSE_SOURCE) << false << 1 << 1
                               << "Scan terminé — concordant";
}

// After a scan, a folder chosen anew takes that side's listing, its root summary and the
// status line with it: no report is made from a folder the fields no longer name.
void FolderBrowserTest::choosingClearsThatSide() {
    QFETCH(int, button);
    QFETCH(bool, ok);
    QFETCH(int, sourceRows);
    QFETCH(int, mirrorRows);
    QFETCH(QString, status);
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    CSylkeDlg dialog;
    QDir::setCurrent(previous);
    for (const char* side : {"/src/a", "/dst/a"}) QVERIFY(QDir().mkpath(dir.path() + side));
    dialog.SetControlText(IDC_SOURCE, (dir.path() + "/src").toStdString());
    dialog.SetControlText(IDC_MIRROR, (dir.path() + "/dst").toStdString());
    dialog.OnScan();
    QTRY_VERIFY(!dialog.ScanRunning());
    QTRY_VERIFY(StatusText(dialog).startsWith(QStringLiteral("Scan terminé — ")));

    PickerAnswer answer;
    answer.Next(dir.path(), ok);
    qobject_cast<QPushButton*>(dialog.Control(button))->click();

    const ScanResult after = dialog.Result();
    QCOMPARE(int(after.source.size()), sourceRows);
    QCOMPARE(int(after.mirror.size()), mirrorRows);
    // The summary goes with its listing.
    QCOMPARE(after.sourceRoot.listed, sourceRows == 1);
    QCOMPARE(after.mirrorRoot.listed, mirrorRows == 1);
    QVERIFY2(
        status.isEmpty() ? StatusText(dialog).isEmpty() : StatusText(dialog).startsWith(status),
        qPrintable(StatusText(dialog)));
}

// The mirror is missing: the box says so and the scan goes on to its end, for a box waits for
// nobody. A mirror chosen once the box is answered then clears that side only: the source's
// listing is whole, and nothing of the old mirror stays.
void FolderBrowserTest::choosingAfterTheBoxKeepsTheWholeSource() {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    CSylkeDlg dialog;
    QDir::setCurrent(previous);
    for (const char* folder : {"/src/a", "/src/b", "/autre"})
        QVERIFY(QDir().mkpath(dir.path() + folder));
    dialog.SetControlText(IDC_SOURCE, (dir.path() + "/src").toStdString());
    dialog.SetControlText(IDC_MIRROR, (dir.path() + "/absent").toStdString());
    PickerAnswer answer;
    bool boxSeen = false;
    dialog.SetMessageHook([&](const std::string& text, const std::string&, MessageIcon) {
        if (text == "Repertoire inexistant !") boxSeen = true;
    });
    dialog.OnScan();
    QTRY_VERIFY(boxSeen);
    QTRY_VERIFY(!dialog.ScanRunning());
    answer.Next(dir.path() + "/autre", true);
    qobject_cast<QPushButton*>(dialog.Control(IDC_BROWSE_MIRROR))->click();

    QCOMPARE(dialog.ControlText(IDC_MIRROR), (dir.path() + "/autre").toStdString());
    const ScanResult after = dialog.Result();
    QCOMPARE(after.source.size(), std::size_t{2});
    QVERIFY(after.sourceRoot.listed);
    QVERIFY(after.mirror.empty());
    QVERIFY(after.mirrorRoot.path.empty());
    QVERIFY(StatusText(dialog).isEmpty());
}

// A path typed or pasted in a folder field is what "Scanner" walks; once it changes, the
// listing made from the old text goes, as after a choice with "...". A path that names no
// folder is said at "Scanner".
void FolderBrowserTest::typedPathIsScanned() {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    CSylkeDlg dialog;
    QDir::setCurrent(previous);
    std::vector<std::string> boxes;
    dialog.SetMessageHook(
        [&](const std::string& text, const std::string&, MessageIcon) { boxes.push_back(text); });
    for (const char* side : {"/src/a", "/src/b", "/dst/a"})
        QVERIFY(QDir().mkpath(dir.path() + side));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* source = qobject_cast<QLineEdit*>(dialog.Control(IDC_SOURCE));
    auto* mirror = qobject_cast<QLineEdit*>(dialog.Control(IDC_MIRROR));
    QVERIFY(!source->isReadOnly() && !mirror->isReadOnly());
    source->setFocus();
    QTest::keyClicks(source, dir.path() + "/src");
    mirror->setFocus();
    mirror->insert(dir.path() + "/dst");  // as a paste does
    dialog.OnScan();
    QTRY_VERIFY(!dialog.ScanRunning());
    QCOMPARE(dialog.Result().source.size(), std::size_t{2});
    QCOMPARE(dialog.Result().mirror.size(), std::size_t{1});
    QVERIFY(boxes.empty());

    QTest::keyClick(mirror, Qt::Key_Backspace);  // now ".../ds"
    QCOMPARE(dialog.Result().source.size(), std::size_t{2});
    QVERIFY(dialog.Result().mirror.empty());
    QCOMPARE(StatusText(dialog), QString());
    dialog.OnScan();
    QTRY_VERIFY(!dialog.ScanRunning());
    QCOMPARE(boxes, std::vector<std::string>{"Repertoire inexistant !"});
    QTRY_VERIFY(StatusText(dialog).startsWith(QStringLiteral("Scan terminé — incident")));
}

QTEST_MAIN(FolderBrowserTest)
#include "folder_browser_qtest.moc"
