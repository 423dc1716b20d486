// A double click on a row that differs opens a small window naming what differs, which blocks
// neither the main window nor another such window.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "app/differences_dlg.h"
#include "app/sylke_dlg.h"
#include "core/control_ids.h"
#include "message_log.h"

using namespace sylke;

namespace {

void WriteFile(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}

QTreeWidget* List(CSylkeDlg& dialog, int id) {
    return qobject_cast<QTreeWidget*>(dialog.Control(id));
}

void DoubleClick(QTreeWidget* list, int row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    QVERIFY(item != nullptr);
    emit list->itemDoubleClicked(item, 0);
}

QList<CDifferencesDlg*> OpenWindows(CSylkeDlg& dialog) {
    return dialog.findChildren<CDifferencesDlg*>();
}

}  // namespace

class DifferencesTest : public QObject {
    Q_OBJECT

  private slots:
    void doubleClickShowsWhereARowDiffers();
};

void DifferencesTest::doubleClickShowsWhereARowDiffers() {
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), mir = dir.filePath("mir");
    QString deep = "photos";
    for (int i = 0; i < 10; ++i) deep += "/l" + QString::number(i);
    for (const QString& root : {src, mir}) {
        WriteFile(root + "/" + deep + "/keep.jpg", 100);
        WriteFile(root + "/same/x", 10);
    }
    WriteFile(src + "/" + deep + "/img_0042 & <b>.jpg", 2048);
    WriteFile(src + "/only-here/y", 1);

    CSylkeDlg dialog;
    MessageLog log;
    log.Attach(dialog);
    dialog.SetControlText(IDC_SOURCE, src.toStdString());
    dialog.SetControlText(IDC_MIRROR, mir.toStdString());
    dialog.show();
    qobject_cast<QPushButton*>(dialog.Control(IDC_SCAN))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), 10000);
    QTRY_COMPARE(List(dialog, IDC_LIST_MIRROR)->topLevelItemCount(), 2);

    // Source rows: only-here, photos, same. The mirror's "photos" row shows the same window.
    struct Click {
        int list, row;
        QString expected;
    };
    const Click clicks[] = {
        {IDC_LIST_SOURCE, 1, deep.mid(7) + "/img_0042 & <b>.jpg : absent du miroir (2 048 octets)"},
        {IDC_LIST_MIRROR, 0, deep.mid(7) + "/img_0042 & <b>.jpg : absent du miroir (2 048 octets)"},
        {IDC_LIST_SOURCE, 0, "Absent du miroir."},
        {IDC_LIST_SOURCE, 2, "Aucun écart : 1 fichier, 10 octets des deux côtés."},
    };
    for (const Click& c : clicks) {
        const int before = static_cast<int>(OpenWindows(dialog).size());
        DoubleClick(List(dialog, c.list), c.row);
        const QList<CDifferencesDlg*> windows = OpenWindows(dialog);
        QCOMPARE(windows.size(), before + 1);
        CDifferencesDlg* shown = windows.back();
        QVERIFY2(shown->Text().contains(c.expected), qPrintable(shown->Text()));
        QVERIFY(shown->isVisible());
        QVERIFY(!shown->isModal());
    }
    // Nothing is blocked: the main window still takes a scan, and no box came up.
    QVERIFY(dialog.isEnabled());
    QVERIFY(log.boxes.empty());
    for (CDifferencesDlg* w : OpenWindows(dialog)) w->close();
    QTRY_COMPARE(OpenWindows(dialog).size(), 0);
}

QTEST_MAIN(DifferencesTest)
#include "differences_qtest.moc"
