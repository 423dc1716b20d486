// A double click or Enter on a row opens a small window naming what differs, which blocks
// neither the main window nor another such window; the listings stand side by side, aligned.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>

#include "app/differences_dlg.h"
#include "core/run_history.h"
#include "app/listing_widget.h"
#include "app/sylke_dlg.h"
#include "app/control_ids.h"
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

// A real double click on the row, or Down/Up to it and Enter, as a person does.
void Open(QTreeWidget* list, int row, bool byKey) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    QVERIFY(item != nullptr);
    if (!byKey) {
        const QPoint at = list->visualItemRect(item).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        return;
    }
    list->setFocus();
    list->setCurrentItem(list->topLevelItem(0));
    for (int i = 0; i < row; ++i) QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
}

// The window shown, scanning `src` against `mir` as a person does, until the scan has ended.
void ScanShown(CSylkeDlg& dialog, const QString& src, const QString& mir) {
    dialog.SetControlText(IDC_SOURCE, src.toStdString());
    dialog.SetControlText(IDC_MIRROR, mir.toStdString());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    qobject_cast<QPushButton*>(dialog.Control(IDC_SCAN))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), 10000);
}

QList<CDifferencesDlg*> OpenWindows(CSylkeDlg& dialog) {
    return dialog.findChildren<CDifferencesDlg*>();
}

}  // namespace

class DifferencesTest : public QObject {
    Q_OBJECT

  private slots:
    void doubleClickShowsWhereARowDiffers();
    void listingsStandSideBySide();
    void aKeptHistoryIsDrawnBesideTheDifferences();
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
    ScanShown(dialog, src, mir);
    QTRY_COMPARE(dialog.Result().mirror.size(), std::size_t{2});

    // Lines: only-here (a blank line on the mirror's side), photos, same. The mirror's "photos"
    // shows the same window as the source's, and its blank line that of the folder it faces.
    struct Click {
        int list, row;
        bool byKey;
        QString expected;
    };
    const QString photos = deep.mid(7) + "/img_0042 & <b>.jpg : absent du miroir (2 048 octets)";
    const Click clicks[] = {
        {IDC_LIST_SOURCE, 1, false, photos},
        {IDC_LIST_MIRROR, 1, true, photos},
        {IDC_LIST_SOURCE, 0, true, "Absent du miroir."},
        {IDC_LIST_MIRROR, 0, false, "Absent du miroir."},
        {IDC_LIST_SOURCE, 2, true, "Aucun écart : 1 fichier, 10 octets des deux côtés."},
    };
    for (const Click& c : clicks) {
        const int before = static_cast<int>(OpenWindows(dialog).size());
        Open(List(dialog, c.list), c.row, c.byKey);
        QVERIFY(dialog.isVisible());  // Enter opened the row, and left the window open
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

// After a scan each pair shares a line, a folder that one side lacks faces a blank line, and
// every line that differs carries its symbol; the two listings move together.
void DifferencesTest::listingsStandSideBySide() {
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), mir = dir.filePath("mir");
    WriteFile(src + "/albums/a", 10);
    WriteFile(mir + "/albums/a", 10);
    WriteFile(src + "/banque/b", 10);  // missing from the mirror
    WriteFile(mir + "/archives/c", 10);  // missing from the source
    WriteFile(src + "/travail/d", 900);
    WriteFile(mir + "/travail/d", 400);
    WriteFile(src + "/zz-same-size/e", 10);  // the same figures, another name inside
    WriteFile(mir + "/zz-same-size/f", 10);
    for (int i = 0; i < 60; ++i) {
        WriteFile(src + QStringLiteral("/zz%1/x").arg(i, 2, 10, QLatin1Char('0')), 1);
        WriteFile(mir + QStringLiteral("/zz%1/x").arg(i, 2, 10, QLatin1Char('0')), 1);
    }

    CSylkeDlg dialog;
    dialog.SetControlText(IDC_SOURCE, src.toStdString());
    dialog.SetControlText(IDC_MIRROR, mir.toStdString());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.OnScan();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), 10000);
    QTreeWidget* left = List(dialog, IDC_LIST_SOURCE);
    QTreeWidget* right = List(dialog, IDC_LIST_MIRROR);

    struct Line {
        const char* source;  // folder name, "" for a blank line
        const char* mirror;
        RowMark sourceMark, mirrorMark;
        const char* symbol;
    };
    const Line lines[] = {
        {"albums", "albums", RowMark::Same, RowMark::Same, ""},
        {"", "archives", RowMark::Blank, RowMark::Unpaired, "✗"},
        {"banque", "", RowMark::Unpaired, RowMark::Blank, "✗"},
        {"travail", "travail", RowMark::Differs, RowMark::Differs, "≠"},
        {"zz-same-size", "zz-same-size", RowMark::Differs, RowMark::Differs, "≠"},
    };
    QCOMPARE(left->topLevelItemCount(), 65);
    QCOMPARE(right->topLevelItemCount(), 65);
    const auto nameOf = [](QTreeWidgetItem* item) {
        const ListingRow* row = ListingRowOf(item);
        return row == nullptr ? QString() : QString::fromStdString(row->path).section('/', -1);
    };
    // Find each line by its folder, then check the pair beside it.
    for (const Line& line : lines) {
        const QString name = QString::fromUtf8(*line.source ? line.source : line.mirror);
        int row = -1;
        for (int i = 0; i < left->topLevelItemCount(); ++i)
            if (nameOf(left->topLevelItem(i)) == name || nameOf(right->topLevelItem(i)) == name)
                row = i;
        QVERIFY2(row >= 0, qPrintable(name));
        QTreeWidgetItem* l = left->topLevelItem(row);
        QTreeWidgetItem* r = right->topLevelItem(row);
        QCOMPARE(nameOf(l), QString::fromUtf8(line.source));
        QCOMPARE(nameOf(r), QString::fromUtf8(line.mirror));
        QCOMPARE(MarkOf(l), line.sourceMark);
        QCOMPARE(MarkOf(r), line.mirrorMark);
        // Never colour alone: a symbol on the line that is there, words in its tooltip.
        QTreeWidgetItem* present = *line.source ? l : r;
        QCOMPARE(present->text(0), QString::fromUtf8(line.symbol));
        if (line.sourceMark != RowMark::Same) {
            QVERIFY(present->data(0, Qt::BackgroundRole).isValid());
            QVERIFY(!present->toolTip(1).isEmpty());
            QVERIFY(!present->data(0, Qt::AccessibleTextRole).toString().isEmpty());
        }
    }
    QVERIFY(ListingRowOf(left->topLevelItem(0))->path.ends_with("/albums"));
    // What the report reads is the listing itself, without the blank lines.
    QCOMPARE(dialog.Result().source.size(), std::size_t{64});
    QCOMPARE(dialog.Result().mirror.size(), std::size_t{64});

    // Selecting a line selects its pair; scrolling one listing scrolls the other.
    left->setCurrentItem(left->topLevelItem(7));
    QCOMPARE(right->currentItem(), right->topLevelItem(7));
    right->setCurrentItem(right->topLevelItem(2));
    QCOMPARE(left->currentItem(), left->topLevelItem(2));
    QVERIFY(left->verticalScrollBar()->maximum() > 0);
    right->verticalScrollBar()->setValue(right->verticalScrollBar()->maximum());
    QCOMPARE(left->verticalScrollBar()->value(), left->verticalScrollBar()->maximum());

    // The verdict is in the status line with its beginning in view, the whole in the tooltip.
    auto* status = qobject_cast<QLineEdit*>(dialog.Control(IDC_STATUS));
    QVERIFY2(status->text().startsWith(QStringLiteral("Scan terminé — différent: ")),
             qPrintable(status->text()));
    QCOMPARE(status->cursorPosition(), 0);
    QCOMPARE(status->toolTip(), status->text());
}

