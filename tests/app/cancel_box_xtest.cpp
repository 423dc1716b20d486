// "Annuler" pressed while the scan worker's box "Repertoire inexistant !" is up, a real box on
// a real X display: the scan stops at once. The box belongs to no window and holds up only the
// worker, so the cancel must not wait for someone to dismiss it. Run by x_session.sh.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>

#include "../core/syscall_hook.h"
#include "app/control_ids.h"
#include "app/sylke_dlg.h"
#include "core/walk/walk_syscalls.h"
#include "visible_boxes.h"

using namespace sylke;

namespace {

// The first-level folder that cannot be opened; it sorts first, so its box comes up while
// the rest of the walk is still ahead.
constexpr const char* kLocked = "a-locked";

// Every folder takes a while to open, as on a disk that seeks, so the walk outlasts the
// test's steps however fast the machine; the locked one is refused as a folder of mode 000
// is refused to anyone but root.
int SlowOpenLockedRefused(int dirFd, const char* name, bool follow) {
    const char* slash = std::strrchr(name, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : name, kLocked) == 0) {
        errno = EACCES;
        return -1;
    }
    ::usleep(5000);
    return OpenFolderReal(dirFd, name, follow);
}

}  // namespace

class CancelBoxTest : public QObject {
    Q_OBJECT

  private slots:
    void cancelWithTheBoxUpEndsTheScanAtOnce();
};

void CancelBoxTest::cancelWithTheBoxUpEndsTheScanAtOnce() {
    QTemporaryDir dir;
    const QString source = dir.filePath("src");
    QVERIFY(QDir().mkpath(source + "/" + kLocked));
    for (int i = 0; i < 600; ++i)
        for (int j = 0; j < 3; ++j)
            QVERIFY(QDir().mkpath(
                QStringLiteral("%1/f%2/s%3").arg(source).arg(i, 3, 10, QChar('0')).arg(j)));
    QVERIFY(QDir().mkpath(dir.filePath("mir")));

    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());  // no settings file here
    CSylkeDlg dialog;
    QDir::setCurrent(previous);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.SetControlText(IDC_SOURCE, source.toStdString());
    dialog.SetControlText(IDC_MIRROR, dir.filePath("mir").toStdString());

    testing_support::ScopedOpenFolder slowOpen(&SlowOpenLockedRefused);
    dialog.OnScan();
    const std::shared_ptr<ScanJob> job = dialog.CurrentScan();
    QVERIFY(job != nullptr);
    const bool boxUp = QTest::qWaitFor(
        [] {
            const QList<QMessageBox*> boxes = VisibleBoxes();
            return boxes.size() == 1 && boxes.front()->text() == "Repertoire inexistant !";
        },
        10000);
    const bool runningWithBoxUp = boxUp && !job->Ended();

    // Pressed as a person presses it: the window stays usable while the box is up.
    bool endedInTime = false;
    qint64 elapsedMs = -1;
    if (runningWithBoxUp) {
        auto* cancel = qobject_cast<QPushButton*>(dialog.Control(IDC_CANCEL_CLEAR));
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(cancel, Qt::LeftButton);
        endedInTime = QTest::qWaitFor([&] { return job->Ended(); }, 100);
        elapsedMs = clock.elapsed();
    }

    // Whatever the outcome, the worker is let go before the dialog ends.
    slowOpen.Restore();
    for (QMessageBox* box : VisibleBoxes()) box->done(QMessageBox::Ok);
    dialog.OnCancelClear();
    const bool endedAtAll = QTest::qWaitFor([&] { return job->Ended(); }, 20000);

    QVERIFY2(boxUp, "the box \"Repertoire inexistant !\" came up");
    QVERIFY2(runningWithBoxUp,
             "the walk must still be running with the box up for this test to mean much");
    QVERIFY2(endedInTime, qPrintable(QStringLiteral("the scan worker ended within 100 ms of "
                                                    "\"Annuler\" (still running after %1 ms)")
                                         .arg(elapsedMs)));
    QVERIFY(endedAtAll);
    QVERIFY(!dialog.ScanRunning());
}

QTEST_MAIN(CancelBoxTest)
#include "cancel_box_xtest.moc"
