#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/worker_events.h"

class QMessageBox;
class QWidget;

namespace sylke {

// Shows the program's message boxes. With no display each box is a line "caption: text" on
// standard error that needs no one to dismiss it. A hook, when set, receives every box
// instead (on the GUI thread), which is how tests record them.
class MessagePresenter : public QObject {
  public:
    using Hook =
        std::function<void(const std::string& text, const std::string& caption, MessageIcon icon)>;

    explicit MessagePresenter(QWidget* owner);
    ~MessagePresenter() override;

    // Answers the questions instead of a person (tests); it is told each question's text.
    using AskHook = std::function<bool(const std::string& text, const std::string& caption)>;

    void SetHook(Hook hook) { hook_ = std::move(hook); }
    void SetAskHook(AskHook hook) { askHook_ = std::move(hook); }
    // Every box becomes its line on standard error, display or not (the unattended run).
    void SetLinesOnly(bool on) { linesOnly_.store(on); }

    // A box owned by the window, modal to it. GUI thread only.
    void ShowOwned(std::string_view text, std::string_view caption, MessageIcon icon);

    // A question owned by the window, answered by `yes` or by `no` (the default, which Enter
    // gives). With no one to ask, the answer is yes. GUI thread only.
    bool Ask(std::string_view text, std::string_view caption, std::string_view yes,
             std::string_view no);

    // A box that belongs to no window, from any thread: it opens on the GUI thread and the
    // caller goes on at once, so that a worker never waits for a person. A walk's box
    // (`fromWalk`) is not opened once kMaxPostedBoxes are open: thousands of unreadable
    // folders must not bury the screen; the report and the status line say them all.
    void Post(std::string_view text, std::string_view caption, MessageIcon icon,
              bool fromWalk = false);

    // Dismisses the open unowned boxes; later ones return at once. For the window's end.
    void CloseAll();

    static bool HasDisplay();

    static constexpr std::size_t kMaxPostedBoxes = 8;

  private:
    bool ToHookOrStderr(const std::string& text, const std::string& caption, MessageIcon icon);
    void StackAboveOwner(QWidget& box) const;
    void OpenUnowned(const std::string& text, const std::string& caption, MessageIcon icon);

    QWidget* owner_;
    Hook hook_;
    AskHook askHook_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> linesOnly_{false};
    std::vector<std::unique_ptr<QMessageBox>> open_;
};

}  // namespace sylke
