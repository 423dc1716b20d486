/*
 * Serves the walk-only end of a remote link over two descriptors. Distant::Run sends the magic and
 * a hello, reads exactly one Request, walks the requested root and then answers queries until the
 * input ends. The walk lists the root's entries, walks its top folders in parallel, sends one Row
 * per folder through the total callback, and ends with WalkEnd. While walking it fills a
 * FolderIndex keyed by device and inode, which Examine later reads to give folders' walked totals.
 * A duplicate of the root descriptor is kept for the queries, and DistantObserver turns unreadable
 * reports into ShortTotal messages with paths below the root.
 */
#include "core/remote/distant.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/content/content_hash.h"
#include "core/error_text.h"
#include "core/remote/message_io.h"
#include "core/unique_fd.h"
#include "core/walk/root_entries.h"
#include "core/walk/walk_setup.h"
#include "core/walk/walk_syscalls.h"

#ifndef SYLKE_VERSION
#error "SYLKE_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace sylke {

std::string ProgramVersion() { return SYLKE_VERSION; }

// Computed once and kept in a static. It is the first of the two files whose text is not empty
// once trailing newlines and blanks are removed, or empty when neither file gives any. At most
// kMaxMachineId bytes are read, so a longer id is cut at that length.
std::string MachineId() {
    static const std::string id = [] {
        for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            char buffer[wire::kMaxMachineId];
            const ssize_t n = fd.valid() ? ::read(fd.get(), buffer, sizeof buffer) : -1;
            std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            if (!text.empty()) return text;
        }
        return std::string();
    }();
    return id;
}

namespace {

// Size of the raw directory-record buffer that each ReadEntries call fills while answering an
// entries query.
constexpr std::size_t kListingBufferSize = 32 * 1024;
// Rows are gathered for up to this long before being written, so a fast walk sends them in large
// pieces.
constexpr std::chrono::milliseconds kRowFlushAge{100};

// The walk's short totals, sent as they come, by path below the root.
class DistantObserver final : public WalkObserver {
  public:
    DistantObserver(wire::MessageOutput& out, std::string root)
        : out_(out), root_(std::move(root)) {}
    void FolderFinished(std::string_view) override {}
    // Only unreadable folders become messages, so finished-folder reports are neither wanted nor
    // sent.
    bool WantsFinishedFolder() override { return false; }
    void ShowMessage(std::string_view, std::string_view, MessageIcon) override {}
    void Unreadable(std::string_view path, int error, std::int64_t entries) override {
        // The root path handed to this observer ends in '/', so removing it leaves the path below
        // the root. The root itself reports with an empty path, and a path that does not start
        // with the root is sent as it is.
        if (path.substr(0, root_.size()) == root_) path.remove_prefix(root_.size());
        out_.Send(
            wire::ShortTotal{std::string(path), ShortTotalReason(error, entries), entries == 0});
    }

  private:
    wire::MessageOutput& out_;
    std::string root_;
};

class Distant {
  public:
    Distant(int in, int out) : input_(wire::FdSource(in)), out_(out) {}

    int Run() {
        out_.SendMagic();
        out_.Send(wire::Hello{wire::kProtocolVersion, ProgramVersion()});
        out_.Flush();
        out_.KeepAlive(wire::kAliveEvery);
        wire::ReadResult first = input_.Next();
        if (first.status == wire::ReadResult::Status::Malformed)
            return Fail("requête illisible : " + first.what);
        if (!first.Ok() || !std::holds_alternative<wire::Request>(first.message))
            return Fail("requête attendue");
        request_ = std::get<wire::Request>(first.message);
        // The root goes to open() as a C string: a NUL would cut it short, and a relative path
        // would depend on this process's working directory.
        if (request_.root.empty() || request_.root[0] != '/' ||
            request_.root.find('\0') != std::string::npos)
            return Fail("la racine doit être un chemin absolu");
        hasher_ = TreeHasher(request_.rule, request_.key);
        // When the root could not be opened, RootFailed and WalkEnd are already queued. Flushing
        // them ends the run with 0 if the write succeeds, and no queries are served.
        if (!Walk()) return out_.Flush() ? 0 : 2;
        return Serve();
    }

  private:
    int Fail(const std::string& reason) {
        out_.Send(wire::Failure{reason});
        out_.Flush();
        return 2;
    }

