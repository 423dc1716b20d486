// Scans run from the window: rows, refusals, cancel, ending while a scan runs, and the
// unattended sequence, run for real.
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "../core/syscall_hook.h"
#include "app/control_ids.h"
#include "app/listing_widget.h"
#include "app/sylke_dlg.h"
#include "app/watched_run.h"
#include "core/walk/walk_syscalls.h"
#include "message_log.h"
#include "run/auto_mode.h"
#include "settings/settings_reader.h"

using namespace sylke;

namespace {

void WriteFile(const QString& path, qsizetype size) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}

// `folders` first-level folders, each with `below` empty sub-folders: a walk that takes a while.
void MakeWideTree(const QString& root, int folders, int below) {
    for (int i = 0; i < folders; ++i)
        for (int j = 0; j < below; ++j)
            QVERIFY(QDir().mkpath(
                QStringLiteral("%1/f%2/s%3").arg(root).arg(i, 3, 10, QChar('0')).arg(j)));
}

QString StatusText(CSylkeDlg& dialog) {
    return qobject_cast<QLineEdit*>(dialog.Control(IDC_STATUS))->text();
}

// Each folder takes a while to open, as on a disk that seeks: the walk is surely still
// running when the first row lands, however fast the machine.
int SlowOpen(int dirFd, const char* name, bool follow) {
    ::usleep(5000);
    return OpenFolderReal(dirFd, name, follow);
}

// Holds every folder's opening while set, as a hung network share does.
std::atomic<bool> g_holdOpens{false};
int HeldOpen(int dirFd, const char* name, bool follow) {
    while (g_holdOpens.load()) ::usleep(1000);
    return OpenFolderReal(dirFd, name, follow);
}

// The listing's rows, not the blank lines that face a folder of the other side.
int Rows(CSylkeDlg& dialog, int listId) {
    return static_cast<int>(
        ReadListing(*qobject_cast<QTreeWidget*>(dialog.Control(listId))).size());
}

}  // namespace

class ScanDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void scanListsFoldersInNameOrder();
    void unreadableRootsAreReported_data();
    void unreadableRootsAreReported();
    void statusSaysWhatTheBoxSaid();
    void refusalsWhileScanning();
    void cancelDuringWalk();
    void cancelWhenIdleClearsTheStatus();
    void listingsKeepPathBytes();
    void endingDuringScanIsPrompt();
    void unattendedRunDeliversAndEnds();
    void mirrorOnAnotherMachine();
    void closingDuringUnattendedRunCancelsIt();
    void closedRunThatDoesNotStopStillSaysTrouble();

  private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<CSylkeDlg> dialog_;
    MessageLog log_;
    QString previous_;

    // A sylke.ini in the current folder, file output, with `extra` lines.
    void WriteSettings(const char* extra, const QString& sourceRoot = {}) {
        const QString source = sourceRoot.isEmpty() ? dir_->filePath("src") : sourceRoot;
        const QString mirror = dir_->filePath("mir");
        QFile ini(dir_->filePath("sylke.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(("source=" + source + "\nmirroir=" + mirror + "\ntype_sortie=1\n").toUtf8() +
                  extra);
    }

    void SetRoots(const QString& source, const QString& mirror) {
        dialog_->SetControlText(IDC_SOURCE, source.toStdString());
        dialog_->SetControlText(IDC_MIRROR, mirror.toStdString());
    }
};

void ScanDialogTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_->path());  // no "sylke.ini" here
    dialog_ = std::make_unique<CSylkeDlg>();
    log_ = {};
    log_.Attach(*dialog_);
}

void ScanDialogTest::cleanup() {
    dialog_.reset();
    QDir::setCurrent(previous_);
    dir_.reset();
}

