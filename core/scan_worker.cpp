#include "core/scan_worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/content/content_scan.h"
#include "core/error_text.h"
#include "core/remote/distant.h"
#include "core/remote/remote_client.h"
#include "core/report/localise.h"
#include "core/walk/root_entries.h"
#include "core/walk/walk_setup.h"
#include "core/walk/walk_syscalls.h"
#include "text/text.h"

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
        lastStatus_.store(Now(), std::memory_order_relaxed);
    }
    // Asked for every folder by every walker: no lock.
    bool WantsFinishedFolder() override {
        return Now() - lastStatus_.load(std::memory_order_relaxed) >= kStatusTicks;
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
    using Clock = std::chrono::steady_clock;
    static Clock::rep Now() { return Clock::now().time_since_epoch().count(); }
    static constexpr Clock::rep kStatusTicks =
        std::chrono::duration_cast<Clock::duration>(kStatusInterval).count();
    std::atomic<Clock::rep> lastStatus_{Now() - kStatusTicks};
};

struct RootSide {
    int line;
    bool captionNamesRoot;
};

// The mirror's trouble lines and boxes, held while the source is still being walked, so that
// they come after the source's as when the roots were walked one after the other; its rows
// and status go on at once, each listing filling in its own name order.
class HeldEvents final : public WorkerEvents {
  public:
    HeldEvents(WorkerEvents& events, bool held) : events_(events), held_(held) {}
    void RowListed(ListingId listing, const ListingRow& row) override {
        events_.RowListed(listing, row);
    }
    void Status(std::string_view text) override { events_.Status(text); }
    void Trouble(std::string_view what) override {
        const std::lock_guard lock(mutex_);
        if (held_)
            later_.push_back({std::string(what), {}, {}, true});
        else
            events_.Trouble(what);
    }
    void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) override {
        const std::lock_guard lock(mutex_);
        if (held_)
            later_.push_back({std::string(text), std::string(caption), icon, false});
        else
            events_.ShowMessage(text, caption, icon);
    }
    // Passes on what was held, in its order, and everything from now on.
    void Release() {
        const std::lock_guard lock(mutex_);
        if (!held_) return;
        held_ = false;
        for (const Held& h : later_) {
            if (h.trouble)
                events_.Trouble(h.text);
            else
                events_.ShowMessage(h.text, h.caption, h.icon);
        }
        later_.clear();
    }

  private:
    struct Held {
        std::string text, caption;
        MessageIcon icon;
        bool trouble;
    };
    WorkerEvents& events_;
    std::mutex mutex_;
    bool held_;
    std::vector<Held> later_;
};

// What the scan keeps of a root, and what its walk needs. Observers keep references into it:
// it never moves.
struct ListedRoot {
    ListedRoot(WorkerEvents& watcher, bool holdEvents) : events(watcher, holdEvents) {}
    ListedRoot(const ListedRoot&) = delete;
    ListedRoot& operator=(const ListedRoot&) = delete;

    HeldEvents events;
    Listing rows;
    RootSummary summary;
    std::optional<std::pair<dev_t, ino_t>> identity{};  // of the root folder, once open
    // Of a root on another machine: that machine's id and the root's identity there, written
    // by the thread that fetches it (the local walk reads `identity` meanwhile).
    std::string machine;
    std::optional<std::pair<dev_t, ino_t>> remoteIdentity{};
    std::string root;                                            // its text, ending in "/"
    std::unique_ptr<DIR, CloseDir> dir;                          // open while it is walked
    std::vector<std::string> names;                              // its first-level folders
    std::vector<std::pair<std::string, uid_t>> unfollowedLinks;  // sorted by name
    std::optional<ScanObserver> observer;
    std::shared_ptr<FolderIndex> index;   // filled by the walk, then the summary's
    std::vector<LinkedFile> linkedFiles;  // its files with more than one name
    bool toWalk = false;
};

std::string SameFolderText(const std::string& mirror, const std::string& source) {
    return "le miroir est le dossier source lui-même : " + mirror + " (source : " + source + ")";
}

