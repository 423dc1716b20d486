#include "core/scan_worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/content_scan.h"
#include "core/error_text.h"
#include "core/localise.h"
#include "core/text.h"
#include "core/walk_setup.h"
#include "core/walk_syscalls.h"

namespace sylke {
namespace {

// The status line shows at most this many paths a second of a running walk; building a
// path for every folder of a very deep tree would cost more than the walk.
constexpr std::chrono::milliseconds kStatusInterval{25};

// Routes what the walk of one root reports to the watcher, and keeps the short totals for the
// root's summary. Walker threads call it; it never waits for anyone.
class ScanObserver final : public WalkObserver {
public:
    ScanObserver(WorkerEvents& events, bool showMessages, std::vector<ShortTotal>& shortTotals)
        : events_(events), showMessages_(showMessages), shortTotals_(shortTotals) {}
    void FolderFinished(std::string_view path) override {
        events_.Status(path);
        const std::lock_guard lock(mutex_);
        lastStatus_ = std::chrono::steady_clock::now();
    }
    bool WantsFinishedFolder() override {
        const std::lock_guard lock(mutex_);
        return std::chrono::steady_clock::now() - lastStatus_ >= kStatusInterval;
    }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        events_.ShowMessage(text, caption, icon);
    }
    void Unreadable(std::string_view path, int error, std::int64_t entries) override {
        const std::string reason = ShortTotalReason(error, entries);
        {
            const std::lock_guard lock(mutex_);
            shortTotals_.push_back({std::string(path), reason});
        }
        events_.Trouble("total incomplet : " + std::string(path) + " : " + reason);
        if (showMessages_ && entries == 0)
            events_.ShowMessage("Repertoire inexistant !", ErrorCaptionWithItem(325, path),
                                MessageIcon::Error);
    }

private:
    WorkerEvents& events_;
    bool showMessages_;
    std::mutex mutex_;
    std::vector<ShortTotal>& shortTotals_;
    std::chrono::steady_clock::time_point lastStatus_{};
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

// A root's own entries: the folders to walk (links to folders included, as the user sees
// them), in ascending byte order, the order in which the report pairs them; and the total of
// everything else directly in it.
struct RootEntries {
    std::vector<std::string> folders;
    FolderTotal files;
    FolderDigest filesDigest;
    std::int64_t failed = 0;
    int firstError = 0;
    bool overflowed = false;
};

RootEntries ListRootEntries(DIR* dir) {
    RootEntries root;
    EntrySum files;
    const int fd = ::dirfd(dir);
    for (;;) {
        errno = 0;  // readdir tells its end from its failure only by errno
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0 && root.failed++ == 0) root.firstError = errno;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (entry->d_type == DT_DIR) {
            root.folders.emplace_back(name);
            continue;
        }
        struct stat st{};
        if (StatEntry(fd, name, &st) != 0) {
            if (errno != ENOENT && root.failed++ == 0) root.firstError = errno;
            continue;
        }
        struct stat target{};
        if (S_ISDIR(st.st_mode) ||
            (S_ISLNK(st.st_mode) && ::fstatat(fd, name, &target, 0) == 0 &&
             S_ISDIR(target.st_mode))) {
            root.folders.emplace_back(name);
            continue;
        }
        files.Add(EntryDigest(name, KindOfMode(st.st_mode), st.st_size));
        if (st.st_size < 0 || __builtin_add_overflow(root.files.bytes, st.st_size, &root.files.bytes)) {
            root.files.bytes = INT64_MAX;
            root.overflowed = true;
        }
        ++root.files.files;
    }
    root.filesDigest = files.Digest();
    std::sort(root.folders.begin(), root.folders.end());
    return root;
}

struct RootSide {
    ListingId listing;
    int line;
    bool captionNamesRoot;
};

// What the scan keeps of a root.
struct ListedRoot {
    Listing rows;
    RootSummary summary;
    std::optional<std::pair<dev_t, ino_t>> identity{};  // of the root folder, once open
};

std::string SameFolderText(const std::string& mirror, const std::string& source) {
    return "le miroir est le dossier source lui-même : " + mirror + " (source : " + source + ")";
}

// `source`: the source's listing, when this root is the mirror.
ListedRoot ListRoot(const std::string& typed, const RootSide& side, const WorkerParams& params,
                    const std::stop_token& stop, const ListedRoot* source = nullptr) {
    WorkerEvents& events = *params.pDlg;
    const bool showMessages = params.bShowMessages != 0;
    ListedRoot listed;
    std::string root = typed;
    if (root.empty() || root.back() != '/') root += '/';
    RootSummary& summary = listed.summary;
    summary.path = root;

    // An empty field must not become "/", the whole file system.
    const int fd = typed.empty() ? (errno = ENOENT, -1) : OpenFolder(AT_FDCWD, root.c_str(), true);
    DirStream dir(fd >= 0 ? ::fdopendir(fd) : nullptr);
    if (dir.get() == nullptr) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        if (stop.stop_requested()) return listed;  // nothing of a cancelled scan is said afterwards
        events.Trouble("Repertoire inexistant : " + typed + " (" + ErrorText(err) + ")");
        if (showMessages)
            events.ShowMessage("Repertoire inexistant !",
                               side.captionNamesRoot ? ErrorCaptionWithItem(side.line, typed)
                                                     : ErrorCaption(side.line),
                               MessageIcon::Error);
        summary.shortTotals.push_back({typed, ShortTotalReason(err, 0)});
        return listed;
    }

