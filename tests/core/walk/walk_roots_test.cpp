// Several roots walked at once from one pool: each root's totals in its own name order, its
// own observer and index, and the folders the source's walk also reached decided afterwards
// exactly as when the source is walked first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "../memory_view.h"
#include "../syscall_hook.h"
#include "../tree_fixture.h"
#include "core/walk/folder_index.h"
#include "core/walk/parallel_walk.h"
#include "core/walk/walk_syscalls.h"

namespace sylke {
namespace {

namespace fs = std::filesystem;
using testing_support::RecordingObserver;
using testing_support::TempTree;

// The first-level folders of a root as a scan lists them: folders and links to folders.
std::vector<std::string> FolderNames(const std::string& root) {
    // is_directory follows links, so a link to a folder is listed as a folder; the names are
    // sorted, so a root's rows come in this order.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root))
        if (e.is_directory()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Holds a read-only descriptor on a folder while a walk lists its children and closes it once on
// destruction, which is why copying is deleted.
class OpenRoot {
  public:
    // fd_ is -1 when open fails, and the destructor then closes nothing.
    explicit OpenRoot(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {}
    ~OpenRoot() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenRoot(const OpenRoot&) = delete;
    OpenRoot& operator=(const OpenRoot&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Compares only bytes, files, digest and sharedWithSource, the figures that the two ways of
// walking must agree on.
struct Row {
    FolderOutcome outcome;
    bool operator==(const Row& o) const {
        return outcome.bytes == o.outcome.bytes && outcome.files == o.outcome.files &&
               outcome.digest == o.outcome.digest &&
               outcome.sharedWithSource == o.outcome.sharedWithSource;
    }
};

// Printed by gtest on a mismatch; only the low word of the digest is shown.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.outcome.bytes << "B " << r.outcome.files << "f " << std::hex
              << r.outcome.digest.low << (r.outcome.sharedWithSource ? " shared" : "") << std::dec;
}

struct RootResult {
    std::vector<Row> rows;
    FolderIndex index;
};

bool InIndex(const FolderIndex& index, const std::string& path) {
    struct stat st {};
    // Looks a folder up by the device and inode that stat gives after following links; a path that
    // stat cannot reach is never in the index.
    return ::stat(path.c_str(), &st) == 0 && index.Contains(st.st_dev, st.st_ino);
}

// As a scan walked the roots before: the source whole, then the mirror with the source's
// index, unless the mirror lies inside the source.
void OneAfterTheOther(const std::string& src, const std::string& mir, RootResult& s,
                      RootResult& m) {
    // One observer serves both walks, and each root gets a new ParallelWalk with 2 and 2.
    RecordingObserver obs;
    for (RootResult* r : {&s, &m}) {
        const std::string& root = r == &s ? src : mir;
        ParallelWalk walk(obs, {}, 2, 2);
        walk.SetIndex(&r->index);
        // When the mirror's own root is in the source's index, the mirror lies inside the source
        // and gets no source index, so none of its rows is marked shared.
        if (r == &m && !InIndex(s.index, mir)) walk.SetSourceIndex(&s.index);
        const OpenRoot fd(root);
        // fd stays open until WalkChildren returns, as OpenRoot lives to the end of the loop body.
        walk.WalkChildren(fd.fd(), root + "/", FolderNames(root),
                          [&](std::size_t, const FolderOutcome& o) { r->rows.push_back({o}); });
    }
}

void Together(const std::string& src, const std::string& mir, RootResult& s, RootResult& m,
              unsigned threads) {
    RecordingObserver obs;
    ParallelWalk walk(obs, {}, threads, threads);
    const OpenRoot srcFd(src), mirFd(mir);
    std::vector<ParallelWalk::Root> roots(2);
    // Root 0 is the source and root 1 the mirror; each fills its own index, neither has an
    // observer of its own, and only the mirror's last field is true.
    roots[0] = {srcFd.fd(),
                src + "/",
                FolderNames(src),
                [&](std::size_t, const FolderOutcome& o) { s.rows.push_back({o}); },
                nullptr,
                &s.index,
                false};
    roots[1] = {mirFd.fd(),
                mir + "/",
                FolderNames(mir),
                [&](std::size_t, const FolderOutcome& o) { m.rows.push_back({o}); },
                nullptr,
                &m.index,
                true};
    walk.WalkRoots(roots);
    // A mirror inside the source is left as walked, just as OneAfterTheOther gives it no source
    // index.
    if (InIndex(s.index, mir)) return;
    // Root 1, the mirror, is decided against the source's index, now complete; each pair replaces
    // the row at its position, and at throws if that position has no row.
    for (const auto& [i, outcome] : walk.DecideShared(1, s.index)) m.rows.at(i) = {outcome};
}

class MountingTree : public ::testing::Test {
  public:
    // False where this process may not mount (no privilege): the case is skipped.
    bool Bind(const std::string& from, const std::string& to) {
        fs::create_directories(to);
        // The target is made first, since a bind mount needs an existing folder; only a mount that
        // succeeds is recorded for TearDown.
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        mounts_.push_back(to);
        return true;
    }

  protected:
    void TearDown() override {
        // Newest mount first, so a mount made inside an earlier one comes off before it;
        // MNT_DETACH does not wait for the mount to fall out of use.
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
    std::vector<std::string> mounts_;
};

// A tree as people keep one, on both sides alike.
void Tree(const TempTree& t, const std::string& root) {
    // Three first-level folders, sorted as docs, mail and photos, the order of the expected shared
    // flags below; important.db is a file and gives no row.
    t.file(root + "/photos/2026/raw/a.cr2", 30000);
    t.file(root + "/photos/2026/raw/b.cr2", 31000);
    t.file(root + "/photos/2026/c.jpg", 2000);
    t.file(root + "/photos/2026/edits/c.xcf", 9000);
    t.file(root + "/photos/2025/d.jpg", 1000);
    t.file(root + "/docs/contrat.odt", 7000);
    t.dir(root + "/mail/new");
    t.file(root + "/important.db", 5000);
}

TEST_F(MountingTree, FoldersBothSidesReachAreDecidedAfterwardsAsBefore) {
    struct Case {
        const char* what;
        std::function<bool(MountingTree&, const TempTree&)> make;  // false: skip
        std::vector<bool> sharedRows;                              // of the mirror
        const char* mirror = "mir";
    };
    // sharedRows lists the mirror's rows in name order: in the link case index 2 is photos, and in
    // the zz case index 3 is zz, the one folder both sides reach.
    const std::vector<Case> cases = {
        {"two alike trees share nothing",
         [](MountingTree&, const TempTree&) { return true; },
         {false, false, false}},
        {"a first-level link in the mirror into the source",
         [](MountingTree&, const TempTree& t) {
             fs::remove_all(t.path("mir/photos"));
             t.link(t.path("src/photos"), "mir/photos");
             return true;
         },
         {false, false, true}},
        {"the same first-level link on both sides, to a folder elsewhere",
         [](MountingTree&, const TempTree& t) {
             t.file("ailleurs/x/a.jpg", 4096);
             t.link(t.path("ailleurs"), "src/zz");
             t.link(t.path("ailleurs"), "mir/zz");
             return true;
         },
         {false, false, false, true}},
        {"a source folder bind-mounted two levels deep in the mirror",
         [](MountingTree& self, const TempTree& t) {
             // Shared only two levels down: the first-level rows all come out false.
             fs::remove_all(t.path("mir/photos/2026/raw"));
             return self.Bind(t.path("src/photos/2026/raw"), t.path("mir/photos/2026/raw"));
         },
         {false, false, false}},
        {"two source folders bind-mounted side by side, one level apart",
         [](MountingTree& self, const TempTree& t) {
             fs::remove_all(t.path("mir/photos/2026/raw"));
             fs::remove_all(t.path("mir/photos/2026/edits"));
             fs::remove_all(t.path("mir/photos/2025"));
             return self.Bind(t.path("src/photos/2026/raw"), t.path("mir/photos/2026/raw")) &&
                    self.Bind(t.path("src/photos/2026/edits"), t.path("mir/photos/2026/edits")) &&
                    self.Bind(t.path("src/photos/2025"), t.path("mir/photos/2025"));
         },
         {false, false, false}},
        {"a first-level bind mount that holds another one",
         [](MountingTree& self, const TempTree& t) {
             t.file("ailleurs/raw/z.cr2", 100);
             fs::remove_all(t.path("mir/photos"));
             // The second bind lays a folder from elsewhere over the source's raw, so the mirror's
             // photos reaches it through two mounts.
             return self.Bind(t.path("src/photos"), t.path("mir/photos")) &&
                    self.Bind(t.path("ailleurs/raw"), t.path("src/photos/2026/raw"));
         },
         {false, false, true}},
        {"a mirror inside the source is no folder shared",
         [](MountingTree&, const TempTree& t) {
             // backup becomes a first-level folder of the source too and holds a whole Tree; the
             // mirror's rows are its docs, mail and photos.
             Tree(t, "src/backup");
             return true;
         },
         {false, false, false},
         "src/backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        Tree(t, "src");
        Tree(t, "mir");
        // A case that cannot mount undoes any mount it did make and moves on, so a partial mount
        // never carries into the next case.
        if (!c.make(*this, t)) {
            TearDown();
            mounts_.clear();
            std::cout << "skipped, cannot mount: " << c.what << "\n";
            continue;
        }
        const std::string src = t.path("src"), mir = t.path(c.mirror);
        RootResult beforeSrc, beforeMir;
        // The rows and index from walking one root after the other are what the joint walk must
        // reproduce.
        OneAfterTheOther(src, mir, beforeSrc, beforeMir);
        std::vector<bool> shared;
        for (const Row& r : beforeMir.rows) shared.push_back(r.outcome.sharedWithSource);
        EXPECT_EQ(shared, c.sharedRows);
        // One thread and three, so that the order in which folders finish varies.
        for (unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(threads);
            RootResult s, m;
            Together(src, mir, s, m, threads);
            EXPECT_EQ(s.rows, beforeSrc.rows);
            EXPECT_EQ(m.rows, beforeMir.rows);
            // Every folder of the mirror has the same entry in the index, whose digests tell
            // where rows differ.
            for (const auto& e : fs::recursive_directory_iterator(
                     mir, fs::directory_options::follow_directory_symlink)) {
                // Links to folders are followed, so folders reached through a link or a mount into
                // the source are checked too; a folder missing from both indexes passes.
                if (!e.is_directory()) continue;
                struct stat st {};
                ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
                const auto now = m.index.Find(st.st_dev, st.st_ino);
                const auto before = beforeMir.index.Find(st.st_dev, st.st_ino);
                ASSERT_EQ(now.has_value(), before.has_value()) << e.path();
                if (now) {
                    EXPECT_EQ(Row{*now}, Row{*before}) << e.path();
                }
            }
        }
        // TearDown is run by hand for each case and mounts_ is cleared, so the fixture's own
        // TearDown after the test finds nothing left to undo.
        TearDown();
        mounts_.clear();
    }
}

// A folder named "locked" cannot be opened.
int OpenLocked(int dirFd, const char* name, bool follow) {
    if (std::strcmp(name, "locked") == 0) {
        // errno is set as a refused open would set it, so the walk reports EACCES.
        errno = EACCES;
        return -1;
    }
    // Any other name goes to the real open with the same arguments.
    return OpenFolderReal(dirFd, name, follow);
}

TEST(WalkRoots, EachRootInItsOwnOrderToItsOwnObserverWhateverThePool) {
    TempTree t;
    // Unlike shapes, so that the roots finish in no fixed order: a deep chain, a wide fan,
    // one big folder, an empty one, and a root with no folder at all.
    const std::vector<std::string> roots = {"deep", "wide", "none"};
    std::vector<std::vector<std::int64_t>> expected(roots.size());
    // Level d of the chain, one deeper each time, holds an f of d + 1 bytes, so a totals 1 + 2 + …
    // + 40 = 820.
    std::string chain = "deep/a";
    for (int d = 0; d < 40; ++d) {
        chain += "/l";
        t.file(chain + "/f", d + 1);
    }
    // locked cannot be opened under the hook below, so its 1000 bytes are left out and b totals
    // only g's 7; c is empty and totals 0.
    t.file("deep/b/locked/f", 1000);
    t.file("deep/b/g", 7);
    t.dir("deep/c");
    expected[0] = {40 * 41 / 2, 7, 0};
    // Each w holds 20 folders s0 to s19 with an f of 10 i + j bytes: w0 totals 190, w1 390, and
    // each next one 200 more.
    for (int i = 0; i < 6; ++i) {
        std::int64_t sum = 0;
        for (int j = 0; j < 20; ++j) {
            t.file("wide/w" + std::to_string(i) + "/s" + std::to_string(j) + "/f", 10 * i + j);
            sum += 10 * i + j;
        }
        expected[1].push_back(sum);
    }
    // none holds only a file, so its name list is empty and it gives no row.
    t.file("none/only-a-file", 3);
    testing_support::ScopedOpenFolder locked(&OpenLocked);
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        RecordingObserver unused;
        // One observer, order, totals list and index per root, to check that nothing of one root
        // lands in another's.
        std::vector<RecordingObserver> observers(roots.size());
        std::vector<std::vector<std::size_t>> order(roots.size());
        std::vector<std::vector<std::int64_t>> totals(roots.size());
        std::vector<FolderIndex> indexes(roots.size());
        // OpenRoot can be neither copied nor moved, so the descriptors are held by pointer while
        // the vector grows.
        std::vector<std::unique_ptr<OpenRoot>> fds;
        std::vector<ParallelWalk::Root> walkRoots;
        for (std::size_t r = 0; r < roots.size(); ++r) {
            fds.push_back(std::make_unique<OpenRoot>(t.path(roots[r])));
            // r is captured by value so that each callback fills its own root's lists; the rest
            // are captured by reference and outlive the walk.
            walkRoots.push_back({fds.back()->fd(), t.path(roots[r]) + "/",
                                 FolderNames(t.path(roots[r])),
                                 [&, r](std::size_t i, const FolderOutcome& o) {
                                     order[r].push_back(i);
                                     totals[r].push_back(o.bytes);
                                 },
                                 &observers[r], &indexes[r], false});
        }
        // The walk's own observer must receive nothing, since each root reports to its own.
        ParallelWalk walk(unused, {}, threads, threads);
        walk.WalkRoots(walkRoots);
        for (std::size_t r = 0; r < roots.size(); ++r) {
            SCOPED_TRACE(roots[r]);
            EXPECT_EQ(totals[r], expected[r]);
            std::vector<std::size_t> inOrder(expected[r].size());
            for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
            // The callback must be called with 0, 1, 2 and so on in order, whatever order the
            // threads finish the folders in.
            EXPECT_EQ(order[r], inOrder);
            for (const auto& path : observers[r].finished)
                EXPECT_TRUE(path.starts_with(t.path(roots[r]) + "/")) << path;
            // Every first-level folder of a root is entered in that root's index.
            for (const auto& name : walkRoots[r].names)
                EXPECT_TRUE(InIndex(indexes[r], t.path(roots[r] + "/" + name))) << name;
        }
        // Only the deep root has a locked folder.
        EXPECT_EQ(observers[0].unreadable, std::vector<std::string>{t.path("deep/b/locked")});
        EXPECT_TRUE(observers[1].unreadable.empty());
        EXPECT_EQ(observers[1].finished.size(), 6u * 20u);
        EXPECT_TRUE(unused.finished.empty() && unused.unreadable.empty());
        // A walk with no root, or only empty ones, returns at once.
        walk.WalkRoots({});
        walk.WalkRoots({{fds[2]->fd(), t.path("none/"), {}, {}, nullptr, nullptr, false}});
    }
}

// "locked" cannot be opened; a folder whose name starts with "slow" takes 20 ms to open.
int OpenLockedOrSlow(int dirFd, const char* name, bool follow) {
    // The sleep comes before the locked check; after it, the name is opened for real unless it is
    // locked.
    if (std::strncmp(name, "slow", 4) == 0) ::usleep(20000);
    return OpenLocked(dirFd, name, follow);
}

// Both roots are walked at once, but what goes wrong in the mirror is told after what goes
// wrong in the source, as when the mirror's walk began once the source's had ended; the
// rows still come in each listing's name order.
TEST(WalkRoots, TheMirrorsTroubleComesAfterTheSources) {
    TempTree src, mir;
    src.file("a/locked/f", 1);
    // Three slow folders in a row put at least 60 ms of opens before the source's second locked
    // folder, so the mirror's a/locked can be met before it.
    src.file("b/slow0/slow1/slow2/locked/f", 1);
    src.file("b/g", 10);
    mir.file("a/locked/f", 1);
    mir.file("b/g", 10);
    testing_support::ScopedOpenFolder lockedOrSlow(&OpenLockedOrSlow);
    testing_support::MemoryView view;
    view.request.source = src.root();
    view.request.mirror = mir.root();
    view.Scan(true);
    // The hook is removed once the scan is done, before the checks.
    lockedOrSlow.Restore();
    // Source troubles come first, in the source's name order, and the mirror's after them,
    // whichever was met first.
    const std::vector<std::string> troubles = {
        "total incomplet : " + src.path("a/locked") +
            " : dossier illisible : accès refusé (EACCES)",
        "total incomplet : " + src.path("b/slow0/slow1/slow2/locked") +
            " : dossier illisible : accès refusé (EACCES)",
        "total incomplet : " + mir.path("a/locked") +
            " : dossier illisible : accès refusé (EACCES)",
    };
    EXPECT_EQ(view.troubles, troubles);
    ASSERT_EQ(view.messages.size(), 3u);
    EXPECT_TRUE(view.messages[2].caption.ends_with(mir.path("a/locked")))
        << view.messages[2].caption;
    std::vector<std::int64_t> totals;
    for (const Listing* l : {&view.listings.source, &view.listings.mirror})
        for (const ListingRow& row : *l) totals.push_back(row.bytes);
    // Rows a and b of each side: a holds only a locked folder and totals 0; b totals g's 10, as
    // the slow chain ends in a locked folder and adds nothing.
    EXPECT_EQ(totals, (std::vector<std::int64_t>{0, 10, 0, 10}));
}

}  // namespace
}  // namespace sylke

namespace sylke {
namespace {

// Walkers add to parts of their own; a correction made later by another thread, as the
// decision on shared folders is, must be what every look-up finds.
TEST(FolderIndexParts, LaterFiguresWinWhicheverThreadAddedThem) {
    // An outcome whose only set figure is bytes, so each Find can be checked by its bytes.
    const auto figures = [](std::int64_t bytes) {
        FolderOutcome o;
        o.bytes = bytes;
        return o;
    };
    FolderIndex index;
    std::vector<std::thread> walkers;
    for (int t = 0; t < 4; ++t)
        walkers.emplace_back([&, t] {
            for (ino_t ino = 1; ino <= 1000; ++ino)
                if (ino % 4 == static_cast<ino_t>(t))
                    index.Add(7, ino, figures(static_cast<std::int64_t>(ino)));
            if (t == 1) index.Add(7, 5, figures(50));  // reached twice: the later figures stand
        });
    // Joining makes every Add visible to the checks below.
    for (std::thread& w : walkers) w.join();
    EXPECT_EQ(index.Find(7, 5)->bytes, 50);
    EXPECT_EQ(index.Find(7, 8)->bytes, 8);
    EXPECT_FALSE(index.Contains(8, 8)) << "another device";
    // 1001 is past the last inode any walker added.
    EXPECT_FALSE(index.Contains(7, 1001));

    // Replace from yet another thread: 5 takes -5 over the walker's 50, and 2000, never added, is
    // added.
    std::thread([&] {
        index.Replace(7, 5, figures(-5));
        index.Replace(7, 2000, figures(2000));  // not held yet: added
    }).join();
    // Added after the look-ups above put the parts in order, once and then again.
    index.Add(7, 3000, figures(1));
    index.Add(7, 3000, figures(3000));
    // Each Find must give the latest figure, whichever thread set it: -5 from Replace, and 3000
    // from the second Add.
    EXPECT_EQ(index.Find(7, 5)->bytes, -5);
    EXPECT_EQ(index.Find(7, 2000)->bytes, 2000);
    EXPECT_EQ(index.Find(7, 3000)->bytes, 3000);
    // 998, added once by the walker with 998 % 4 == 2, is left untouched by all of this.
    EXPECT_EQ(index.Find(7, 998)->bytes, 998);
}

}  // namespace
}  // namespace sylke