// Opens a root and lists its own entries, ready for the walk. `source`: the source's, when
// this root is the mirror.
void OpenRoot(ListedRoot& listed, const std::string& typed, const RootSide& side,
              const WorkerAudience& audience, const TreeHasher& hasher, const std::stop_token& stop,
              const ListedRoot* source = nullptr) {
    WorkerEvents& events = listed.events;
    const bool showMessages = audience.showMessages;
    std::string& root = listed.root;
    root = typed;
    if (root.empty() || root.back() != '/') root += '/';
    RootSummary& summary = listed.summary;
    summary.path = root;

    // An empty field must not become "/", the whole file system.
    const int fd = typed.empty() ? (errno = ENOENT, -1) : OpenFolder(AT_FDCWD, root.c_str(), true);
    listed.dir.reset(fd >= 0 ? ::fdopendir(fd) : nullptr);
    if (!listed.dir) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        if (stop.stop_requested()) return;  // nothing of a cancelled scan is said afterwards
        events.Trouble("Repertoire inexistant : " + typed + " (" + ErrorText(err) + ")");
        if (showMessages)
            events.ShowMessage("Repertoire inexistant !",
                               side.captionNamesRoot ? ErrorCaptionWithItem(side.line, typed)
                                                     : ErrorCaption(side.line),
                               MessageIcon::Error);
        summary.shortTotals.push_back({typed, ShortTotalReason(err, 0)});
        return;
    }
    DIR* dir = listed.dir.get();

    struct stat rootStat {};
    if (::fstat(::dirfd(dir), &rootStat) == 0)
        listed.identity = std::make_pair(rootStat.st_dev, rootStat.st_ino);
    // Checked again on the open folders: a rename or a mount since the check before the
    // listing may have made the mirror's text reach the source after all.
    if (source != nullptr && listed.identity && listed.identity == source->identity) {
        const std::string text = SameFolderText(typed, source->summary.path);
        events.Trouble(text);
        if (showMessages) events.ShowMessage(text, "Erreur", MessageIcon::Error);
        summary.sameAsSource = true;
        return;
    }

    // Without the root's owner, only root's links and this user's are followed.
    RootEntries entries = ListRootEntries(dir, hasher, listed.identity ? rootStat.st_uid : 0);
    listed.linkedFiles = std::move(entries.linkedFiles);
    summary.listed = true;
    summary.fileBytes = entries.files.bytes;
    summary.files = entries.files.files;
    summary.filesDigest = entries.filesDigest;
    listed.observer.emplace(events, showMessages, summary.shortTotals);
    if (entries.failed > 0) listed.observer->Unreadable(typed, entries.firstError, entries.failed);
    if (entries.overflowed) listed.observer->Unreadable(typed, EOVERFLOW, 0);
    listed.index = std::make_shared<FolderIndex>();
    listed.names = std::move(entries.folders);
    listed.unfollowedLinks = std::move(entries.unfollowedLinks);
    listed.toWalk = true;
}

