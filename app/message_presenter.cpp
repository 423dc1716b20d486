/*
 * Sends each message to one of three places: a hook set by the caller, a line on standard error
 * when lines-only is on or the platform has no display, or a real QMessageBox. ShowOwned and Ask
 * run on the GUI thread and open modal boxes. Post can be called from any thread and queues its
 * work to the GUI thread. There, OpenUnowned keeps each non-modal box in open_ until the box
 * finishes. CloseAll sets closing_, which makes later posts return at once, and finishes the boxes
 * still open.
 */
#include "app/message_presenter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "run/output_line.h"

namespace sylke {
namespace {

// Only errors get an icon; any other MessageIcon shows a box without one.
QMessageBox::Icon BoxIcon(MessageIcon icon) {
    return icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
}

void WriteBoxLine(const std::string& text, const std::string& caption) {
    WriteLine(stderr, caption + ": " + text);
}

}  // namespace

MessagePresenter::MessagePresenter(QWidget* owner) : owner_(owner) {}

MessagePresenter::~MessagePresenter() = default;

// The offscreen and minimal platforms show no window, so a box there would wait for a click that
// cannot come.
bool MessagePresenter::HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Returns true when the message was handled without a box. The hook comes first, so a test's hook
// still receives boxes on the offscreen platform.
bool MessagePresenter::ToHookOrStderr(const std::string& text, const std::string& caption,
                                      MessageIcon icon) {
    if (hook_) {
        hook_(text, caption, icon);
        return true;
    }
    if (linesOnly_.load() || !HasDisplay()) {
        WriteBoxLine(text, caption);
        return true;
    }
    return false;
}

void MessagePresenter::ShowOwned(std::string_view text, std::string_view caption,
                                 MessageIcon icon) {
    const std::string t(text), c(caption);
    if (ToHookOrStderr(t, c, icon)) return;
    QMessageBox box(BoxIcon(icon), QString::fromUtf8(c), QString::fromUtf8(t), QMessageBox::Ok,
                    owner_);
    box.exec();
}

bool MessagePresenter::Ask(std::string_view text, std::string_view caption, std::string_view yes,
                           std::string_view no) {
    const std::string t(text), c(caption);
    // The ask hook is checked before lines-only, so a test decides the answer even on a run
    // without a display.
    if (askHook_) return askHook_(t, c);
    if (linesOnly_.load() || !HasDisplay()) return true;
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(c), QString::fromUtf8(t),
                    QMessageBox::NoButton, owner_);
    QPushButton* yesButton = box.addButton(QString::fromUtf8(yes.data(), qsizetype(yes.size())),
                                           QMessageBox::AcceptRole);
    QPushButton* noButton =
        box.addButton(QString::fromUtf8(no.data(), qsizetype(no.size())), QMessageBox::RejectRole);
    // A key pressed once too often keeps what is there.
    box.setDefaultButton(noButton);
    box.setEscapeButton(noButton);
    box.exec();
    // Only choosing the yes button gives true; Escape gives the no button, so it gives false.
    return box.clickedButton() == yesButton;
}

void MessagePresenter::Post(std::string_view text, std::string_view caption, MessageIcon icon,
                            bool fromWalk) {
    // Checked before the strings are copied: after CloseAll, a worker's post costs nothing.
    if (closing_.load()) return;
    std::string t(text), c(caption);
    // Decided on the calling thread, so the line goes out at once without waiting for the event
    // loop.
    if (!hook_ && (linesOnly_.load() || !HasDisplay())) {
        WriteBoxLine(t, c);  // needs no GUI thread
        return;
    }
    // Queued onto this object's thread, so the box is made on the GUI thread. The strings are
    // moved into the lambda so they outlive the caller's views.
    QMetaObject::invokeMethod(
        this,
        [this, t = std::move(t), c = std::move(c), icon, fromWalk] {
            // closing_ is checked again because CloseAll may have run between the post and this
            // call.
            if (closing_.load() || ToHookOrStderr(t, c, icon)) return;
            // The cap counts every open unowned box, not only a walk's. With 8 open, a walk's
            // ninth box is dropped, while a post that is not from a walk still opens.
            if (fromWalk && open_.size() >= kMaxPostedBoxes) return;
            OpenUnowned(t, c, icon);
        },
        Qt::QueuedConnection);
}

void MessagePresenter::StackAboveOwner(QWidget& box) const {
    // Transient for the window, not its child: the window manager keeps it above the window,
    // while the window, disabled or not, neither blocks it nor takes it along.
    QWindow* ownerWindow = owner_ != nullptr ? owner_->window()->windowHandle() : nullptr;
    if (ownerWindow == nullptr) return;
    box.winId();  // makes the box's native window, so that it can be told its stacking
    if (QWindow* boxWindow = box.windowHandle()) boxWindow->setTransientParent(ownerWindow);
}

void MessagePresenter::OpenUnowned(const std::string& text, const std::string& caption,
                                   MessageIcon icon) {
    // No parent is given: the box is a top-level window held by open_, not by the owner's object
    // tree.
    auto box = std::make_unique<QMessageBox>(BoxIcon(icon), QString::fromUtf8(caption),
                                             QString::fromUtf8(text), QMessageBox::Ok);
    box->setWindowModality(Qt::NonModal);
    StackAboveOwner(*box);
    QMessageBox* shown = box.get();
    connect(shown, &QDialog::finished, this, [this, shown] {
        // Deleted later: the box is still inside its own signal.
        QTimer::singleShot(0, this, [this, shown] {
            // Erasing destroys the unique_ptr and with it the box.
            std::erase_if(open_, [shown](const auto& b) { return b.get() == shown; });
        });
    });
    open_.push_back(std::move(box));
    shown->show();
}

void MessagePresenter::CloseAll() {
    closing_.store(true);
    // done emits finished for each box, but the erase it leads to is queued, so open_ does not
    // change while this loop runs.
    for (const auto& box : open_) box->done(QMessageBox::Ok);
}

}  // namespace sylke