    // False when the root could not be opened: nothing more to serve.
    bool Walk() {
        std::string root = request_.root;
        // The trailing '/' makes the walk's paths and DistantObserver's prefix stripping agree,
        // and the root itself is followed if it is a link.
        if (root.back() != '/') root += '/';
        const int fd = OpenFolder(AT_FDCWD, root.c_str(), true);
        std::unique_ptr<DIR, CloseDir> dir(fd >= 0 ? ::fdopendir(fd) : nullptr);
        if (!dir) {
            // errno is saved before close(), which may overwrite it.
            const int error = errno;
            if (fd >= 0) ::close(fd);
            out_.Send(wire::RootFailed{error});
            out_.Send(wire::WalkEnd{});
            return false;
        }
        struct stat rootStat {};
        // When fstat fails, owner 0 is used for the listing, and device and inode 0 are sent.
        const bool owned = ::fstat(::dirfd(dir.get()), &rootStat) == 0;
        RootEntries entries = ListRootEntries(dir.get(), hasher_, owned ? rootStat.st_uid : 0);
        out_.Send(wire::RootListed{entries.files.bytes, entries.files.files, entries.filesDigest,
                                   MachineId(), owned ? rootStat.st_dev : 0,
                                   owned ? rootStat.st_ino : 0});
        for (const std::string& name : entries.folders) out_.Send(wire::TopFolder{name});
        for (const auto& [name, owner] : entries.unfollowedLinks)
            out_.Send(wire::UnfollowedLink{name, owner});
        DistantObserver observer(out_, root);
        // Trouble listing the root is reported as short totals of the root itself (empty path).
        // The first reports the count of entries that failed, with the first error; the second
        // reports EOVERFLOW with no entries when the listing overflowed.
        if (entries.failed > 0) observer.Unreadable("", entries.firstError, entries.failed);
        if (entries.overflowed) observer.Unreadable("", EOVERFLOW, 0);
        out_.Flush();

        ParallelWalk walk = MakeDefaultWalk(observer, stop_.get_token());
        walk.SetHasher(hasher_);
        ParallelWalk::Root r;
        r.fd = ::dirfd(dir.get());
        r.path = root;
        r.names = entries.folders;
        r.observer = &observer;
        // Filled by the walk with each folder's total, keyed by device and inode. Examine looks
        // folders up in it when answering entries queries.
        r.index = &index_;
        // Called for each top folder in index order. A flush failure means the reader is gone, and
        // stopping the token ends the walk early.
        r.onTotal = [this](std::size_t, const FolderOutcome& total) {
            out_.Send(wire::Row{total.bytes, total.files, total.digest});
            // The rows show up on the other side as they come, a few times a second at most;
            // a reader that went away stops the walk.
            if (!out_.FlushIfOlder(kRowFlushAge)) stop_.request_stop();
        };
        walk.WalkRoots({std::move(r)});
        out_.Send(wire::WalkEnd{});
        if (!out_.Flush()) return false;
        // A duplicate of the root descriptor that outlives dir. The queries open "." relative to
        // it, each with a fresh offset.
        rootFd_ = UniqueFd(::fcntl(::dirfd(dir.get()), F_DUPFD_CLOEXEC, 0));
        return true;
    }

    int Serve() {
        // HashFolder messages gather names until the next HashQuery uses them. The list is cleared
        // after each query, so each batch belongs to exactly one query.
        std::vector<std::string> hashFolders;
        for (;;) {
            wire::ReadResult next = input_.Next();
            // The input ending cleanly between messages is the normal end of the link.
            if (next.status == wire::ReadResult::Status::End) return out_.Flush() ? 0 : 2;
            if (!next.Ok()) return Fail("requête illisible : " + next.what);
            if (const auto* q = std::get_if<wire::EntriesQuery>(&next.message)) {
                Entries(*q);
            } else if (const auto* f = std::get_if<wire::HashFolder>(&next.message)) {
                if (!wire::ValidName(f->name)) return Fail("nom de dossier invalide");
                hashFolders.push_back(f->name);
                continue;
            } else if (const auto* h = std::get_if<wire::HashQuery>(&next.message)) {
                Hashes(*h, hashFolders);
                hashFolders.clear();
            } else {
                return Fail("requête inattendue");
            }
            // A batch of queries is answered at once: the next read waits only when none is left.
            if (!out_.Flush()) return 2;
        }
    }

    // The folder `path` below the root, each level relative to the one above: the first
    // followed when it is a link (a row's folder), as the walk follows it, none deeper.
    UniqueFd OpenBelowRoot(const std::string& path) {
        // A fresh open: a duplicate would share the walk's offset, at the listing's end.
        UniqueFd fd(OpenFolder(rootFd_.get(), ".", false));
        bool first = true;
        // An empty path opens the root itself. For "a/b", a is opened relative to the root and
        // followed if it is a link, then b inside a without following. A trailing '/' ends the
        // loop with nothing left over. A component that wire::ValidName rejects ends the open with
        // EINVAL.
        for (std::size_t at = 0; at < path.size() && fd.valid();) {
            std::size_t end = path.find('/', at);
            if (end == std::string::npos) end = path.size();
            const std::string name = path.substr(at, end - at);
            at = end + 1;
            if (!wire::ValidName(name)) {
                errno = EINVAL;
                return UniqueFd();
            }
            fd = UniqueFd(OpenFolder(fd.get(), name.c_str(), first));
            first = false;
        }
        return fd;
    }