void ScanDialogTest::scanListsFoldersInNameOrder() {
    const QString src = dir_->filePath("src");
    const QString dst = dir_->filePath("dst");
    // Created out of order; a file in the root goes to the root's summary; "..." is a folder
    // like others.
    for (const char* name : {"zeta", "Alpha", "beta", "..."}) QDir().mkpath(src + "/" + name);
    WriteFile(src + "/zeta/big.bin", 5 * 1024 * 1024 + 100);
    QDir().mkpath(src + "/beta/deep/er");
    WriteFile(src + "/beta/deep/er/a.bin", 3000);
    WriteFile(src + "/beta/b.bin", 1023);
    WriteFile(src + "/Alpha/a.bin", 1023);
    WriteFile(src + "/loose.bin", 1 << 20);
    QDir().mkpath(dst + "/beta");
    WriteFile(dst + "/beta/b.bin", 2048);
    SetRoots(src + "/", dst);  // a trailing "/" is not doubled

    QElapsedTimer wall;
    wall.start();
    qobject_cast<QPushButton*>(dialog_->Control(IDC_SCAN))->click();
    QVERIFY(dialog_->ScanRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->ScanRunning(), 10000);
    const qint64 wallSeconds = wall.elapsed() / 1000;
    QTRY_VERIFY(StatusText(*dialog_).startsWith(QStringLiteral("Scan terminé — ")));

    ScanResult listings = dialog_->Result();
    // The figures only: the digests of the trees have tests of their own.
    for (Listing* side : {&listings.source, &listings.mirror})
        for (ListingRow& row : *side) row.digest = {};
    const std::string s = src.toStdString() + "/";
    const Listing expectedSource{{s + "...", "0", 0, 0},
                                 {s + "Alpha", "0", 1023, 1},
                                 {s + "beta", "3", 4023, 2},
                                 {s + "zeta", "5 120", 5 * 1024 * 1024 + 100, 1}};
    QCOMPARE(listings.source, expectedSource);
    QCOMPARE(listings.mirror, (Listing{{dst.toStdString() + "/beta", "2", 2048, 1}}));
    QCOMPARE(listings.sourceRoot.path, s);
    QVERIFY(listings.sourceRoot.listed);
    QCOMPARE(listings.sourceRoot.fileBytes, 1 << 20);
    QCOMPARE(listings.sourceRoot.files, 1);
    QVERIFY(listings.sourceRoot.shortTotals.empty());
    QVERIFY(log_.boxes.empty());
    // Whole seconds of this scan: within what the test itself saw pass.
    QVERIFY2(dialog_->ElapsedSeconds() >= 0 && dialog_->ElapsedSeconds() <= wallSeconds + 1,
             qPrintable(QString::number(dialog_->ElapsedSeconds())));
}

// A mirror given as ssh:// in sylke.ini is scanned from the window as -auto scans it: the
// window's request carries ssh= and sylke_distant=. A stand-in for ssh runs the far command
// here, through a shell, as sshd would.
void ScanDialogTest::mirrorOnAnotherMachine() {
    const QString src = dir_->filePath("src");
    const QString mir = dir_->filePath("mir");
    for (const QString& root : {src, mir}) QDir().mkpath(root + "/albums");
    WriteFile(src + "/albums/a.jpg", 3000);
    WriteFile(mir + "/albums/a.jpg", 3000);
    WriteFile(src + "/albums/b.jpg", 10);
    const QString ssh = dir_->filePath("ssh");
    QFile standIn(ssh);
    QVERIFY(standIn.open(QIODevice::WriteOnly));
    standIn.write("#!/bin/sh\nwhile [ \"$1\" != -- ]; do shift; done\nexec /bin/sh -c \"$3\"\n");
    standIn.close();
    QVERIFY(standIn.setPermissions(standIn.permissions() | QFileDevice::ExeOwner));
    QFile ini(dir_->filePath("sylke.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(("source=" + src + "\nmirroir=ssh://nas" + mir + "\nssh=" + ssh +
               "\nsylke_distant=" SYLKE_BINARY "\n")
                  .toUtf8());
    ini.close();
    dialog_ = std::make_unique<CSylkeDlg>();
    log_ = {};
    log_.Attach(*dialog_);
    QCOMPARE(dialog_->ControlText(IDC_MIRROR), "ssh://nas" + mir.toStdString());

    qobject_cast<QPushButton*>(dialog_->Control(IDC_SCAN))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->ScanRunning(), 20000);
    QVERIFY2(StatusText(*dialog_).startsWith(QStringLiteral("Scan terminé — différent")),
             qPrintable(StatusText(*dialog_)));
    QVERIFY2(StatusText(*dialog_).contains(QStringLiteral("b.jpg absent du miroir")),
             qPrintable(StatusText(*dialog_)));
    const ScanResult& result = dialog_->Result();
    QCOMPARE(result.mirror.size(), std::size_t{1});
    QCOMPARE(result.mirror[0].bytes, 3000);
    QVERIFY(log_.boxes.empty());
}

