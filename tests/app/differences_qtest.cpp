// A double click or Enter on a row opens a small window naming what differs, which blocks
// neither the main window nor another such window; the listings stand side by side, aligned.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>

#include "app/control_ids.h"
#include "app/differences_dlg.h"
#include "app/listing_widget.h"
#include "app/sylke_dlg.h"
#include "core/history/run_history.h"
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

// Both sides' files with the same size and time, `mirrorByte` the mirror's every byte: only
// a content check tells them apart.
void WriteTwins(const QString& source, const QString& mirror, qint64 size, char mirrorByte) {
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1765600000);
    for (const QString& path : {source, mirror}) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, path == mirror ? mirrorByte : 'x'));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
}

// Forty concordant folders before those that differ, and forty after: the first difference is
// neither at the top nor at the bottom of the listings.
void SurroundWithSameFolders(const QString& src, const QString& mir) {
    for (int i = 0; i < 40; ++i)
        for (const QString& prefix : {QStringLiteral("aa"), QStringLiteral("zz")})
            WriteTwins(src + QStringLiteral("/%1%2/x").arg(prefix).arg(i, 2, 10, QLatin1Char('0')),
                       mir + QStringLiteral("/%1%2/x").arg(prefix).arg(i, 2, 10, QLatin1Char('0')),
                       1, 'x');
}

int RowOf(QTreeWidget* list, const QString& folder) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (const ListingRow* row = ListingRowOf(list->topLevelItem(i));
            row != nullptr && QString::fromStdString(row->path).endsWith("/" + folder))
            return i;
    return -1;
}

}  // namespace

class DifferencesTest : public QObject {
    Q_OBJECT

  private slots:
    void doubleClickShowsWhereARowDiffers();
    void listingsStandSideBySide();
    void aKeptHistoryIsDrawnBesideTheDifferences();
    void everyKindOfDifferenceIsMarkedAndListed();
    void keysNeverThrowAFinishedScanAway();
    void aChangedFolderTakesTheMarksAway();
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
    WriteFile(src + "/banque/b", 10);    // missing from the mirror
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
        // A line, blank or not, is heard with the folder it stands for.
        for (QTreeWidgetItem* item : {l, r})
            QVERIFY2(item->data(1, Qt::AccessibleTextRole).toString().startsWith(name + " : "),
                     qPrintable(item->data(1, Qt::AccessibleTextRole).toString()));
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

    // Selecting a line selects its pair, though only the list in use has a current line (a
    // screen reader hears one focus); scrolling one listing scrolls the other.
    left->setCurrentItem(left->topLevelItem(7));
    QVERIFY(right->topLevelItem(7)->isSelected());
    QCOMPARE(right->currentItem(), nullptr);
    right->setCurrentItem(right->topLevelItem(2));
    QVERIFY(left->topLevelItem(2)->isSelected());
    QVERIFY(!left->topLevelItem(7)->isSelected());
    QCOMPARE(left->currentItem(), nullptr);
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
        Settings settings;
        settings.watch.historyPath = kept ? historyPath : dir.filePath("absent.db").toStdString();
        dialog.ShowSettings(settings);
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

// With the content check on, a file whose bytes alone differ marks its row and is listed in
// the row's window, beside the other kinds with both sides' facts; the listings come to rest
// aligned, on their first differing line.
void DifferencesTest::everyKindOfDifferenceIsMarkedAndListed() {
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), mir = dir.filePath("mir");
    SurroundWithSameFolders(src, mir);
    WriteTwins(src + "/photos/2026/a.jpg", mir + "/photos/2026/a.jpg", 5000, 'y');
    WriteTwins(src + "/photos/b.jpg", mir + "/photos/b.jpg", 10, 'x');
    WriteTwins(src + "/travail/d", mir + "/travail/d", 900, 'x');
    QVERIFY(QFile::resize(mir + "/travail/d", 400));
    WriteTwins(src + "/travail/e", mir + "/travail/e", 30, 'x');
    QFile::remove(mir + "/travail/e");
    QVERIFY(QDir().mkpath(mir + "/travail/e"));  // a folder where the source has a file

