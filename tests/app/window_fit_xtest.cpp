// The main window on a small screen: run it on a display of 1280x900 with QT_SCALE_FACTOR=2
// (x_session.sh gives it one), and every control must be on the screen, whole, and usable.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "app/control_ids.h"
#include "app/sylke_dlg.h"

using namespace sylke;

class WindowFitTest : public QObject {
    Q_OBJECT

  private slots:
    void everyControlIsOnTheScreen();
};

void WindowFitTest::everyControlIsOnTheScreen() {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    CSylkeDlg dialog;
    QDir::setCurrent(previous);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(500);  // the window manager places the window and gives it its frame
    const QScreen* screen = dialog.screen();
    QVERIFY(screen != nullptr);
    qInfo() << "scale" << dialog.devicePixelRatioF() << "screen" << screen->geometry() << "window"
            << dialog.frameGeometry();
    const QRect visible = screen->geometry();
    QVERIFY2(visible.contains(dialog.frameGeometry()), "the whole window, frame included");
    for (int id :
         {IDC_SOURCE,      IDC_BROWSE_SOURCE, IDC_MIRROR,      IDC_BROWSE_MIRROR, IDC_CONTENT_CHECK,
          IDC_CHECK_FILE,  IDC_CHECK_EMAIL,   IDC_LIST_SOURCE, IDC_LIST_MIRROR,   IDC_STATUS,
          IDC_SCAN,        IDC_CANCEL_CLEAR,  IDC_FILE_NAME,   IDC_EMAIL,         IDC_FROM,
          IDC_SMTP_SERVER, IDC_SEND_OPTIONS,  IDC_REPORT,      IDC_SAVE_SETTINGS, IDC_ABOUT,
          IDC_QUIT}) {
        QWidget* control = dialog.Control(id);
        QVERIFY(control != nullptr);
        const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
        const QString where = QStringLiteral("control %1 at %2,%3 %4x%5")
                                  .arg(id)
                                  .arg(onScreen.x())
                                  .arg(onScreen.y())
                                  .arg(onScreen.width())
                                  .arg(onScreen.height());
        QVERIFY2(control->isVisible(), qPrintable(where));
        QVERIFY2(visible.contains(onScreen), qPrintable(where + " is off the screen"));
        // Not cut by the window or a group box: all of it can be seen and clicked.
        QVERIFY2(control->visibleRegion().boundingRect() == control->rect(),
                 qPrintable(where + " is cut"));
        // A button's caption is whole (its mnemonic's "&" is not drawn); another control has at
        // least its least size.
        const auto* button = qobject_cast<QAbstractButton*>(control);
        const int least =
            button != nullptr
                ? button->fontMetrics().horizontalAdvance(QString(button->text()).remove('&')) + 4
                : control->minimumSizeHint().width();
        QVERIFY2(control->width() >= least, qPrintable(where + " is narrower than its text"));
    }
    // For a person to look at: SYLKE_X_SHOT=<file.png>.
    if (qEnvironmentVariableIsSet("SYLKE_X_SHOT"))
        dialog.grab().save(qEnvironmentVariable("SYLKE_X_SHOT"));
    dialog.done(0);
}

QTEST_MAIN(WindowFitTest)
#include "window_fit_xtest.moc"