void ScanDialogTest::unreadableRootsAreReported_data() {
    QTest::addColumn<bool>("sourceMissing");
    QTest::newRow("source") << true;
    QTest::newRow("mirror") << false;
}

void ScanDialogTest::unreadableRootsAreReported() {
    QFETCH(bool, sourceMissing);
    const QString present = dir_->filePath("present");
    const QString missing = dir_->filePath("missing");
    QDir().mkpath(present + "/one");
    SetRoots(sourceMissing ? missing : present, sourceMissing ? present : missing);

    dialog_->OnScan();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->ScanRunning(), 10000);
    // The verdict says what went wrong, as soon as the scan ends.
    QTRY_VERIFY2(StatusText(*dialog_).startsWith(QStringLiteral("Scan terminé — incident")),
                 qPrintable(StatusText(*dialog_)));

    QCOMPARE(log_.boxes.size(), std::size_t{1});
    QCOMPARE(log_.boxes[0].text, std::string("Repertoire inexistant !"));
    QCOMPARE(log_.boxes[0].caption, sourceMissing
                                        ? "Fichier : fct.cpp Ligne : 28 ==>" + missing.toStdString()
                                        : std::string("Fichier : fct.cpp Ligne : 78"));
    QCOMPARE(log_.boxes[0].icon, MessageIcon::Error);
    QCOMPARE(Rows(*dialog_, IDC_LIST_SOURCE), sourceMissing ? 0 : 1);
    QCOMPARE(Rows(*dialog_, IDC_LIST_MIRROR), sourceMissing ? 1 : 0);
    QCOMPARE(dialog_->TroubleCount(), 1);
}

// A mirror field that names the source compares nothing; the line that stays after the box
// says why, not that the source could not be read.
void ScanDialogTest::statusSaysWhatTheBoxSaid() {
    QDir().mkpath(dir_->filePath("src/a"));
    SetRoots(dir_->filePath("src"), dir_->filePath("src/."));
    dialog_->OnScan();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->ScanRunning(), 10000);
    QTRY_COMPARE(log_.boxes.size(), std::size_t{1});
    const QString why = QStringLiteral("le miroir est le dossier source lui-même");
    QVERIFY2(QString::fromStdString(log_.boxes[0].text).startsWith(why),
             log_.boxes[0].text.c_str());
    QVERIFY2(StatusText(*dialog_).startsWith(QStringLiteral("Scan terminé — incident: ") + why),
             qPrintable(StatusText(*dialog_)));
}

// The running scan cannot be cleared before this thread serves its end, so both refusals are
// certain while no event is processed.
void ScanDialogTest::refusalsWhileScanning() {
    QDir().mkpath(dir_->filePath("r/a"));
    QDir().mkpath(dir_->filePath("m/a"));
    SetRoots(dir_->filePath("r"), dir_->filePath("m"));
    dialog_->OnScan();
    dialog_->OnScan();
    dialog_->OnReportButton();
    QCOMPARE(log_.boxes.size(), std::size_t{2});
    QCOMPARE(log_.boxes[0].text, std::string("Un scan a la fois"));
    QCOMPARE(log_.boxes[0].caption, std::string("Scan en cours"));
    QCOMPARE(log_.boxes[0].icon, MessageIcon::None);
    QCOMPARE(log_.boxes[1].text, std::string("Scan encore en cours"));
    QCOMPARE(log_.boxes[1].caption, std::string("Erreur"));
    QCOMPARE(log_.boxes[1].icon, MessageIcon::Error);

    // The first scan goes on; once it has ended the report is no longer refused.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog_->ScanRunning(), 10000);
    dialog_->CheckBox(IDC_CHECK_FILE);
    dialog_->SetControlText(IDC_FILE_NAME, dir_->filePath("rapport").toStdString());
    dialog_->OnReportButton();
    QCOMPARE(log_.boxes.size(), std::size_t{2});
}