// A root on another machine: its walk runs there, and its rows, short totals and summary come
// through the connection as a local walk gives them. A connection that fails leaves the root
// unlisted with a short total, like a root that could not be opened: never concordant.
void FetchRemote(ListedRoot& listed, RemoteConnection& connection, const std::string& typed,
                 const RootSide& side, ListingId id, const WorkerAudience& audience,
                 const TreeHasher& hasher, const std::stop_token& stop) {
    WorkerEvents& events = listed.events;
    listed.root = typed;
    if (listed.root.back() != '/') listed.root += '/';
    RootSummary& summary = listed.summary;
    summary.path = listed.root;
    const auto box = [&](const std::string& caption) {
        if (audience.showMessages)
            events.ShowMessage("Repertoire inexistant !", caption, MessageIcon::Error);
    };
    const auto caption = [&] {
        return side.captionNamesRoot ? ErrorCaptionWithItem(side.line, typed)
                                     : ErrorCaption(side.line);
    };
    RemoteConnection::WalkCalls calls;
    calls.listed = [&](const RemoteWalk& walk) {
        listed.names = walk.names;
        listed.unfollowedLinks = walk.unfollowedLinks;
        listed.machine = walk.machine;
        if (walk.listed)
            listed.remoteIdentity =
                std::make_pair(static_cast<dev_t>(walk.dev), static_cast<ino_t>(walk.ino));
    };
    calls.row = [&](std::size_t i, const FolderOutcome& total) {
        ListingRow row{listed.root + listed.names[i], SizeText(total.bytes), total.bytes,
                       total.files, total.digest};
        events.RowListed(id, row);
        events.Status(row.path);
        listed.rows.push_back(std::move(row));
    };
    calls.shortTotal = [&](const std::string& path, const std::string& reason, bool nothingRead) {
        const std::string where = path.empty() ? typed : listed.root + path;
        summary.shortTotals.push_back({where, reason});
        events.Trouble("total incomplet : " + where + " : " + reason);
        if (nothingRead) box(ErrorCaptionWithItem(325, where));
    };
    const RemoteWalk walk = connection.Walk(hasher, calls, stop);
    if (stop.stop_requested()) return;
    if (!connection.Trouble().empty()) {
        events.Trouble(connection.Trouble());
        if (audience.showMessages)
            events.ShowMessage(connection.Trouble(), caption(), MessageIcon::Error);
        summary.shortTotals.push_back({typed, connection.Trouble()});
        summary.listed = false;
        return;
    }
    if (!walk.listed) {
        events.Trouble("Repertoire inexistant : " + typed + " (" + ErrorText(walk.rootError) + ")");
        box(caption());
        summary.shortTotals.push_back({typed, ShortTotalReason(walk.rootError, 0)});
        return;
    }
    summary.listed = true;
    summary.fileBytes = walk.fileBytes;
    summary.files = walk.files;
    summary.filesDigest = walk.filesDigest;
}

// The roots to walk, all at once from one pool: each root's rows come in its own name order.
// The folders of the mirror that the source's walk reached too are known only once both
// walks are done; their rows then get the digest and flag that tell them from a copy.
void WalkRoots(ListedRoot& source, ListedRoot& mirror, const TreeHasher& hasher,
               const std::stop_token& stop) {
    std::vector<ParallelWalk::Root> roots;
    std::size_t mirrorSide = 0;
    for (ListedRoot* listed : {&source, &mirror}) {
        if (!listed->toWalk) continue;
        const ListingId id = listed == &source ? ListingId::Source : ListingId::Mirror;
        if (listed == &mirror) mirrorSide = roots.size();
        ParallelWalk::Root r;
        r.fd = ::dirfd(listed->dir.get());
        r.path = listed->root;
        r.names = listed->names;
        r.observer = &*listed->observer;
        r.index = listed->index.get();
        r.decideSharedLater = listed == &mirror;
        r.keepLinkedFiles = true;
        r.onTotal = [listed, id, last = r.names.size(), &mirror](std::size_t i,
                                                                 const FolderOutcome& total) {
            ListingRow row{listed->root + listed->names[i],
                           SizeText(total.bytes),
                           total.bytes,
                           total.files,
                           total.digest,
                           total.sharedWithSource};
            listed->events.RowListed(id, row);
            listed->events.Status(row.path);
            listed->rows.push_back(std::move(row));
            if (id == ListingId::Source && i + 1 == last) mirror.events.Release();
        };
        roots.push_back(std::move(r));
    }
    if (!source.toWalk || source.names.empty()) mirror.events.Release();
    if (roots.empty()) return;
    ParallelWalk walk = MakeWalk(*roots.front().observer, stop);
    walk.SetHasher(hasher);
    walk.WalkRoots(roots);
    for (ListedRoot* listed : {&source, &mirror}) listed->summary.index = listed->index;
    if (stop.stop_requested()) return;
    mirror.events.Release();
    for (std::size_t side = 0; side < roots.size(); ++side) {
        ListedRoot& listed = source.toWalk && side == 0 ? source : mirror;
        std::vector<LinkedFile> found = walk.TakeLinkedFiles(side);
        listed.linkedFiles.insert(listed.linkedFiles.end(), found.begin(), found.end());
    }
    // Whatever lies inside which (the mirror in the source, the source in the mirror, links
    // back to either), a folder that both walks reached is no copy.
    const FolderIndex* sourceIndex = source.toWalk ? source.index.get() : nullptr;
    if (!mirror.toWalk || sourceIndex == nullptr) return;
    for (const auto& [i, outcome] : walk.DecideShared(mirrorSide, *sourceIndex)) {
        mirror.rows[i].digest = outcome.digest;
        mirror.rows[i].sharedWithSource = outcome.sharedWithSource;
    }
}