// With a history, a row's window also draws the source's totals of that folder over the runs;
// without one, it draws nothing and creates no history.
void DifferencesTest::aKeptHistoryIsDrawnBesideTheDifferences() {
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), mir = dir.filePath("mir");
    WriteFile(src + "/albums/a", 10);
    WriteFile(mir + "/albums/a", 10);
    const std::string historyPath = dir.filePath("historique.db").toStdString();
    {
        auto opened = RunHistory::Open(historyPath);
        QVERIFY(opened.history);
        for (int day = 0; day < 3; ++day) {
            RunRecord run;
            run.time = 1765600000 + day * 86400;
            run.outcome = RunOutcome::Concordant;
            run.source = {{"albums", 1000 * (day + 1), 10 * (day + 1), {}}};
            QCOMPARE(QString::fromStdString(opened.history->Append(run)), QString());
        }
    }
    for (const bool kept : {true, false}) {
        CSylkeDlg dialog;
        WatchOptions watch;
        watch.historyPath = kept ? historyPath : dir.filePath("absent.db").toStdString();
        dialog.SetWatchOptions(watch);
        ScanShown(dialog, src, mir);
        QTRY_COMPARE(dialog.Result().mirror.size(), std::size_t{1});
        Open(List(dialog, IDC_LIST_SOURCE), 0, false);
        const QList<CDifferencesDlg*> windows = OpenWindows(dialog);
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows[0]->ShowsHistory(), kept);
        if (kept) {
            const auto* view = windows[0]->findChild<QChartView*>();
            QVERIFY(view != nullptr);
            const auto series = view->chart()->series();
            QCOMPARE(series.size(), 2);
            const auto* files = qobject_cast<QLineSeries*>(series[0]);
            QCOMPARE(files->count(), 3);
            QCOMPARE(files->at(2).y(), 30.0);
        }
        windows[0]->close();
    }
    QVERIFY(!QFile::exists(dir.filePath("absent.db")));
}

QTEST_MAIN(DifferencesTest)
#include "differences_qtest.moc"