void ScanDialogTest::cancelDuringWalk() {
    const QString root = dir_->filePath("wide");
    MakeWideTree(root, 60, 60);
    SetRoots(root, dir_->filePath("mirror"));
    testing_support::ScopedOpenFolder slowOpen(&SlowOpen);
    dialog_->OnScan();
    const std::shared_ptr<ScanJob> cancelled = dialog_->CurrentScan();
    QTRY_VERIFY_WITH_TIMEOUT(Rows(*dialog_, IDC_LIST_SOURCE) >= 1, 10000);
    QVERIFY2(!cancelled->Ended(), "the walk must still be running for this test to mean much");
    slowOpen.Restore();

    qobject_cast<QPushButton*>(dialog_->Control(IDC_CANCEL_CLEAR))->click();
    QVERIFY(!dialog_->ScanRunning());
    QCOMPARE(StatusText(*dialog_), QStringLiteral("Scan annulé"));
    QCOMPARE(Rows(*dialog_, IDC_LIST_SOURCE), 0);

    // A new scan starts at once, while the old worker may still unwind.
    QDir().mkpath(dir_->filePath("empty"));
    SetRoots(dir_->filePath("empty"), root);
    dialog_->OnScan();
    QVERIFY(dialog_->ScanRunning());
    QVERIFY(dialog_->CurrentScan() != cancelled);
    dialog_->OnCancelClear();

    QTRY_VERIFY_WITH_TIMEOUT(cancelled->Ended(), 5000);
    QTest::qWait(200);  // any late row or status would have landed by now
    QCOMPARE(Rows(*dialog_, IDC_LIST_SOURCE), 0);
    QCOMPARE(Rows(*dialog_, IDC_LIST_MIRROR), 0);
    QCOMPARE(StatusText(*dialog_), QStringLiteral("Scan annulé"));
    QVERIFY(log_.boxes.empty());
}

// The status line speaks of the listings: it goes with them.
void ScanDialogTest::cancelWhenIdleClearsTheStatus() {
    qobject_cast<QLineEdit*>(dialog_->Control(IDC_STATUS))->setText(QStringLiteral("avant"));
    dialog_->AppendRow(ListingId::Mirror, {"/m/a", "1"}, {});
    dialog_->OnCancelClear();
    QCOMPARE(StatusText(*dialog_), QString());
    QCOMPARE(Rows(*dialog_, IDC_LIST_MIRROR), 0);
}

void ScanDialogTest::listingsKeepPathBytes() {
    const std::string path("/data/caf\xe9/\xff");
    dialog_->AppendRow(ListingId::Source, {path, "1 024"}, {});
    const auto* list = qobject_cast<QTreeWidget*>(dialog_->Control(IDC_LIST_SOURCE));
    QVERIFY(list->topLevelItem(0)->text(1).contains(QChar::ReplacementCharacter));
    QCOMPARE(list->topLevelItem(0)->textAlignment(2) & Qt::AlignRight, int(Qt::AlignRight));
    QCOMPARE(dialog_->Result().source, (Listing{{path, "1 024"}}));
}

void ScanDialogTest::endingDuringScanIsPrompt() {
    const QString root = dir_->filePath("wide");
    MakeWideTree(root, 60, 60);
    SetRoots(root, dir_->filePath("mirror"));
    dialog_->show();
    dialog_->OnScan();
    const std::shared_ptr<ScanJob> job = dialog_->CurrentScan();
    QVERIFY(job);
    QTRY_VERIFY_WITH_TIMEOUT(Rows(*dialog_, IDC_LIST_SOURCE) >= 1, 10000);

    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QVERIFY(dialog_->isVisible());  // Escape ends nothing
    QVERIFY(dialog_->close());      // the close box does
    QVERIFY(!dialog_->isVisible());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(dialog_->StopScans(std::chrono::seconds(2)));
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(job->Ended());
    dialog_.reset();
}