    void Entries(const wire::EntriesQuery& query) {
        UniqueFd fd = OpenBelowRoot(query.path);
        struct stat own {};
        if (!fd.valid() || ::fstat(fd.get(), &own) != 0) {
            // errno 0 is turned into EIO, so a failure is never sent as 0, which the client takes
            // as an opened folder.
            out_.Send(wire::EntriesBegin{errno == 0 ? EIO : errno});
            out_.Send(wire::EntriesEnd{});
            return;
        }
        // Only the permission and special bits of the mode, together with the owner and group, are
        // sent for the folder itself.
        out_.Send(wire::EntriesBegin{0, own.st_mode & 07777u, own.st_uid, own.st_gid});
        std::vector<char> buffer(kListingBufferSize);
        for (;;) {
            const long got = ReadEntries(fd.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                // The listing broke off: said as an entry that could not be examined.
                wire::Entry broken;
                broken.name = ".";
                broken.error = errno;
                out_.Send(broken);
                break;
            }
            if (got == 0) break;
            for (long off = 0; off < got;) {
                const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + off);
                // Directory records vary in length, and d_reclen is the step to the next record
                // inside what ReadEntries returned.
                off += d->d_reclen;
                if (IsDotOrDotDot(d->d_name)) continue;
                if (std::optional<wire::Entry> e = Examine(fd.get(), d->d_name, query.filesOnly))
                    out_.Send(*e);
            }
        }
        out_.Send(wire::EntriesEnd{});
    }

    std::optional<wire::Entry> Examine(int fd, const char* name, bool filesOnly) {
        wire::Entry e;
        e.name = name;
        struct stat st {};
        if (StatEntry(fd, name, &st) != 0) {
            // An entry that vanished between the listing and the stat is left out rather than
            // reported as an error.
            if (errno == ENOENT) return std::nullopt;
            e.error = errno;
            return e;
        }
        // A files-only query skips any entry that LeadsToFolder says leads to a folder.
        if (filesOnly && LeadsToFolder(fd, name, st)) return std::nullopt;
        const EntryFacts facts = FactsOf(st);
        e.kind = facts.kind;
        e.mtimeNs = facts.mtimeNs;
        e.mode = facts.mode;
        e.uid = facts.uid;
        e.gid = facts.gid;
        if (e.kind == EntryKind::Folder) {
            // A folder the walk already totalled is sent with known set, its walked byte total and
            // its digest. A folder not in the index goes without a size.
            if (const std::optional<FolderOutcome> seen = index_.Find(st.st_dev, st.st_ino)) {
                e.known = true;
                e.size = seen->bytes;
                e.digest = seen->digest;
            }
            return e;
        }
        // A negative size reported by stat is sent as 0.
        e.size = st.st_size < 0 ? 0 : st.st_size;
        if (e.kind == EntryKind::Link) {
            if (const int error = ReadLinkTarget(fd, name, e.target); error != 0) {
                // A link removed before its target could be read is left out, the same as a
                // vanished entry.
                if (error == ENOENT) return std::nullopt;
                e.error = error;
                return e;
            }
        }
        return e;
    }

    void Hashes(const wire::HashQuery& query, const std::vector<std::string>& folders) {
        SliceToHash what;
        what.folders = folders;
        what.rootFiles = query.rootFiles;
        // A slice count of 0 is taken as 1, and the slice number is reduced modulo the count. With
        // slices 4 and slice 6, slice 2 is hashed.
        what.slices = query.slices == 0 ? 1 : query.slices;
        what.slice = query.slice % what.slices;
        // A fresh open of the root, so this hashing has its own offset and does not share one with
        // rootFd_.
        const UniqueFd root(OpenFolder(rootFd_.get(), ".", false));
        if (!root.valid()) {
            out_.Send(wire::FileProblem{"", static_cast<std::uint8_t>(ContentFault::FolderUnread),
                                        errno});
            out_.Send(wire::HashEnd{});
            return;
        }
        const HashedSlice slice =
            HashSlice(root.get(), what, ContentSide::Mirror, request_.key, {});
        for (const HashedFile& f : slice.files) out_.Send(wire::FileHash{f.path, f.size, f.hash});
        for (const ContentProblem& p : slice.problems)
            out_.Send(wire::FileProblem{p.path, static_cast<std::uint8_t>(p.fault), p.error});
        out_.Send(wire::HashEnd{});
    }

    wire::MessageInput input_;
    wire::MessageOutput out_;
    wire::Request request_;
    TreeHasher hasher_;
    FolderIndex index_;
    UniqueFd rootFd_;
    std::stop_source stop_;
};

}  // namespace

int RunDistant(int in, int out) { return Distant(in, out).Run(); }

}  // namespace sylke
