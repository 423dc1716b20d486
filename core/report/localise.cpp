#include "core/report/localise.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "core/error_text.h"
#include "core/remote/remote_client.h"
#include "core/unique_fd.h"
#include "core/walk/walk_syscalls.h"

namespace sylke {

namespace {

constexpr std::size_t kListingBufferSize = 32 * 1024;
// Up to this many entries a folder's source side is held whole (about 1 MB), not listed twice.
constexpr std::size_t kHeldEntries = 10000;

bool DigestLess(const FolderDigest& a, const FolderDigest& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}

// One entry as the pass compares it.
struct Entry {
    std::string name;
    EntryKind kind = EntryKind::File;
    std::int64_t bytes = 0;  // a file's or link's size; a folder's total below
    int error = 0;           // the entry could not be examined
    bool known = false;      // a folder the walk recorded
    bool shared = false;     // a mirror folder that the source's walk reached too
    FolderDigest key{};      // what the other side must hold for the entry to match
    std::int64_t mtimeNs = 0;
    std::uint32_t mode = 0, uid = 0, gid = 0;
    std::string target;  // a link's
    dev_t dev = 0;
    ino_t ino = 0;
    bool identityKnown = true;  // false for an entry on another machine: no file is shared

    bool Matchable() const { return error == 0 && (kind != EntryKind::Folder || known); }

    // What lstat tells of it: kind, time, rights and identity.
    void Take(const struct stat& st) {
        const EntryFacts facts = FactsOf(st);
        kind = facts.kind;
        mtimeNs = facts.mtimeNs;
        mode = facts.mode;
        uid = facts.uid;
        gid = facts.gid;
        dev = st.st_dev;
        ino = st.st_ino;
    }
};

// Whose entries the pass examines, and how.
struct Side {
    const FolderIndex* index = nullptr;
    // The mirror's files that are the source's own: such a file and every folder are never
    // matched by key, so that the pass reaches the file whose copy is no copy.
    const std::vector<std::pair<dev_t, ino_t>>* filesOfSource = nullptr;
};

// A key that no entry of the source has.
void Unmatchable(FolderDigest& key) {
    key.low ^= 0x9e3779b97f4a7c15ull;
    key.high ^= 0xc2b2ae3d27d4eb4full;
}

// The entry `name` of the open folder `fd`; nothing when it vanished, or when only the files
// are wanted (`filesOnly`, a root, whose folders and links to folders are rows).
std::optional<Entry> Examine(int fd, const char* name, const Side& side, const TreeHasher& hasher,
                             bool filesOnly) {
    Entry e;
    e.name = name;
    struct stat st {};
    if (StatEntry(fd, name, &st) != 0) {
        if (errno == ENOENT) return std::nullopt;  // vanished meanwhile
        e.error = errno;
        return e;
    }
    if (filesOnly && LeadsToFolder(fd, name, st)) return std::nullopt;
    e.Take(st);
    if (e.kind != EntryKind::Folder) {
        e.bytes = st.st_size;
        if (e.kind == EntryKind::Link) {
            if (const int error = ReadLinkTarget(fd, name, e.target); error != 0) {
                if (error == ENOENT) return std::nullopt;
                e.error = error;
                return e;
            }
        }
        e.key = hasher.Entry(e.name, FactsOf(st, e.target));
        if (side.filesOfSource != nullptr && st.st_nlink > 1 &&
            std::binary_search(side.filesOfSource->begin(), side.filesOfSource->end(),
                               std::make_pair(st.st_dev, st.st_ino)))
            Unmatchable(e.key);
        return e;
    }
    if (const std::optional<FolderOutcome> seen =
            side.index != nullptr ? side.index->Find(st.st_dev, st.st_ino) : std::nullopt) {
        e.known = true;
        e.bytes = seen->bytes;
        e.shared = seen->sharedWithSource;
        e.key = hasher.SubFolder(e.name, seen->digest);
        if (side.filesOfSource != nullptr) Unmatchable(e.key);
    }
    return e;
}

bool SameRights(const Entry& s, const Entry& m) {
    return s.mode == m.mode && s.uid == m.uid && s.gid == m.gid;
}

// Calls `each(name)` for every entry of the open folder `fd` but "." and ".."; 0, or the
// errno that broke the listing off.
template <class Each>
int ForEachName(int fd, char* buffer, Each each) {
    for (;;) {
        const long got = ReadEntries(fd, buffer, kListingBufferSize);
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (long off = 0; off < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + off);
            off += d->d_reclen;
            if (IsDotOrDotDot(d->d_name)) continue;
            each(d->d_name);
        }
    }
}

// A pair of folders still to compare: their names in folders open on both sides (or, for
// the row itself, their path texts).
struct Pending {
    std::shared_ptr<UniqueFd> sourceParent, mirrorParent;
    std::string sourceName, mirrorName;
    std::string rel;
};

class RowPass {
  public:
    RowPass(const Side& source, const Side& mirror, const TreeHasher& hasher, std::size_t perRow,
            RowLocalisation& out)
        : source_(source),
          mirror_(mirror),
          hasher_(hasher),
          perRow_(perRow),
          out_(out),
          buffer_(std::make_unique<char[]>(kListingBufferSize)) {}

