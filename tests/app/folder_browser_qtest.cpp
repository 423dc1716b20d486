// The folder picker: its status line, and what OK and Cancel leave in the field.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/folder_browser.h"
#include "app/sylke_dlg.h"
#include "core/control_ids.h"

using namespace sylke;

class FolderBrowserTest : public QObject {
    Q_OBJECT

  private slots:
    void statusText_data();
    void statusText();
    void highlightShowsPath();
    void browseButtons_data();
    void browseButtons();
};

void FolderBrowserTest::statusText_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    const QString p35 = "/" + QString(34, 'a');
    QTest::newRow("35 characters whole") << p35 << p35;
    QTest::newRow("36 characters cut") << p35 + "b" << p35 + "...";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("accents count as one") << "/" + QString(33, QChar(0xe9)) + "xy"
                                          << "/" + QString(33, QChar(0xe9)) + "x...";
}

void FolderBrowserTest::statusText() {
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(CFolderBrowser::StatusText(path), shown);
}

void FolderBrowserTest::highlightShowsPath() {
    QTemporaryDir dir;
    const QString deep = dir.path() + "/un dossier assez long pour être coupé";
    QVERIFY(QDir().mkpath(deep));
    CFolderBrowser browser("/", 0, nullptr);
    QCOMPARE(browser.windowTitle(), QStringLiteral("Current Selection"));
    browser.SelectFolder(deep);
    QCOMPARE(browser.StatusLine(), CFolderBrowser::StatusText(deep));
    QVERIFY(browser.StatusLine().endsWith("..."));
    QCOMPARE(browser.GetFolderPath(), deep.toStdString());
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

void FolderBrowserTest::browseButtons() {
    QFETCH(int, button);
    QFETCH(int, field);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    CSylkeDlg dialog;
    QDir::setCurrent(previous);
    dialog.SetControlText(field, "/avant");
    const QString chosen = dir.path() + "/choisi";
    QVERIFY(QDir().mkpath(chosen));

    QString startedAt;
    QTimer::singleShot(0, [&] {
        auto* browser = qobject_cast<CFolderBrowser*>(QApplication::activeModalWidget());
        if (browser == nullptr) return;
        startedAt = browser->StatusLine();
        browser->SelectFolder(chosen);  // highlighted, then confirmed or not
        ok ? browser->accept() : browser->reject();
    });
    qobject_cast<QPushButton*>(dialog.Control(button))->click();

    QCOMPARE(startedAt, QStringLiteral("/"));
    QCOMPARE(dialog.ControlText(field), ok ? chosen.toStdString() : std::string("/avant"));
}

QTEST_MAIN(FolderBrowserTest)
#include "folder_browser_qtest.moc"