    CSylkeDlg dialog;
    dialog.SetContentCheck(1);  // every file, every scan
    ScanShown(dialog, src, mir);
    QVERIFY(dialog.Result().content.has_value());
    QTreeWidget* left = List(dialog, IDC_LIST_SOURCE);
    QTreeWidget* right = List(dialog, IDC_LIST_MIRROR);

    struct Row {
        const char* folder;
        RowMark mark;
        const char* spoken;  // what a screen reader hears of the folder's cell
        QStringList listed;  // in its "Écarts" window
    };
    const Row rows[] = {
        {"aa07",
         RowMark::Same,
         "aa07 : identique",
         {"Aucun écart : 1 fichier, 1 octet des deux côtés."}},
        {"photos",
         RowMark::Differs,
         "photos : contenu différent",
         {"2026/a.jpg : contenu différent (tranche 1 sur 1)"}},
        {"travail",
         RowMark::Differs,
         "travail : différent",
         {"d : taille différente (source 900 octets, miroir 400 octets)",
          "e : fichier dans la source (30 octets), dossier dans le miroir (0 octets)"}},
    };
    for (const Row& r : rows) {
        const int at = RowOf(left, r.folder);
        QVERIFY2(at >= 0, r.folder);
        QCOMPARE(RowOf(right, r.folder), at);
        QTreeWidgetItem* item = left->topLevelItem(at);
        QCOMPARE(MarkOf(item), r.mark);
        QCOMPARE(MarkOf(right->topLevelItem(at)), r.mark);
        // The root is shown once above the list: the line gives the folder's name, its
        // description (the tooltip) the whole path.
        QCOMPARE(item->text(1), QString::fromUtf8(r.folder));
        QCOMPARE(item->data(1, Qt::AccessibleTextRole).toString(), QString::fromUtf8(r.spoken));
        QVERIFY(
            item->data(1, Qt::AccessibleDescriptionRole).toString().contains(src + "/" + r.folder));
        QCOMPARE(dialog.findChildren<CDifferencesDlg*>().size(), 0);
        Open(left, at, true);
        const QList<CDifferencesDlg*> windows = OpenWindows(dialog);
        QCOMPARE(windows.size(), 1);
        for (const QString& line : r.listed)
            QVERIFY2(windows[0]->Text().contains(line), qPrintable(windows[0]->Text()));
        QVERIFY(!windows[0]->Text().contains("photos/b.jpg"));
        const auto* text = windows[0]->findChild<QPlainTextEdit*>();
        QCOMPARE(text->accessibleName(), QStringLiteral("Écarts : ") + r.folder);
        windows[0]->close();
        QTRY_COMPARE(OpenWindows(dialog).size(), 0);
    }
    // The verdict counts both rows, and the lines mark them.
    auto* status = qobject_cast<QLineEdit*>(dialog.Control(IDC_STATUS));
    QVERIFY2(status->text().contains(QStringLiteral("différent: 2 dossiers sur 82")),
             qPrintable(status->text()));

    // Aligned at rest: the first differing line in view, at the same height in both lists.
    const int first = RowOf(left, "photos");
    QCOMPARE(first, 40);
    for (int at : {0, first, 81}) {
        QCOMPARE(left->visualItemRect(left->topLevelItem(at)).y(),
                 right->visualItemRect(right->topLevelItem(at)).y());
    }
    QVERIFY(left->viewport()->rect().contains(left->visualItemRect(left->topLevelItem(first))));
    QVERIFY(left->verticalScrollBar()->value() < left->verticalScrollBar()->maximum());
}