    void Run(Pending top, const std::stop_token& stop, std::size_t& budget, bool filesOnly) {
        filesOnly_ = filesOnly;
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
            filesOnly_ = false;  // only the roots' own level leaves its folders out
        }
    }

    void Add(LocalDifference d) {
        if (d.kind == DifferenceKind::DateDiffers) ++out_.dates;
        if (out_.differences.size() < perRow_)
            out_.differences.push_back(std::move(d));
        else
            ++out_.more;
    }

  private:
    // The entries of both folders that the other side does not hold alike, each side sorted
    // by name. Of a big folder only the source's 128-bit keys are held, never its names, and
    // the source is listed once more to name what the mirror lacks: a folder of a million
    // files with one missing costs 16 MB, not a copy of both listings.
    // 0, or the errno that broke a listing off.
    int Unmatched(int sfd, int mfd, std::vector<Entry>& sourceOnly,
                  std::vector<Entry>& mirrorOnly) {
        std::vector<FolderDigest> keys;
        std::vector<Entry> held;  // the source's entries, while there are few
        bool heldAll = true;
        bool sourceUnmatchable = false;
        const auto collect = [&](const char* name) {
            std::optional<Entry> e = Examine(sfd, name, source_, hasher_, filesOnly_);
            if (!e) return;
            if (e->Matchable())
                keys.push_back(e->key);
            else
                sourceUnmatchable = true;
            if (!heldAll) return;
            if (held.size() == kHeldEntries) {
                heldAll = false;
                std::vector<Entry>().swap(held);
                return;
            }
            held.push_back(std::move(*e));
        };
        if (const int err = ForEachName(sfd, buffer_.get(), collect); err != 0) return err;
        std::sort(keys.begin(), keys.end(), DigestLess);
        std::vector<bool> matched(keys.size());
        std::size_t matchedCount = 0;
        const auto find = [&](const FolderDigest& key) -> std::optional<std::size_t> {
            const auto it = std::lower_bound(keys.begin(), keys.end(), key, DigestLess);
            if (it == keys.end() || !(*it == key)) return std::nullopt;
            return static_cast<std::size_t>(it - keys.begin());
        };
        const auto match = [&](const char* name) {
            std::optional<Entry> e = Examine(mfd, name, mirror_, hasher_, filesOnly_);
            if (!e) return;
            if (e->Matchable()) {
                if (const std::optional<std::size_t> at = find(e->key); at && !matched[*at]) {
                    matched[*at] = true;
                    ++matchedCount;
                    return;
                }
            }
            mirrorOnly.push_back(std::move(*e));
        };
        if (const int err = ForEachName(mfd, buffer_.get(), match); err != 0) return err;
        const auto rest = [&](Entry e) {
            if (e.Matchable()) {
                const std::optional<std::size_t> at = find(e.key);
                if (at && matched[*at]) return;
            }
            sourceOnly.push_back(std::move(e));
        };
        if (heldAll) {
            for (Entry& e : held) rest(std::move(e));
        } else if (sourceUnmatchable || matchedCount < keys.size()) {
            // A mirror that only has more needs no second look.
            if (::lseek(sfd, 0, SEEK_SET) != 0) return errno;
            const auto again = [&](const char* name) {
                if (std::optional<Entry> e = Examine(sfd, name, source_, hasher_, filesOnly_))
                    rest(std::move(*e));
            };
            if (const int err = ForEachName(sfd, buffer_.get(), again); err != 0) return err;
        }
        const auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
        std::sort(sourceOnly.begin(), sourceOnly.end(), byName);
        std::sort(mirrorOnly.begin(), mirrorOnly.end(), byName);
        return 0;
    }