// The mirror's files that are files of the source: the same device and inode on both sides,
// as `cp -al` or a hard link leaves them. Only files with more than one name can be such.
// Marks the rows and the root that hold them; returns their identities, sorted.
std::vector<std::pair<dev_t, ino_t>> MarkFilesOfSource(const ListedRoot& source,
                                                       ListedRoot& mirror) {
    std::vector<std::pair<dev_t, ino_t>> common;
    if (source.linkedFiles.empty() || mirror.linkedFiles.empty()) return common;
    std::vector<std::pair<dev_t, ino_t>> ofSource;
    ofSource.reserve(source.linkedFiles.size());
    for (const LinkedFile& f : source.linkedFiles) ofSource.emplace_back(f.dev, f.ino);
    std::sort(ofSource.begin(), ofSource.end());
    for (const LinkedFile& f : mirror.linkedFiles) {
        const std::pair<dev_t, ino_t> id{f.dev, f.ino};
        if (!std::binary_search(ofSource.begin(), ofSource.end(), id)) continue;
        common.push_back(id);
        if (f.top < 0)
            mirror.summary.holdsSourceFiles = true;
        else if (static_cast<std::size_t>(f.top) < mirror.rows.size())
            mirror.rows[static_cast<std::size_t>(f.top)].holdsSourceFiles = true;
    }
    std::sort(common.begin(), common.end());
    common.erase(std::unique(common.begin(), common.end()), common.end());
    return common;
}

// The rows of the links that were not followed, each in its name's place among the walked
// folders' rows (which are in name order, as pairing needs). They have no figures at all.
void AddUnfollowedLinks(ListedRoot& listed, ListingId id) {
    if (listed.unfollowedLinks.empty()) return;
    Listing merged;
    merged.reserve(listed.rows.size() + listed.unfollowedLinks.size());
    auto row = listed.rows.begin();
    for (const auto& [name, owner] : listed.unfollowedLinks) {
        const std::string path = listed.root + name;
        for (; row != listed.rows.end() && row->path < path; ++row)
            merged.push_back(std::move(*row));
        ListingRow link{path, SizeText(0)};
        link.unfollowedLinkOwner = owner;
        listed.events.RowListed(id, link);
        merged.push_back(std::move(link));
    }
    for (; row != listed.rows.end(); ++row) merged.push_back(std::move(*row));
    listed.rows = std::move(merged);
}

// A paired row (or the roots' own files) whose digests differ only where the rule allows, as
// the pass over it found: it holds the same tree, and takes the source's digest.
void SettleAlike(ScanResult& result) {
    std::unordered_map<std::string_view, ListingRow*> sourceRows, mirrorRows;
    const auto rowOf = [](std::unordered_map<std::string_view, ListingRow*>& rows, Listing& listing,
                          const std::string& path) -> ListingRow* {
        if (rows.empty())
            for (ListingRow& r : listing) rows.emplace(r.path, &r);
        const auto it = rows.find(path);
        return it == rows.end() ? nullptr : it->second;
    };
    std::vector<RowLocalisation> kept;
    bool changed = false;
    for (RowLocalisation& where : result.localisations) {
        bool alike = where.FoundNone();
        if (alike && where.roots) {
            RootSummary& src = result.sourceRoot;
            RootSummary& mir = result.mirrorRoot;
            alike =
                src.files == mir.files && src.fileBytes == mir.fileBytes && !mir.holdsSourceFiles;
            if (alike) mir.filesDigest = src.filesDigest;
        } else if (alike) {
            const ListingRow* source = rowOf(sourceRows, result.source, where.sourcePath);
            ListingRow* mirror = rowOf(mirrorRows, result.mirror, where.mirrorPath);
            alike = source != nullptr && mirror != nullptr && source->bytes == mirror->bytes &&
                    source->files == mirror->files && !mirror->sharedWithSource &&
                    !mirror->holdsSourceFiles;
            if (alike) {
                mirror->digest = source->digest;
                changed = true;
            }
        }
        if (!alike) kept.push_back(std::move(where));
    }
    result.localisations = std::move(kept);
    if (changed) result.Pair();
}

