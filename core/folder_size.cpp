/*
 * Totals a folder's size by running one parallel walk over it behind a small observer. The
 * observer passes every report on to the caller's window and adds an error box for a folder that
 * cannot be opened.
 */
#include "core/folder_size.h"

#include "core/text.h"
#include "core/walk_setup.h"

namespace sylke {
namespace {

// GetFolderSize's own observer: passes the facts on, and tells of a folder that cannot be
// opened in a box when asked to.
class FolderSizeObserver final : public WalkObserver {
public:
    FolderSizeObserver(WalkObserver& window, bool showMessages)
        : window_(window), showMessages_(showMessages) {}
    void FolderFinished(std::string_view path) override { window_.FolderFinished(path); }
    bool WantsFinishedFolder() override { return window_.WantsFinishedFolder(); }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        window_.ShowMessage(text, caption, icon);
    }
    void Unreadable(std::string_view path, int error, std::int64_t entries) override {
        window_.Unreadable(path, error, entries);
        // An entries count of 0 means the folder itself could not be opened or listed. A count
        // above 0 means only some entries failed, and no box is shown for that.
        if (showMessages_ && entries == 0)
            window_.ShowMessage("Repertoire inexistant !", ErrorCaptionWithItem(325, path),
                                MessageIcon::Error);
    }

private:
    WalkObserver& window_;
    bool showMessages_;
};

}  // namespace

std::int64_t GetFolderSize(const char* path, WalkObserver& statusWindow, bool showMessages,
                           std::stop_token stop) {
    // A null path gives 0 without walking or reporting anything.
    if (path == nullptr) return 0;
    FolderSizeObserver observer(statusWindow, showMessages);
    ParallelWalk walk = MakeWalk(observer, std::move(stop));
    return walk.WalkPath(path).bytes;
}

}  // namespace sylke