    void Compare(const Pending& p, std::vector<Pending>& pile) {
        const bool top = p.sourceParent == nullptr;
        const int sfd =
            OpenFolder(top ? AT_FDCWD : p.sourceParent->get(), p.sourceName.c_str(), top);
        const int sourceError = errno;
        auto source = std::make_shared<UniqueFd>(sfd);
        const int mfd =
            OpenFolder(top ? AT_FDCWD : p.mirrorParent->get(), p.mirrorName.c_str(), top);
        const int mirrorError = errno;
        auto mirror = std::make_shared<UniqueFd>(mfd);
        if (sfd < 0 || mfd < 0) {
            // A folder gone since the walk: nothing below it can be said alike.
            const int error = sfd < 0 ? sourceError : mirrorError;
            AddUnreadable(p.rel, error == ENOENT ? kVanishedDuringWalk : error);
            return;
        }
        if (top && hasher_.Rule().rights && !filesOnly_) AddRightsOfFolders(p.rel, sfd, mfd);
        std::vector<Entry> sourceEntries, mirrorEntries;
        if (const int e = Unmatched(sfd, mfd, sourceEntries, mirrorEntries); e != 0)
            return AddUnreadable(p.rel, e);

        std::vector<std::string> deeperNames;
        Judge(p.rel, sourceEntries, mirrorEntries, deeperNames);
        std::vector<Pending> deeper;
        for (std::string& name : deeperNames)
            deeper.push_back({source, mirror, name, name, Join(p.rel, name)});
        // Last in, first out: the first name is compared first.
        for (auto it = deeper.rbegin(); it != deeper.rend(); ++it) pile.push_back(std::move(*it));
    }

