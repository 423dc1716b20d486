// The workers' message boxes on a real X display, driven as a person drives them: the window
// run as the program runs it, "Générer rapport" pressed with the mouse (xdotool), each box's
// OK clicked, and each box gone afterwards. Under a window manager the boxes must also come up
// above the window. Run by x_session.sh, which gives it a display of its own.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "app/control_ids.h"
#include "app/message_presenter.h"
#include "app/sylke_dlg.h"
#include "visible_boxes.h"

using namespace sylke;

namespace {

// A real click at `p` on the screen, through the X server.
bool ClickAt(QPoint p) {
    return QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(p.x()),
                                         QString::number(p.y()), "click", "1"}) == 0;
}

bool Click(QWidget* widget) { return ClickAt(widget->mapToGlobal(widget->rect().center())); }

// Asks the window manager to close `window`, as its close box or Alt+F4 does: the box must
// take the manager's request like its OK. (A click on the drawn close box depends on frame
// extents that reach Qt late, which made the test miss now and then.)
bool CloseThroughWindowManager(QWidget* window) {
    const QString id = QString::number(window->winId());
    return QProcess::execute("xdotool", {"windowactivate", "--sync", id}) == 0 &&
           QProcess::execute("xdotool", {"key", "--clearmodifiers", "alt+F4"}) == 0;
}

// The client windows from bottom to top, as the window manager stacks them; empty without one.
QList<WId> Stacking() {
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    xprop.waitForFinished();
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    QList<WId> ids;
    const qsizetype hash = out.indexOf('#');
    if (hash < 0) return ids;
    for (const QString& id : out.mid(hash + 1).split(',', Qt::SkipEmptyParts))
        ids << id.trimmed().toULongLong(nullptr, 16);
    return ids;
}

}  // namespace

class WorkerBoxTest : public QObject {
    Q_OBJECT

  private slots:
    void boxesComeUpAboveAndCloseWithTheirOk();
    void onlyAWalksBoxesStopAtTheBound();
};

void WorkerBoxTest::boxesComeUpAboveAndCloseWithTheirOk() {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());  // no settings, so no listing: the worker has nothing to send
    CSylkeDlg dialog;
    QDir::setCurrent(previous);
    // An output ticked: it is the worker that answers, with a box of its own.
    dialog.CheckBox(IDC_CHECK_FILE);
    auto* report = qobject_cast<QPushButton*>(dialog.Control(IDC_REPORT));

    QStringList failures;
    const auto check = [&](bool ok, const QString& what) {
        if (!ok) failures << what;
        return ok;
    };
    QTimer::singleShot(0, [&] {
        // Inside the window's own run, as the program runs it.
        [&] {
            if (!check(QTest::qWaitForWindowExposed(&dialog), "window shown")) return;
            check(QApplication::activeModalWidget() == nullptr, "the window is not modal");
            QTest::qWait(300);  // the window manager places the window
            // Twice: the boxes must not pile up out of reach. Under a window manager, a third
            // time, closed by the manager.
            const bool managed = !Stacking().isEmpty();
            for (int press = 0; press < (managed ? 3 : 2); ++press) {
                if (!check(Click(report), "xdotool click on the report button")) return;
                if (!check(QTest::qWaitFor([] { return VisibleBoxes().size() == 1; }, 10000),
                           "one box after each press"))
                    return;
                QMessageBox* box = VisibleBoxes().front();
                check(box->text() == QStringLiteral("Aucun rapport a envoyer"), "box text");
                check(QTest::qWaitForWindowExposed(box), "box shown");
                QTest::qWait(300);  // the window manager places the box
                // It stacks a new box when it gets to it, later on a loaded machine.
                const auto above = [&] {
                    const QList<WId> stack = Stacking();
                    return stack.contains(box->winId()) &&
                           stack.indexOf(box->winId()) > stack.indexOf(dialog.winId());
                };
                if (managed) check(QTest::qWaitFor(above, 5000), "box stacked above the window");
                if (press == 2) {
                    // On a loaded machine the activation may land after the key: the request is
                    // made again, a few times, while the box stays.
                    bool sent = false;
                    for (int attempt = 0; attempt < 3 && !VisibleBoxes().isEmpty(); ++attempt) {
                        sent = CloseThroughWindowManager(box) || sent;
                        if (QTest::qWaitFor([] { return VisibleBoxes().isEmpty(); }, 3000)) break;
                    }
                    if (!check(sent, "xdotool close through the manager")) return;
                } else {
                    QAbstractButton* ok = box->button(QMessageBox::Ok);
                    if (!check(ok != nullptr && Click(ok), "xdotool click on OK")) return;
                }
                check(QTest::qWaitFor([] { return VisibleBoxes().isEmpty(); }, 10000),
                      press == 2 ? "the box went when the manager closed it"
                                 : "the box went with its OK");
            }
        }();
        dialog.done(0);
    });
    dialog.Run();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
}

// A walk that meets thousands of unreadable folders opens a few boxes only; a refusal from
// another worker must still open its box however many the walk left up.
void WorkerBoxTest::onlyAWalksBoxesStopAtTheBound() {
    QWidget owner;
    MessagePresenter presenter(&owner);
    const int bound = static_cast<int>(MessagePresenter::kMaxPostedBoxes);
    for (int i = 0; i < bound + 3; ++i)
        presenter.Post("Repertoire inexistant !", "Erreur", MessageIcon::Error, true);
    QTRY_COMPARE(VisibleBoxes().size(), bound);
    presenter.Post("Un serveur smtp doit etre précisé", "Erreur", MessageIcon::Error);
    QTRY_COMPARE(VisibleBoxes().size(), bound + 1);
    const QList<QMessageBox*> boxes = VisibleBoxes();
    QVERIFY(std::any_of(boxes.begin(), boxes.end(), [](QMessageBox* box) {
        return box->text() == QStringLiteral("Un serveur smtp doit etre précisé");
    }));
    presenter.CloseAll();
}

QTEST_MAIN(WorkerBoxTest)
#include "worker_box_xtest.moc"
