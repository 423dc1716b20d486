#include "core/fct.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/control_ids.h"
#include "core/parallel_walk.h"
#include "core/text.h"

namespace sylke {

std::int64_t GetFolderSize(const char* path, WalkObserver& statusWindow, bool showMessages,
                           std::stop_token stop) {
    if (path == nullptr) return 0;
    ParallelWalk walk(statusWindow, showMessages, std::move(stop));
    return walk.WalkPath(path);
}

namespace {

// Routes what the walk reports to the window, tagged with the scan's stop token so that
// nothing of a cancelled scan lands after the cancel.
class ScanObserver final : public WalkObserver {
public:
    ScanObserver(SylkeView& view, const std::stop_token& stop) : view_(view), stop_(stop) {}
    void FolderFinished(std::string_view path) override { view_.SetScanStatus(path, stop_); }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        view_.ShowMessage(text, caption, icon);
    }
    void FolderUnreadable(std::string_view path, int error) override {
        view_.ReportTrouble("Dossier illisible, total incomplet : " + std::string(path) + " (" +
                            std::strerror(error) + ")");
    }

private:
    SylkeView& view_;
    const std::stop_token& stop_;
};

class DirStream {
public:
    explicit DirStream(DIR* dir) : dir_(dir) {}
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    ~DirStream() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// Names of the folders directly in `dir` (links to folders included), as unsigned bytes
// in ascending order, the order in which the report pairs them.
std::vector<std::string> FirstLevelFolders(DIR* dir) {
    std::vector<std::string> names;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st{};
            folder = ::fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct RootSide {
    int controlId;
    ListingId listing;
    int line;
    bool captionNamesRoot;
};

void ListRoot(SylkeView& view, const RootSide& side, bool showMessages,
              const std::stop_token& stop) {
    std::string root = view.ControlText(side.controlId);
    const std::string typed = root;
    if (root.empty() || root.back() != '/') root += '/';

    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DirStream dir(fd >= 0 ? ::fdopendir(fd) : nullptr);
    if (dir.get() == nullptr) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        view.ReportTrouble("Repertoire inexistant : " + typed + " (" + std::strerror(err) + ")");
        if (showMessages)
            view.ShowMessage("Repertoire inexistant !",
                             side.captionNamesRoot ? ErrorCaptionWithItem(side.line, typed)
                                                   : ErrorCaption(side.line),
                             MessageIcon::Error);
        return;
    }

    const std::vector<std::string> names = FirstLevelFolders(dir.get());
    ScanObserver observer(view, stop);
    ParallelWalk walk(observer, showMessages, stop);
    walk.WalkChildren(::dirfd(dir.get()), root, names, [&](std::size_t i, std::int64_t total) {
        std::string path = root + names[i];
        view.AppendRow(side.listing, ListingRow{path, SizeText(total)}, stop);
        view.SetScanStatus(path, stop);
    });
}

}  // namespace

int ScanThreadProc(WorkerParams* params, std::stop_token stop) {
    SylkeView& view = *params->pDlg;
    ListRoot(view, {IDC_SOURCE, ListingId::Source, 28, true}, params->bShowMessages != 0, stop);
    if (stop.stop_requested()) return 0;
    // The mirror's text is read only now: a change made during the source listing counts.
    ListRoot(view, {IDC_MIRROR, ListingId::Mirror, 78, false}, params->bShowMessages != 0, stop);
    if (stop.stop_requested()) return 0;
    view.SetScanStatus("Scan terminé", stop);
    return 0;
}

}  // namespace sylke