  public:
    // What the unmatched entries of two folders at `at` (each side sorted by name) tell: the
    // differences are added, the folders of one name on both sides that must be entered go to
    // `deeper`, in name order.
    void Judge(const std::string& at, const std::vector<Entry>& sourceEntries,
               const std::vector<Entry>& mirrorEntries, std::vector<std::string>& deeper) {
        std::size_t i = 0, j = 0;
        while (i < sourceEntries.size() || j < mirrorEntries.size()) {
            const int order = i == sourceEntries.size() ? 1
                              : j == mirrorEntries.size()
                                  ? -1
                                  : sourceEntries[i].name.compare(mirrorEntries[j].name);
            if (order < 0) {
                const Entry& s = sourceEntries[i++];
                const bool folder = s.kind == EntryKind::Folder;
                LocalDifference d{
                    Join(at, s.name), DifferenceKind::SourceOnly, folder, false, s.bytes, -1};
                d.sourceKind = s.kind;
                if (s.error != 0)
                    AddUnreadable(d.path, s.error);
                else
                    Add(std::move(d));
                continue;
            }
            if (order > 0) {
                const Entry& m = mirrorEntries[j++];
                const bool folder = m.kind == EntryKind::Folder;
                LocalDifference d{Join(at, m.name), DifferenceKind::MirrorOnly, false, folder, -1,
                                  m.bytes};
                d.mirrorKind = m.kind;
                if (m.error != 0)
                    AddUnreadable(d.path, m.error);
                else
                    Add(std::move(d));
                continue;
            }
            const Entry& s = sourceEntries[i++];
            const Entry& m = mirrorEntries[j++];
            const std::string rel = Join(at, s.name);
            if (s.error != 0 || m.error != 0) {
                AddUnreadable(rel, s.error != 0 ? s.error : m.error);
                continue;
            }
            const bool sourceFolder = s.kind == EntryKind::Folder;
            const bool mirrorFolder = m.kind == EntryKind::Folder;
            if (s.kind != m.kind) {
                LocalDifference d{
                    rel, DifferenceKind::KindDiffers, sourceFolder, mirrorFolder, s.bytes, m.bytes};
                d.sourceKind = s.kind;
                d.mirrorKind = m.kind;
                Add(std::move(d));
                continue;
            }
            if (!sourceFolder) {
                if (std::optional<LocalDifference> d = EntryDifference(rel, s, m))
                    Add(std::move(*d));
                continue;
            }
            if (hasher_.Rule().rights && !SameRights(s, m)) Add(RightsDifference(rel, s, m, true));
            if (m.shared) {
                Add({rel, DifferenceKind::SharedWithSource, true, true, s.bytes, m.bytes});
                continue;
            }
            if (out_.differences.size() >= perRow_) {
                out_.unfinished = true;  // what lies below is not counted
                continue;
            }
            deeper.push_back(s.name);
        }
    }

    // The row's own two folders, whose rights no parent listing shows.
    void AddRightsOf(const std::string& rel, const Entry& s, const Entry& m) {
        if (!SameRights(s, m)) Add(RightsDifference(rel, s, m, true));
    }

    void AddUnreadable(const std::string& rel, int error) {
        LocalDifference d;
        d.path = rel;
        d.kind = DifferenceKind::Unreadable;
        d.reason = ErrorText(error);
        Add(std::move(d));
    }

    void Unfinished() { out_.unfinished = true; }
    bool Full() const { return out_.differences.size() >= perRow_; }

    static std::string Join(const std::string& rel, const std::string& name) {
        return rel.empty() ? name : rel + "/" + name;
    }

  private:
    // What sets apart two entries of one name and kind that are not folders, in the order a
    // restore would mind it; nothing when they differ only within the rule.
    std::optional<LocalDifference> EntryDifference(const std::string& rel, const Entry& s,
                                                   const Entry& m) const {
        LocalDifference d{rel, DifferenceKind::SizeDiffers, false, false, s.bytes, m.bytes};
        d.sourceKind = s.kind;
        d.mirrorKind = m.kind;
        const CompareRule& rule = hasher_.Rule();
        if (s.identityKnown && m.identityKnown && s.dev == m.dev && s.ino == m.ino) {
            d.kind = DifferenceKind::SameFileAsSource;
        } else if (s.kind != EntryKind::Other && s.bytes != m.bytes) {
            d.kind = DifferenceKind::SizeDiffers;
        } else if (s.kind == EntryKind::Link && s.target != m.target) {
            d.kind = DifferenceKind::LinkDiffers;
            d.sourceTarget = s.target;
            d.mirrorTarget = m.target;
        } else if (s.kind != EntryKind::Other && !rule.SameTime(s.mtimeNs, m.mtimeNs)) {
            d.kind = DifferenceKind::DateDiffers;
            d.sourceTime = s.mtimeNs;
            d.mirrorTime = m.mtimeNs;
        } else if (rule.rights && !SameRights(s, m)) {
            return RightsDifference(rel, s, m, false);
        } else {
            return std::nullopt;
        }
        return d;
    }