// Whether both texts name one folder, however written (a trailing "/", "..", a link, a bind
// mount): same device and inode.
bool SameFolder(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa {
    }, sb{};
    return ::stat((a + "/").c_str(), &sa) == 0 && ::stat((b + "/").c_str(), &sb) == 0 &&
           S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

namespace {

// A side on another machine, fetched on a thread of its own while the local side is walked.
struct RemoteSide {
    std::unique_ptr<RemoteConnection> connection;
    std::jthread fetch;
};

// Whether `typed` names a folder on another machine; an address that does not parse is said
// and leaves the root unlisted, with a short total.
std::optional<RemoteAddress> RemoteRoot(const std::string& typed, ListedRoot& listed,
                                        const RootSide& side, const WorkerAudience& audience,
                                        bool& invalid) {
    invalid = false;
    if (!IsRemoteText(typed)) return std::nullopt;
    ParsedAddress parsed = ParseRemoteAddress(typed);
    if (parsed.address) return std::move(parsed.address);
    invalid = true;
    const std::string text = InvalidAddressText(typed, parsed.why);
    listed.events.Trouble(text);
    if (audience.showMessages)
        listed.events.ShowMessage(text,
                                  side.captionNamesRoot ? ErrorCaptionWithItem(side.line, typed)
                                                        : ErrorCaption(side.line),
                                  MessageIcon::Error);
    listed.summary.path = typed;
    listed.summary.shortTotals.push_back({typed, text});
    return std::nullopt;
}

// A mirror that is the source would concord with itself every night: no walk at all. A folder
// on another machine is told apart once its end has said what it is.
bool RefusedAsOneFolder(const ScanRequest& request, const WorkerAudience& audience,
                        ScanResult& result) {
    if (IsRemoteText(request.source) || IsRemoteText(request.mirror) ||
        !SameFolder(request.source, request.mirror))
        return false;
    const std::string text = SameFolderText(request.mirror, request.source);
    audience.events->Trouble(text);
    if (audience.showMessages) audience.events->ShowMessage(text, "Erreur", MessageIcon::Error);
    result.sourceRoot.path = request.source;
    result.mirrorRoot.path = request.mirror;
    result.mirrorRoot.sameAsSource = true;
    return true;
}

// ssh to this very machine, or both sides through one host, may reach the source itself: the
// same device and inode on the same machine.
bool OneFolderAcrossTheLink(const ListedRoot& source, const ListedRoot& mirror,
                            bool sourceElsewhere, bool mirrorElsewhere) {
    const auto& sourceIdentity = sourceElsewhere ? source.remoteIdentity : source.identity;
    const auto& mirrorIdentity = mirrorElsewhere ? mirror.remoteIdentity : mirror.identity;
    if (!(sourceElsewhere || mirrorElsewhere) || !sourceIdentity ||
        sourceIdentity != mirrorIdentity)
        return false;
    const std::string here = MachineId();
    const std::string& sourceMachine = sourceElsewhere ? source.machine : here;
    const std::string& mirrorMachine = mirrorElsewhere ? mirror.machine : here;
    return !sourceMachine.empty() && sourceMachine == mirrorMachine;
}

// A link lost after the walk leaves a pass unfinished: trouble, never a quiet verdict.
void SayLinksLost(const RemoteLinks& links, ScanResult& result, WorkerEvents& events) {
    for (const auto& [link, summary] : {std::pair{links.source, &result.sourceRoot},
                                        std::pair{links.mirror, &result.mirrorRoot}}) {
        if (link == nullptr || link->Trouble().empty() || !summary->listed) continue;
        events.Trouble(link->Trouble());
        summary->shortTotals.push_back({summary->path, link->Trouble()});
    }
}

}  // namespace

ScanResult Scan(const ScanRequest& request, const WorkerAudience& audience, std::stop_token stop) {
    WorkerEvents& events = *audience.events;
    const bool showMessages = audience.showMessages;
    const auto began = std::chrono::steady_clock::now();
    ScanResult result;
    const auto finish = [&] {
        result.elapsedSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now() - began)
                                    .count();
        if (!stop.stop_requested()) events.Status("Scan terminé");
        return std::move(result);
    };
    if (RefusedAsOneFolder(request, audience, result)) return finish();
    result.hasher = TreeHasher(request.compare);
    ListedRoot source(events, false);
    ListedRoot mirror(events, !IsRemoteText(request.source));
    const RootSide sourceSide{28, true}, mirrorSide{78, false};
    RemoteSide sourceRemote, mirrorRemote;
    const auto startRemote = [&](ListedRoot& listed, RemoteSide& remote, const std::string& typed,
                                 const RootSide& side, ListingId id) {
        bool invalid = false;
        std::optional<RemoteAddress> at = RemoteRoot(typed, listed, side, audience, invalid);
        if (!at) return invalid;
        remote.connection = std::make_unique<RemoteConnection>(request.remote, std::move(*at));
        remote.fetch = std::jthread([&, &typed = typed, &side = side, id] {
            FetchRemote(listed, *remote.connection, typed, side, id, audience, result.hasher, stop);
        });
        return true;
    };
    const bool sourceElsewhere =
        startRemote(source, sourceRemote, request.source, sourceSide, ListingId::Source);
    const bool mirrorElsewhere =
        startRemote(mirror, mirrorRemote, request.mirror, mirrorSide, ListingId::Mirror);
    if (!sourceElsewhere)
        OpenRoot(source, request.source, sourceSide, audience, result.hasher, stop);
    if (!mirrorElsewhere && !stop.stop_requested())
        OpenRoot(mirror, request.mirror, mirrorSide, audience, result.hasher, stop, &source);
    if (!stop.stop_requested()) WalkRoots(source, mirror, result.hasher, stop);
    for (RemoteSide* remote : {&sourceRemote, &mirrorRemote})
        if (remote->fetch.joinable()) remote->fetch.join();
    if (stop.stop_requested()) return finish();  // nothing of a cancelled scan is said
    mirror.events.Release();
    if (OneFolderAcrossTheLink(source, mirror, sourceElsewhere, mirrorElsewhere)) {
        const std::string text = SameFolderText(request.mirror, source.summary.path);
        events.Trouble(text);
        if (showMessages) events.ShowMessage(text, "Erreur", MessageIcon::Error);
        result.sourceRoot = std::move(source.summary);
        result.mirrorRoot = std::move(mirror.summary);
        // As when the open folders are found to be one: nothing of it counts as a copy.
        result.mirrorRoot.sameAsSource = true;
        result.mirrorRoot.listed = false;
        return finish();
    }
    result.filesOfSource = MarkFilesOfSource(source, mirror);
    AddUnfollowedLinks(source, ListingId::Source);
    AddUnfollowedLinks(mirror, ListingId::Mirror);
    result.source = std::move(source.rows);
    result.sourceRoot = std::move(source.summary);
    result.mirror = std::move(mirror.rows);
    result.mirrorRoot = std::move(mirror.summary);
    result.Pair();

    // Where the rows that differ differ, while the folders are still in the cache; a side on
    // another machine answers through its connection.
    const RemoteLinks links{sourceRemote.connection.get(), mirrorRemote.connection.get()};
    result.localisations = LocaliseDifferences(result.pairs, result, stop, {}, links);
    if (stop.stop_requested()) return finish();
    SettleAlike(result);
    // The contents last, when asked: the listing and its totals are shown meanwhile.
    result.content = RunContentCheck(events, request.content, result, result.pairs, stop, links);
    SayLinksLost(links, result, events);
    return finish();
}

}  // namespace sylke
