/*
 * Finds where two folder trees that should match differ, one report row at a time. A depth-first
 * pass opens each pair of folders, lists both, and merges the two byte-ordered listings. It
 * records entries found on one side only, size or kind mismatches, and branches that cannot be
 * read. A sub-folder present on both sides is descended only when the folder indexes give unequal
 * or unknown totals. A folder-pair budget is shared by every row, and a per-row cap bounds the
 * differences kept. Either limit, or a stop request, leaves a row marked unfinished.
 */
#include "core/localise.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/fct.h"
#include "core/walk_syscalls.h"

namespace sylke {

namespace {

constexpr std::size_t kListingBufferSize = 32 * 1024;

// Closes its descriptor on destruction. A negative value from a failed open is held without being
// closed.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// When `error` is set, the other figures keep their defaults, and the entry is reported as
// Unreadable rather than compared.
struct Entry {
    std::string name;
    bool folder = false;
    std::int64_t bytes = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    int error = 0;  // the entry could not be examined
};

// The entries of the open folder `fd` in byte order of their names; 0, or the errno that
// broke the listing off.
int ListFolder(int fd, std::vector<Entry>& entries, char* buffer) {
    for (;;) {
        const long got = ReadEntries(fd, buffer, kListingBufferSize);
        if (got == 0) break;
        if (got < 0) {
            // An interrupted read is retried. Any other error ends the listing, and its errno goes
            // back to the caller.
            if (errno == EINTR) continue;
            return errno;
        }
        for (long off = 0; off < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + off);
            // Records vary in length, so the offset advances by each record's own d_reclen before
            // any record is skipped.
            off += d->d_reclen;
            const std::string_view name(d->d_name);
            if (name == "." || name == "..") continue;
            Entry e;
            e.name = name;
            struct stat st{};
            if (StatEntry(fd, d->d_name, &st) != 0) {
                if (errno == ENOENT) continue;  // vanished meanwhile
                e.error = errno;
            } else {
                e.folder = S_ISDIR(st.st_mode);
                e.bytes = st.st_size;
                e.dev = st.st_dev;
                e.ino = st.st_ino;
            }
            entries.push_back(std::move(e));
        }
    }
    // operator< on std::string compares the bytes as unsigned, the same way the compare() in the
    // merge does, so the merge walks both sorted lists in step.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return 0;
}

// A folder's size comes from its total in the index, looked up by device and inode. Without an
// index, or without an entry for that folder, the size is 0.
std::int64_t FolderBytes(const FolderIndex* index, const Entry& e) {
    if (index == nullptr) return 0;
    const std::optional<FolderTotal> t = index->Find(e.dev, e.ino);
    return t ? t->bytes : 0;
}

// A pair of folders still to compare: their names in folders open on both sides (or, for
// the row itself, their path texts).
struct Pending {
    // Children hold their parents' descriptors through shared pointers. A parent folder therefore
    // stays open until its last pending child has been opened relative to it, and then closes by
    // itself.
    std::shared_ptr<UniqueFd> sourceParent, mirrorParent;
    std::string sourceName, mirrorName;
    std::string rel;
};

class RowPass {
public:
    RowPass(const FolderIndex* sourceIndex, const FolderIndex* mirrorIndex, std::size_t perRow,
            RowLocalisation& out)
        : sourceIndex_(sourceIndex), mirrorIndex_(mirrorIndex), perRow_(perRow), out_(out),
          buffer_(std::make_unique<char[]>(kListingBufferSize)) {}

    // `budget` counts folder pairs across every row of LocaliseDifferences. With 3 pairs left, a
    // row that needs 5 stops after 3 and is marked unfinished. Each later row then stops before
    // its first pair.
    void Run(Pending top, const std::stop_token& stop, std::size_t& budget) {
        std::vector<Pending> pile;
        pile.push_back(std::move(top));
        while (!pile.empty()) {
            if (stop.stop_requested() || budget == 0) {
                out_.unfinished = true;
                return;
            }
            --budget;
            Pending p = std::move(pile.back());
            pile.pop_back();
            Compare(p, pile);
        }
    }

private:
    // Past `perRow_` differences, each further one is only counted in `more`.
    void Add(LocalDifference d) {
        if (out_.differences.size() < perRow_)
            out_.differences.push_back(std::move(d));
        else
            ++out_.more;
    }

    void AddUnreadable(const std::string& rel, int error) {
        LocalDifference d;
        d.path = rel;
        d.kind = DifferenceKind::Unreadable;
        d.reason = ErrorText(error);
        Add(std::move(d));
    }

    static std::string Join(const std::string& rel, const std::string& name) {
        return rel.empty() ? name : rel + "/" + name;
    }