    static LocalDifference RightsDifference(const std::string& rel, const Entry& s, const Entry& m,
                                            bool folders) {
        LocalDifference d{rel, DifferenceKind::RightsDiffer, folders, folders, s.bytes, m.bytes};
        d.sourceKind = s.kind;
        d.mirrorKind = m.kind;
        d.sourceMode = s.mode;
        d.mirrorMode = m.mode;
        d.sourceUid = s.uid;
        d.mirrorUid = m.uid;
        d.sourceGid = s.gid;
        d.mirrorGid = m.gid;
        return d;
    }

    // The row's own two folders, whose rights no parent listing shows.
    void AddRightsOfFolders(const std::string& rel, int sfd, int mfd) {
        struct stat ss {};
        struct stat ms {};
        if (::fstat(sfd, &ss) != 0 || ::fstat(mfd, &ms) != 0) return AddUnreadable(rel, errno);
        Entry s, m;
        s.Take(ss);
        m.Take(ms);
        if (!SameRights(s, m)) Add(RightsDifference(rel, s, m, true));
    }

    const Side& source_;
    const Side& mirror_;
    const TreeHasher& hasher_;
    std::size_t perRow_;
    RowLocalisation& out_;
    std::unique_ptr<char[]> buffer_;
    bool filesOnly_ = false;
};

// One folder's entries, from this machine or the other.
struct Listed {
    int error = 0;  // the folder could not be opened or listed
    Entry own;      // its own rights
    std::vector<Entry> entries;
};

// An entry as the other machine gave it, keyed here with the run's key: its folders' digests
// were computed there with the same key.
Entry FromWire(const wire::Entry& w, const TreeHasher& hasher) {
    Entry e;
    e.name = w.name;
    e.kind = w.kind;
    e.error = w.error;
    e.bytes = w.size;
    e.known = w.known;
    e.mtimeNs = w.mtimeNs;
    e.mode = w.mode;
    e.uid = w.uid;
    e.gid = w.gid;
    e.target = w.target;
    e.identityKnown = false;
    if (e.error != 0) return e;
    if (e.kind == EntryKind::Folder) {
        if (e.known) e.key = hasher.SubFolder(e.name, w.digest);
        return e;
    }
    EntryFacts facts;
    facts.kind = e.kind;
    facts.size = e.bytes;
    facts.mtimeNs = e.mtimeNs;
    facts.mode = e.mode;
    facts.uid = e.uid;
    facts.gid = e.gid;
    facts.target = e.target;
    e.key = hasher.Entry(e.name, facts);
    return e;
}

// The folder `rel` below the path text `top` on this machine, as the walk opened it: `top`
// followed when it is a link, nothing deeper.
Listed ListHere(const std::string& top, const std::string& rel, bool filesOnly, const Side& side,
                const TreeHasher& hasher, char* buffer) {
    Listed listed;
    UniqueFd fd(OpenFolder(AT_FDCWD, top.c_str(), true));
    for (std::size_t at = 0; at < rel.size() && fd.valid();) {
        std::size_t end = rel.find('/', at);
        if (end == std::string::npos) end = rel.size();
        fd = UniqueFd(OpenFolder(fd.get(), rel.substr(at, end - at).c_str(), false));
        at = end + 1;
    }
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        listed.error = errno == ENOENT ? kVanishedDuringWalk : errno;
        return listed;
    }
    listed.own.Take(st);
    listed.error = ForEachName(fd.get(), buffer, [&](const char* name) {
        if (std::optional<Entry> e = Examine(fd.get(), name, side, hasher, filesOnly))
            listed.entries.push_back(std::move(*e));
    });
    return listed;
}