    struct stat rootStat{};
    if (::fstat(::dirfd(dir.get()), &rootStat) == 0)
        listed.identity = std::make_pair(rootStat.st_dev, rootStat.st_ino);
    // A link or a mount may make the mirror's text reach the source after all.
    if (source != nullptr && listed.identity && listed.identity == source->identity) {
        const std::string text = SameFolderText(typed, source->summary.path);
        events.Trouble(text);
        if (showMessages) events.ShowMessage(text, "Erreur", MessageIcon::Error);
        summary.sameAsSource = true;
        return listed;
    }

    const RootEntries entries = ListRootEntries(dir.get());
    summary.listed = true;
    summary.fileBytes = entries.files.bytes;
    summary.files = entries.files.files;
    summary.filesDigest = entries.filesDigest;
    ScanObserver observer(events, showMessages, summary.shortTotals);
    if (entries.failed > 0) observer.Unreadable(typed, entries.firstError, entries.failed);
    if (entries.overflowed) observer.Unreadable(typed, EOVERFLOW, 0);
    auto index = std::make_shared<FolderIndex>();
    ParallelWalk walk = MakeWalk(observer, stop);
    walk.SetIndex(index.get());
    // A mirror inside the source is all reached by the source's walk: it differs as it always
    // has, by its rows, not as a folder shared with the source.
    const FolderIndex* sourceIndex = source != nullptr ? source->summary.index.get() : nullptr;
    if (sourceIndex != nullptr && listed.identity &&
        !sourceIndex->Contains(listed.identity->first, listed.identity->second))
        walk.SetSourceIndex(sourceIndex);
    const std::vector<std::string>& names = entries.folders;
    walk.WalkChildren(::dirfd(dir.get()), root, names, [&](std::size_t i, const FolderOutcome& total) {
        ListingRow row{root + names[i], SizeText(total.bytes), total.bytes, total.files,
                       total.digest, total.sharedWithSource};
        events.RowListed(side.listing, row);
        events.Status(row.path);
        listed.rows.push_back(std::move(row));
    });
    summary.index = std::move(index);
    return listed;
}

// Whether both texts name one folder, however written (a trailing "/", "..", a link, a bind
// mount): same device and inode.
bool SameFolder(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa{}, sb{};
    return ::stat((a + "/").c_str(), &sa) == 0 && ::stat((b + "/").c_str(), &sb) == 0 &&
           S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

ScanResult ScanThreadProc(const ScanRequest& request, const WorkerParams& params,
                          std::stop_token stop) {
    WorkerEvents& events = *params.pDlg;
    const bool showMessages = params.bShowMessages != 0;
    const auto began = std::chrono::steady_clock::now();
    ScanResult result;
    const auto finish = [&] {
        result.elapsedSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now() - began)
                                    .count();
        if (!stop.stop_requested()) events.Status("Scan terminé");
        return std::move(result);
    };
    // A mirror that is the source would concord with itself every night: no walk at all.
    if (SameFolder(request.source, request.mirror)) {
        const std::string text = SameFolderText(request.mirror, request.source);
        events.Trouble(text);
        if (showMessages) events.ShowMessage(text, "Erreur", MessageIcon::Error);
        result.sourceRoot.path = request.source;
        result.mirrorRoot.path = request.mirror;
        result.mirrorRoot.sameAsSource = true;
        return finish();
    }
    ListedRoot source = ListRoot(request.source, {ListingId::Source, 28, true}, params, stop);
    if (stop.stop_requested()) return finish();
    ListedRoot mirror =
        ListRoot(request.mirror, {ListingId::Mirror, 78, false}, params, stop, &source);
    result.source = std::move(source.rows);
    result.sourceRoot = std::move(source.summary);
    result.mirror = std::move(mirror.rows);
    result.mirrorRoot = std::move(mirror.summary);
    if (stop.stop_requested()) return finish();
    result.Pair();

    // Where the rows that differ differ, while the folders are still in the cache.
    result.localisations = LocaliseDifferences(result.pairs, result, stop);
    if (stop.stop_requested()) return finish();
    // The contents last, when asked: the listing and its totals are shown meanwhile.
    if (request.content.slices > 0) result.content = RunContentCheck(events, request.content, result, result.pairs, stop);
    return finish();
}

}  // namespace sylke