    void Compare(const Pending& p, std::vector<Pending>& pile) {
        const bool top = p.sourceParent == nullptr;
        // A pending pair with no parent is the row itself. Its paths are then opened from the
        // current directory.
        const int sfd = OpenFolder(top ? AT_FDCWD : p.sourceParent->get(), p.sourceName.c_str(), top);
        // errno is saved right after each open, because the next call may overwrite it.
        const int sourceError = errno;
        auto source = std::make_shared<UniqueFd>(sfd);
        const int mfd = OpenFolder(top ? AT_FDCWD : p.mirrorParent->get(), p.mirrorName.c_str(), top);
        const int mirrorError = errno;
        auto mirror = std::make_shared<UniqueFd>(mfd);
        if (sfd < 0 || mfd < 0) {
            const int error = sfd < 0 ? sourceError : mirrorError;
            // When both opens fail, the source's error is the one reported.
            if (error != ENOENT) AddUnreadable(p.rel, error);  // ENOENT: it vanished meanwhile
            return;
        }
        std::vector<Entry> sourceEntries, mirrorEntries;
        if (const int e = ListFolder(sfd, sourceEntries, buffer_.get()); e != 0)
            return AddUnreadable(p.rel, e);
        if (const int e = ListFolder(mfd, mirrorEntries, buffer_.get()); e != 0)
            return AddUnreadable(p.rel, e);

        std::vector<Pending> deeper;
        std::size_t i = 0, j = 0;
        while (i < sourceEntries.size() || j < mirrorEntries.size()) {
            // Once one side is used up, every remaining entry of the other side is taken as
            // one-sided.
            const int order = i == sourceEntries.size()   ? 1
                              : j == mirrorEntries.size() ? -1
                                                          : sourceEntries[i].name.compare(mirrorEntries[j].name);
            LocalDifference d;
            if (order < 0) {
                const Entry& s = sourceEntries[i++];
                d = {Join(p.rel, s.name), DifferenceKind::SourceOnly, s.folder, false,
                     s.folder ? FolderBytes(sourceIndex_, s) : s.bytes, -1};
                if (s.error != 0) AddUnreadable(d.path, s.error); else Add(std::move(d));
                continue;
            }
            if (order > 0) {
                const Entry& m = mirrorEntries[j++];
                d = {Join(p.rel, m.name), DifferenceKind::MirrorOnly, false, m.folder, -1,
                     m.folder ? FolderBytes(mirrorIndex_, m) : m.bytes};
                if (m.error != 0) AddUnreadable(d.path, m.error); else Add(std::move(d));
                continue;
            }
            const Entry& s = sourceEntries[i++];
            const Entry& m = mirrorEntries[j++];
            const std::string rel = Join(p.rel, s.name);
            // A name present on both sides that could not be examined on either side becomes one
            // Unreadable entry. Its source error wins.
            if (s.error != 0 || m.error != 0) {
                AddUnreadable(rel, s.error != 0 ? s.error : m.error);
                continue;
            }
            const std::int64_t sourceBytes = s.folder ? FolderBytes(sourceIndex_, s) : s.bytes;
            const std::int64_t mirrorBytes = m.folder ? FolderBytes(mirrorIndex_, m) : m.bytes;
            // Only folder versus non-folder is told apart here, since Entry keeps no other kind.
            if (s.folder != m.folder) {
                Add({rel, DifferenceKind::KindDiffers, s.folder, m.folder, sourceBytes, mirrorBytes});
                continue;
            }
            if (!s.folder) {
                if (s.bytes != m.bytes)
                    Add({rel, DifferenceKind::SizeDiffers, false, false, s.bytes, m.bytes});
                continue;
            }
            const std::optional<FolderTotal> st =
                sourceIndex_ ? sourceIndex_->Find(s.dev, s.ino) : std::nullopt;
            const std::optional<FolderTotal> mt =
                mirrorIndex_ ? mirrorIndex_->Find(m.dev, m.ino) : std::nullopt;
            if (st && mt && *st == *mt) continue;  // equal below: nothing to look for there
            // Once the cap is full, nothing further is descended. Differences below are therefore
            // not even counted in `more`, and the row is marked unfinished.
            if (out_.differences.size() >= perRow_) {
                out_.unfinished = true;  // what lies below is not counted
                continue;
            }
            deeper.push_back({source, mirror, s.name, m.name, rel});
        }
        // Last in, first out: the first name is compared first.
        for (auto it = deeper.rbegin(); it != deeper.rend(); ++it) pile.push_back(std::move(*it));
    }

    const FolderIndex* sourceIndex_;
    const FolderIndex* mirrorIndex_;
    std::size_t perRow_;
    RowLocalisation& out_;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace

RowLocalisation LocaliseRow(const std::string& sourcePath, const std::string& mirrorPath,
                            const FolderIndex* sourceIndex, const FolderIndex* mirrorIndex,
                            const std::stop_token& stop, std::size_t perRow, std::size_t& budget) {
    RowLocalisation out;
    out.sourcePath = sourcePath;
    out.mirrorPath = mirrorPath;
    RowPass pass(sourceIndex, mirrorIndex, perRow, out);
    pass.Run({nullptr, nullptr, sourcePath, mirrorPath, ""}, stop, budget);
    // Differences are found level by level, not in path order. In one folder, a file "b" present
    // only in the source is recorded before "a/x" is found inside the folder "a", which is
    // descended later. Sorting puts "a/x" first.
    std::sort(out.differences.begin(), out.differences.end(),
              [](const LocalDifference& a, const LocalDifference& b) { return a.path < b.path; });
    return out;
}

std::vector<RowLocalisation> LocaliseDifferences(const std::vector<ReportRow>& rows,
                                                 const ListingSnapshot& listings,
                                                 const std::stop_token& stop,
                                                 LocaliseLimits limits) {
    std::vector<RowLocalisation> out;
    std::size_t budget = limits.folderPairs;
    // Unpaired rows, and rows whose totals already agree, are not searched. `budget` carries over
    // from row to row.
    for (const ReportRow& row : rows) {
        if (stop.stop_requested()) break;
        if (row.kind != RowKind::Paired) continue;
        if (row.sourceBytes == row.mirrorBytes && row.sourceFiles == row.mirrorFiles) continue;
        out.push_back(LocaliseRow(row.sourceText, row.mirrorText, listings.sourceRoot.index.get(),
                                  listings.mirrorRoot.index.get(), stop, limits.perRow, budget));
    }
    return out;
}

}  // namespace sylke