// The entries of each side that the other does not hold alike, each sorted by name.
void UnmatchedLists(std::vector<Entry>& source, std::vector<Entry>& mirror,
                    std::vector<Entry>& sourceOnly, std::vector<Entry>& mirrorOnly) {
    std::vector<std::pair<FolderDigest, std::size_t>> keys;
    for (std::size_t i = 0; i < source.size(); ++i)
        if (source[i].Matchable()) keys.emplace_back(source[i].key, i);
    std::sort(keys.begin(), keys.end(),
              [](const auto& a, const auto& b) { return DigestLess(a.first, b.first); });
    std::vector<bool> matched(source.size());
    for (Entry& m : mirror) {
        if (m.Matchable()) {
            const auto it = std::lower_bound(
                keys.begin(), keys.end(), m.key,
                [](const auto& k, const FolderDigest& key) { return DigestLess(k.first, key); });
            if (it != keys.end() && it->first == m.key && !matched[it->second]) {
                matched[it->second] = true;
                continue;
            }
        }
        mirrorOnly.push_back(std::move(m));
    }
    for (std::size_t i = 0; i < source.size(); ++i)
        if (!matched[i]) sourceOnly.push_back(std::move(source[i]));
    const auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
    std::sort(sourceOnly.begin(), sourceOnly.end(), byName);
    std::sort(mirrorOnly.begin(), mirrorOnly.end(), byName);
}

// One side of the rows that a connection serves: where each row's folder lies.
struct LevelSide {
    RemoteConnection* link = nullptr;  // null: this machine
    Side side;
    std::string rootText;  // the root's text, as the rows begin with it
};

// A row looked at level by level, when a side lies on another machine: every folder pair of
// one level of every such row is listed in one request per side, so that a link's round trip
// is paid once per level, not once per folder.
struct LevelRow {
    std::unique_ptr<RowPass> pass;
    std::string sourceTop, mirrorTop;  // the row's folders' path texts
    bool filesOnly = false;            // the roots' own files
    std::size_t* budget = nullptr;
};

class LevelPass {
  public:
    LevelPass(const LevelSide& source, const LevelSide& mirror, const TreeHasher& hasher)
        : source_(source),
          mirror_(mirror),
          hasher_(hasher),
          buffer_(std::make_unique<char[]>(kListingBufferSize)) {}

    void Run(std::vector<LevelRow>& rows, const std::stop_token& stop) {
        std::vector<Item> level;
        for (std::size_t r = 0; r < rows.size(); ++r) level.push_back({r, ""});
        while (!level.empty()) {
            std::vector<Item> taken;
            for (Item& item : level) {
                LevelRow& row = rows[item.row];
                if (stop.stop_requested() || *row.budget == 0) {
                    row.pass->Unfinished();
                    continue;
                }
                --*row.budget;
                taken.push_back(std::move(item));
            }
            // The other machine's questions first: it lists while this one does.
            // Each side's answers are taken whatever the other's, so that no connection is left
            // with answers nobody read.
            const bool sourceAsked = Ask(source_, rows, taken, true);
            const bool mirrorAsked = Ask(mirror_, rows, taken, false);
            std::optional<std::vector<Listed>> sources, mirrors;
            if (sourceAsked) sources = List(source_, rows, taken, stop, true);
            if (mirrorAsked) mirrors = List(mirror_, rows, taken, stop, false);
            std::vector<Item> next;
            for (std::size_t i = 0; i < taken.size(); ++i) {
                LevelRow& row = rows[taken[i].row];
                if (!sources || !mirrors) {
                    row.pass->Unfinished();  // the link failed: the scan says so as trouble
                    continue;
                }
                Compare(row, taken[i], (*sources)[i], (*mirrors)[i], next);
            }
            level = std::move(next);
        }
    }

  private:
    struct Item {
        std::size_t row;
        std::string rel;  // below the row's folders
    };

