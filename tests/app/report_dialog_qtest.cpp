// "Générer rapport" from the window: after a scan it writes the report; during one it refuses.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/control_ids.h"
#include "app/sylke_dlg.h"
#include "message_log.h"

using namespace sylke;

// Each test gets a new temporary folder, made current while the dialog is built, and a new dialog
// whose message boxes go to log_ instead of the screen.
class ReportDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void reportAfterScanWritesTheFile();
    void reportDuringScanIsRefused();

  private:
    void Press(int id) { qobject_cast<QPushButton*>(dialog_->Control(id))->click(); }
    // The mail fields get ".invalid" names, which can never resolve, and the report goes to a file
    // in the temporary folder.
    void Fill(const QString& source, const QString& mirror) {
        dialog_->SetControlText(IDC_SOURCE, source.toStdString());
        dialog_->SetControlText(IDC_MIRROR, mirror.toStdString());
        dialog_->SetControlText(IDC_SMTP_SERVER, "smtp.invalid");
        dialog_->SetControlText(IDC_EMAIL, "nobody@invalid");
        dialog_->SetControlText(IDC_FILE_NAME, dir_->filePath("rapport").toStdString());
        qobject_cast<QCheckBox*>(dialog_->Control(IDC_CHECK_FILE))->setChecked(true);
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<CSylkeDlg> dialog_;
    MessageLog log_;
    QString previous_;
};

void ReportDialogTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_->path());
    dialog_ = std::make_unique<CSylkeDlg>();
    // QtTest reuses this object for every test function, so the log is emptied before attaching,
    // or earlier tests' boxes would count.
    log_ = {};
    log_.Attach(*dialog_);
}

// The dialog goes first, while its folder still exists, and the temporary folder is removed only
// after the earlier current folder is back.
void ReportDialogTest::cleanup() {
    dialog_.reset();
    QDir::setCurrent(previous_);
    dir_.reset();
}

void ReportDialogTest::reportAfterScanWritesTheFile() {
    const QString src = dir_->filePath("src"), dst = dir_->filePath("dst");
    QVERIFY(QDir().mkpath(src + "/photos"));
    QVERIFY(QDir().mkpath(dst + "/photos"));
    Fill(src, dst);
    // A bare name lands in the current folder; the box says which one, in full.
    dialog_->SetControlText(IDC_FILE_NAME, "rapport");
    Press(IDC_SCAN);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->ScanRunning(), 10000);

    Press(IDC_REPORT);
    // canonicalPath resolves any symlink in the temporary path, because the box names the file in
    // full; "rapport" gains ".html".
    const std::string file = QDir(dir_->path()).canonicalPath().toStdString() + "/rapport.html";
    QTRY_COMPARE_WITH_TIMEOUT(log_.boxes.size(), std::size_t{1}, 10000);
    QCOMPARE(log_.boxes[0].text, "Rapport créé\n" + file);
    QCOMPARE(log_.boxes[0].caption, std::string("rapport.html"));
    QCOMPARE(log_.boxes[0].icon, MessageIcon::None);
    QFile report(QString::fromStdString(file));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    QVERIFY(text.startsWith("<html><head>"));
    // Both "photos" folders are empty, so the source row shows 0.
    QVERIFY(text.contains((src + "/photos</div></td><td>0</td>").toUtf8()));
}

void ReportDialogTest::reportDuringScanIsRefused() {
    const QString src = dir_->filePath("src");
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 20; ++j)
            QVERIFY(QDir().mkpath(QStringLiteral("%1/f%2/s%3").arg(src).arg(i).arg(j)));
    Fill(src, src);
    Press(IDC_SCAN);
    QVERIFY(dialog_->ScanRunning());
    Press(IDC_REPORT);
    // The refusal is immediate: exactly one box, with no events processed.
    QCOMPARE(log_.boxes.size(), std::size_t{1});
    QCOMPARE(log_.boxes[0].text, std::string("Scan encore en cours"));
    QCOMPARE(log_.boxes[0].caption, std::string("Erreur"));
    QCOMPARE(log_.boxes[0].icon, MessageIcon::Error);
    // Cancelling ends the walk before cleanup, and no report file may exist.
    Press(IDC_CANCEL_CLEAR);
    QVERIFY(!QFile::exists(dir_->filePath("rapport.html")));
}

QTEST_MAIN(ReportDialogTest)
#include "report_dialog_qtest.moc"