// The unattended run watched by its window: the window shows the settings and the rows,
// the run delivers, ends the window and leaves its verdict.
void ScanDialogTest::unattendedRunDeliversAndEnds() {
    QDir().mkpath(dir_->filePath("src/a"));
    WriteFile(dir_->filePath("src/a/f"), 3000);
    QDir().mkpath(dir_->filePath("mir/a"));
    WriteFile(dir_->filePath("mir/a/f"), 2000);
    WriteSettings("nomfichier=rapport\n");
    dialog_.reset();
    AutoRun run(ReadSettings());
    dialog_ = std::make_unique<CSylkeDlg>(true);
    QSignalSpy finished(dialog_.get(), &QDialog::finished);
    WatchedRun watched(run, *dialog_);

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);  // the run ended the window
    QCOMPARE(dialog_->windowTitle(),
             QStringLiteral("Sylke MODE AUTOMATIQUE - aucune interaction possible dans ce mode"));
    QVERIFY(!dialog_->isEnabled());
    QCOMPARE(dialog_->ControlText(IDC_FILE_NAME), std::string("rapport"));
    QVERIFY(QFile::exists(dir_->filePath("rapport.html")));
    QTRY_COMPARE(Rows(*dialog_, IDC_LIST_SOURCE), 1);
    QCOMPARE(Rows(*dialog_, IDC_LIST_MIRROR), 1);

    QVERIFY(watched.End(std::chrono::seconds(5)));
    QVERIFY2(run.VerdictLine().starts_with("sylke: différent: "), run.VerdictLine().c_str());
    QCOMPARE(run.ExitStatus(), 1);
    QCOMPARE(run.TroubleCount(), 0);
}

// A person who closes the window of an unattended run cancels it: no report, the earlier one
// kept, trouble.
void ScanDialogTest::closingDuringUnattendedRunCancelsIt() {
    const QString root = dir_->filePath("wide");
    MakeWideTree(root, 60, 60);
    QFile earlier(dir_->filePath("rapport.html"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier report");
    earlier.close();
    WriteSettings("nomfichier=rapport\n", root);
    dialog_.reset();
    AutoRun run(ReadSettings());
    testing_support::ScopedOpenFolder slowOpen(&SlowOpen);
    dialog_ = std::make_unique<CSylkeDlg>(true);
    WatchedRun watched(run, *dialog_);
    QTRY_VERIFY_WITH_TIMEOUT(Rows(*dialog_, IDC_LIST_SOURCE) >= 1, 10000);
    QVERIFY2(!run.Ended(), "the walk must still be running for this test to mean much");
    slowOpen.Restore();

    dialog_->reject();  // what the window's close box does
    QVERIFY(watched.End(std::chrono::seconds(5)));
    QCOMPARE(run.VerdictLine(), std::string("sylke: incident: 1 problème(s)\n"));
    QCOMPARE(run.ExitStatus(), 2);
    QCOMPARE(run.TroubleCount(), 1);
    QFile kept(dir_->filePath("rapport.html"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("earlier report"));
}

// A run that does not stop in time after its window was closed (a walk stuck in the file
// system) is left to the process's end: its verdict must be trouble all the same, never empty.
void ScanDialogTest::closedRunThatDoesNotStopStillSaysTrouble() {
    QDir().mkpath(dir_->filePath("src/a"));
    QDir().mkpath(dir_->filePath("mir/a"));
    WriteSettings("nomfichier=rapport\n");
    dialog_.reset();
    AutoRun run(ReadSettings());
    g_holdOpens = true;
    testing_support::ScopedOpenFolder heldOpen(&HeldOpen);
    dialog_ = std::make_unique<CSylkeDlg>(true);
    WatchedRun watched(run, *dialog_);
    QTest::qWait(200);
    dialog_->reject();
    const bool endedInTime = watched.End(std::chrono::milliseconds(300));
    const std::string line = run.VerdictLine();
    const int status = run.ExitStatus();
    g_holdOpens = false;  // lets the walk go, so that the run ends before the test does
    heldOpen.Restore();
    QVERIFY(!endedInTime);
    QCOMPARE(line, std::string("sylke: incident: 1 problème(s)\n"));
    QCOMPARE(status, 2);
    QVERIFY(watched.End(std::chrono::seconds(5)));
    QCOMPARE(run.VerdictLine(), line);
}

QTEST_MAIN(ScanDialogTest)
#include "scan_dialog_qtest.moc"