    void Compare(LevelRow& row, const Item& item, Listed& s, Listed& m, std::vector<Item>& next) {
        RowPass& pass = *row.pass;
        if (s.error != 0 || m.error != 0)
            return pass.AddUnreadable(item.rel, s.error != 0 ? s.error : m.error);
        if (item.rel.empty() && hasher_.Rule().rights && !row.filesOnly)
            pass.AddRightsOf(item.rel, s.own, m.own);
        std::vector<Entry> sourceOnly, mirrorOnly;
        UnmatchedLists(s.entries, m.entries, sourceOnly, mirrorOnly);
        std::vector<std::string> deeper;
        pass.Judge(item.rel, sourceOnly, mirrorOnly, deeper);
        for (const std::string& name : deeper)
            next.push_back({item.row, RowPass::Join(item.rel, name)});
    }

    bool Ask(const LevelSide& side, const std::vector<LevelRow>& rows,
             const std::vector<Item>& items, bool isSource) {
        if (side.link == nullptr || items.empty()) return true;
        std::vector<std::pair<std::string, bool>> queries;
        for (const Item& item : items) {
            const LevelRow& row = rows[item.row];
            std::string top = isSource ? row.sourceTop : row.mirrorTop;
            // The path below the remote root: the row's text less the root's text.
            top.erase(0, std::min(top.size(), side.rootText.size()));
            while (!top.empty() && top.back() == '/') top.pop_back();
            std::string path = top.empty()        ? item.rel
                               : item.rel.empty() ? top
                                                  : top + "/" + item.rel;
            queries.emplace_back(std::move(path), row.filesOnly && item.rel.empty());
        }
        return side.link->AskEntries(queries);
    }

    // The entries of each item's folders on one side: read here, or the answers to Ask.
    std::optional<std::vector<Listed>> List(const LevelSide& side,
                                            const std::vector<LevelRow>& rows,
                                            const std::vector<Item>& items,
                                            const std::stop_token& stop, bool isSource) {
        std::vector<Listed> out;
        if (side.link == nullptr) {
            for (const Item& item : items) {
                const LevelRow& row = rows[item.row];
                out.push_back(ListHere(isSource ? row.sourceTop : row.mirrorTop, item.rel,
                                       row.filesOnly && item.rel.empty(), side.side, hasher_,
                                       buffer_.get()));
            }
            return out;
        }
        if (items.empty()) return out;
        std::optional<std::vector<RemoteFolder>> folders =
            side.link->TakeEntries(items.size(), stop);
        if (!folders) return std::nullopt;
        for (RemoteFolder& f : *folders) {
            Listed listed;
            // Gone since the walk, as on this machine.
            listed.error = f.error == ENOENT ? kVanishedDuringWalk : f.error;
            listed.own.mode = f.mode;
            listed.own.uid = f.uid;
            listed.own.gid = f.gid;
            listed.own.kind = EntryKind::Folder;
            for (const wire::Entry& w : f.entries) listed.entries.push_back(FromWire(w, hasher_));
            out.push_back(std::move(listed));
        }
        return out;
    }

    const LevelSide& source_;
    const LevelSide& mirror_;
    const TreeHasher& hasher_;
    std::unique_ptr<char[]> buffer_;
};

void SortByPath(RowLocalisation& out) {
    std::sort(out.differences.begin(), out.differences.end(),
              [](const LocalDifference& a, const LocalDifference& b) { return a.path < b.path; });
}

}  // namespace

RowLocalisation LocaliseRow(const std::string& sourcePath, const std::string& mirrorPath,
                            const ScanResult& listings, const std::stop_token& stop,
                            std::size_t perRow, std::size_t& budget, bool hunting) {
    RowLocalisation out;
    out.sourcePath = sourcePath;
    out.mirrorPath = mirrorPath;
    const Side source{listings.sourceRoot.index.get(), nullptr};
    const Side mirror{listings.mirrorRoot.index.get(), hunting ? &listings.filesOfSource : nullptr};
    RowPass pass(source, mirror, listings.hasher, perRow, out);
    pass.Run({nullptr, nullptr, sourcePath, mirrorPath, ""}, stop, budget, false);
    SortByPath(out);
    return out;
}