// Enter on "Scanner" scans, the focus waiting on the progress line, and brings it to the first
// differing line at the end; Enter
// once too often on "Annuler/Effacer" asks before the finished scan goes, status and all; with
// no output ticked the report says so; Enter in a folder field scans.
void DifferencesTest::keysNeverThrowAFinishedScanAway() {
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), mir = dir.filePath("mir");
    WriteFile(src + "/albums/a", 10);
    WriteFile(mir + "/albums/a", 10);
    WriteFile(src + "/travail/d", 900);
    WriteFile(mir + "/travail/d", 400);
    CSylkeDlg dialog;
    MessageLog log;
    log.Attach(dialog);
    std::vector<std::string> asked;
    bool answer = false;
    dialog.SetAskHook([&](const std::string& text, const std::string&) {
        asked.push_back(text);
        return answer;
    });
    dialog.SetControlText(IDC_SOURCE, src.toStdString());
    dialog.SetControlText(IDC_MIRROR, mir.toStdString());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTreeWidget* left = List(dialog, IDC_LIST_SOURCE);
    auto* status = qobject_cast<QLineEdit*>(dialog.Control(IDC_STATUS));

    QWidget* scan = dialog.Control(IDC_SCAN);
    scan->setFocus();
    QTest::keyClick(scan, Qt::Key_Return);
    QVERIFY(dialog.ScanRunning());
    // Not on "Annuler/Effacer", where another Enter would cancel the scan.
    QCOMPARE(QApplication::focusWidget(), status);
    QTest::keyClick(status, Qt::Key_Return);
    QVERIFY(dialog.ScanRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), 10000);
    QCOMPARE(QApplication::focusWidget(), left);
    QCOMPARE(left->currentItem(), left->topLevelItem(1));  // travail

    QWidget* clear = dialog.Control(IDC_CANCEL_CLEAR);
    const QString verdict = status->text();
    for (const bool yes : {false, true}) {
        answer = yes;
        clear->setFocus();
        QTest::keyClick(clear, Qt::Key_Return);
        QCOMPARE(asked.size(), yes ? 2u : 1u);
        QCOMPARE(asked.back(), std::string("Effacer le résultat du scan ?"));
        QCOMPARE(left->topLevelItemCount(), yes ? 0 : 2);
        QCOMPARE(status->text(), yes ? QString() : verdict);
    }
    // Nothing left to clear: no question.
    QTest::keyClick(clear, Qt::Key_Return);
    QCOMPARE(asked.size(), 2u);

    qobject_cast<QPushButton*>(dialog.Control(IDC_REPORT))->click();
    QCOMPARE(log.boxes.size(), std::size_t{1});
    QCOMPARE(log.boxes[0].text, std::string("Une sortie doit etre précisée (Fichier ou Email)"));

    QWidget* mirrorField = dialog.Control(IDC_MIRROR);
    mirrorField->setFocus();
    QTest::keyClick(mirrorField, Qt::Key_Return);
    QVERIFY(dialog.ScanRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), 10000);
    QCOMPARE(left->topLevelItemCount(), 2);
    QCOMPARE(QApplication::focusWidget(), mirrorField);  // typing goes on where it was
}

// A listing answers for the folder in its field: once a field changes, the other side keeps
// its rows but loses the marks and the blank lines that compared it with the old folder.
void DifferencesTest::aChangedFolderTakesTheMarksAway() {
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), mir = dir.filePath("mir");
    WriteFile(src + "/banque/b", 10);
    WriteFile(mir + "/archives/c", 10);
    WriteFile(src + "/travail/d", 900);
    WriteFile(mir + "/travail/d", 400);
    for (const int edited : {IDC_MIRROR, IDC_SOURCE}) {
        CSylkeDlg dialog;
        ScanShown(dialog, src, mir);
        auto* field = qobject_cast<QLineEdit*>(dialog.Control(edited));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTreeWidget* kept = List(dialog, edited == IDC_MIRROR ? IDC_LIST_SOURCE : IDC_LIST_MIRROR);
        QCOMPARE(List(dialog, edited == IDC_MIRROR ? IDC_LIST_MIRROR : IDC_LIST_SOURCE)
                     ->topLevelItemCount(),
                 0);
        QCOMPARE(kept->topLevelItemCount(), 2);
        for (int i = 0; i < kept->topLevelItemCount(); ++i) {
            QCOMPARE(MarkOf(kept->topLevelItem(i)), RowMark::Same);
            QCOMPARE(kept->topLevelItem(i)->text(0), QString());
        }
    }
}

QTEST_MAIN(DifferencesTest)
#include "differences_qtest.moc"