std::vector<RowLocalisation> LocaliseDifferences(const std::vector<ReportRow>& rows,
                                                 const ScanResult& listings,
                                                 const std::stop_token& stop, LocaliseLimits limits,
                                                 const RemoteLinks& links) {
    std::vector<RowLocalisation> out;
    std::size_t budget = limits.folderPairs;
    // Rows whose totals agree may differ only within the rule: they are looked at whole, on a
    // budget of their own, since only the look can tell them alike.
    std::size_t verifyBudget = limits.verifyPairs;
    // Across a link, every row is looked at level by level, all at once, after the others.
    std::vector<LevelRow> levelRows;
    std::vector<std::size_t> levelAt;  // where each level row's localisation stands in `out`
    const auto byLevels = [&](RowLocalisation placeholder, std::size_t& rowBudget, bool filesOnly) {
        levelAt.push_back(out.size());
        out.push_back(std::move(placeholder));
        LevelRow row;
        row.sourceTop = out.back().sourcePath;
        row.mirrorTop = out.back().mirrorPath;
        row.filesOnly = filesOnly;
        row.budget = &rowBudget;
        levelRows.push_back(std::move(row));
    };
    for (const ReportRow& row : rows) {
        if (stop.stop_requested()) break;
        // A link left unfollowed is never looked below.
        if (row.kind != RowKind::Paired || row.SameTree() || row.HasUnfollowedLink()) continue;
        if (row.mirrorShared) {
            // The same folder on both sides: nothing below it can differ, nor be a copy.
            RowLocalisation shared{row.sourceText, row.mirrorText};
            shared.differences.push_back({"", DifferenceKind::SharedWithSource, true, true,
                                          row.sourceBytes, row.mirrorBytes});
            out.push_back(std::move(shared));
            continue;
        }
        const bool sameTotals =
            row.sourceBytes == row.mirrorBytes && row.sourceFiles == row.mirrorFiles;
        if (links.Any()) {
            byLevels(RowLocalisation{row.sourceText, row.mirrorText},
                     sameTotals ? verifyBudget : budget, false);
            continue;
        }
        out.push_back(LocaliseRow(row.sourceText, row.mirrorText, listings, stop, limits.perRow,
                                  sameTotals ? verifyBudget : budget, row.mirrorHoldsSourceFiles));
    }
    const RootSummary& src = listings.sourceRoot;
    const RootSummary& mir = listings.mirrorRoot;
    if (!stop.stop_requested() && src.listed && mir.listed &&
        (src.filesDigest != mir.filesDigest || mir.holdsSourceFiles)) {
        RowLocalisation roots{src.path, mir.path};
        roots.roots = true;
        if (links.Any()) {
            byLevels(std::move(roots), verifyBudget, true);
        } else {
            const Side source{src.index.get(), nullptr};
            const Side mirror{mir.index.get(),
                              mir.holdsSourceFiles ? &listings.filesOfSource : nullptr};
            RowPass pass(source, mirror, listings.hasher, limits.perRow, roots);
            pass.Run({nullptr, nullptr, src.path, mir.path, ""}, stop, verifyBudget, true);
            SortByPath(roots);
            out.push_back(std::move(roots));
        }
    }
    if (!levelRows.empty()) {
        const LevelSide source{links.source, {src.index.get(), nullptr}, src.path};
        const LevelSide mirror{links.mirror, {mir.index.get(), nullptr}, mir.path};
        const Side& sourceSide = source.side;
        const Side& mirrorSide = mirror.side;
        for (std::size_t i = 0; i < levelRows.size(); ++i)
            levelRows[i].pass = std::make_unique<RowPass>(sourceSide, mirrorSide, listings.hasher,
                                                          limits.perRow, out[levelAt[i]]);
        LevelPass(source, mirror, listings.hasher).Run(levelRows, stop);
        for (const std::size_t at : levelAt) SortByPath(out[at]);
    }
    return out;
}

}  // namespace sylke
