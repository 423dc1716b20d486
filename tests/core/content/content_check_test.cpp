/*
 * Tests CheckContent, which compares the bytes of matching files in a source and a mirror tree,
 * chunk by chunk, under the paired folders, and the slice rotation that spreads that work over
 * several runs. Reads go through a replaceable function. The seam functions below pick one mirror
 * file by inode, held in globals that each case sets before installing the seam, and make its
 * reads fail, shrink or grow the file, or slow down. SeamGuard puts the previous read function
 * back when it leaves scope. The slice tests drive SliceOfDay, TakeSliceTurn, PassSliceTurn and
 * SliceStatePath with fixed UTC times and a state file in a temporary tree.
 */
#include "core/content/content_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tree_fixture.h"
#include "core/content/content_slice.h"
#include "core/content/content_syscalls.h"

namespace sylke {

// gtest finds this overload in the type's namespace and uses it to print ContentProblem values
// when an EXPECT_EQ on the unreadable list fails. The side and fault enums are printed as their
// numbers.
void PrintTo(const ContentProblem& p, std::ostream* os) {
    *os << "{" << p.path << ", side " << static_cast<int>(p.side) << ", fault "
        << static_cast<int>(p.fault) << ", errno " << p.error << "}";
}

namespace {

using namespace std::chrono_literals;
using testing_support::TempTree;

// Every request uses this chunk size.
constexpr std::size_t kChunk = 4096;
// 3 × 4096 + 100 = 12388 bytes, so a file takes four chunks: three full ones, then 100 bytes from
// offset 12288. A change in the last byte therefore sits in the partial chunk.
constexpr std::size_t kFileSize = 3 * kChunk + 100;

// Deterministic, so the same size and seed give the same bytes in both trees. The seed only shifts
// each byte by a constant, so seeds 'a' and 'b' give bytes that differ at every offset.
std::string Bytes(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 31 + i / 7);
    return s;
}

// t.file is called with size 0 first, then the bytes are written through the file's full path with
// t.path.
void Write(const TempTree& t, const std::string& rel, const std::string& bytes) {
    t.file(rel, 0);
    std::ofstream(t.path(rel), std::ios::binary) << bytes;
}

// Only "photos" is paired, so files elsewhere in the trees are not read. The defaults of one slice
// and slice 0 make a run cover the whole folder.
ContentRequest Request(const TempTree& src, const TempTree& mir, unsigned slices = 1,
                       unsigned slice = 0) {
    ContentRequest r;
    r.sourceRoot = src.root();
    r.mirrorRoot = mir.root();
    r.folders = {"photos"};
    r.slices = slices;
    r.slice = slice;
    r.chunkSize = kChunk;
    return r;
}

// The file a seam function acts on (by inode), and what it does there.
std::atomic<ino_t> g_target{0};
// Counts calls on the target file. The shrink and grow seams act on the second call (the counter
// reads 1), after one chunk has already been read normally.
std::atomic<int> g_targetReads{0};
std::string g_targetPath;

// Matches by inode rather than by path, so the seam acts on the mirror file whatever path or
// descriptor CheckContent opened it with. If fstat fails, the descriptor counts as not the target.
bool IsTarget(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_ino == g_target.load();
}

// The first chunk at offset 0 reads normally, and every read from offset 4096 on fails with EIO.
// The case expects a ReadError carrying that errno, and the file is not counted as compared.
long FailInTheMiddle(int fd, void* buffer, std::size_t size, off_t offset, int flags) {
    if (IsTarget(fd) && offset >= static_cast<off_t>(kChunk)) {
        errno = EIO;
        return -1;
    }
    return ReadContentReal(fd, buffer, size, offset, flags);
}

// The file is truncated to 4106 bytes before the second read goes through, so it ends partway into
// the second chunk.
long ShrinkAfterFirstRead(int fd, void* buffer, std::size_t size, off_t offset, int flags) {
    if (IsTarget(fd) && g_targetReads++ == 1) ::truncate(g_targetPath.c_str(), kChunk + 10);
    return ReadContentReal(fd, buffer, size, offset, flags);
}

// Appends four bytes ("more") before the second read, taking the file from 12388 to 12392 bytes.
long GrowAfterFirstRead(int fd, void* buffer, std::size_t size, off_t offset, int flags) {
    if (IsTarget(fd) && g_targetReads++ == 1) std::ofstream(g_targetPath, std::ios::app) << "more";
    return ReadContentReal(fd, buffer, size, offset, flags);
}

// Installs a read function for one scope. A null function installs the real read, and the
// destructor restores whatever was there before, so a case's seam cannot reach the next case or
// test.
class SeamGuard {
  public:
    explicit SeamGuard(ReadContentFn fn)
        : previous_(SetReadContentFn(fn ? fn : &ReadContentReal)) {}
    ~SeamGuard() { SetReadContentFn(previous_); }

  private:
    ReadContentFn previous_;
};

TEST(ContentCheck, FindsWhatSizesCannotSay) {
    struct Case {
        const char* name;
        void (*mirror)(const TempTree&);  // changes the mirror's "photos/2025/p1.jpg"
        ReadContentFn seam;               // acts on that file of the mirror
        std::vector<std::string> differing;
        std::vector<ContentProblem> unreadable;
        // 2 when both files were compared; 1 when p1 was left out, either as unreadable or because
        // it was skipped.
        std::uint64_t filesCompared;
    };
    const std::string p1 = "photos/2025/p1.jpg";
    const std::array cases{
        Case{"same bytes", [](const TempTree&) {}, nullptr, {}, {}, 2},
        Case{"other bytes, same size",
             [](const TempTree& m) { Write(m, "photos/2025/p1.jpg", Bytes(kFileSize, 'x')); },
             nullptr,
             {p1},
             {},
             2},
        Case{"one byte changed in the last chunk",
             [](const TempTree& m) {
                 // The source copy has the same seed, so the two files differ only in the lowest
                 // bit of byte 12387, inside the 100-byte last chunk.
                 std::string b = Bytes(kFileSize, 'a');
                 b[kFileSize - 1] ^= 1;
                 Write(m, "photos/2025/p1.jpg", b);
             },
             nullptr,
             {p1},
             {},
             2},
        Case{"a hole of the same length",
             [](const TempTree& m) { m.file("photos/2025/p1.jpg", kFileSize); },
             nullptr,
             {p1},
             {},
             2},
        Case{"unreadable in the middle",
             [](const TempTree&) {},
             &FailInTheMiddle,
             {},
             {{p1, ContentSide::Mirror, ContentFault::ReadError, EIO}},
             1},
        Case{"shrinks while read",
             [](const TempTree&) {},
             &ShrinkAfterFirstRead,
             {},
             {{p1, ContentSide::Mirror, ContentFault::Shrank, 0}},
             1},
        Case{"grows while read",
             [](const TempTree&) {},
             &GrowAfterFirstRead,
             {},
             {{p1, ContentSide::Mirror, ContentFault::Grew, 0}},
             1},
        Case{"other size: not compared (the listing tells)",
             [](const TempTree& m) { Write(m, "photos/2025/p1.jpg", Bytes(kFileSize + 1, 'x')); },
             nullptr,
             {},
             {},
             1},
        Case{"a link in its place is not read",
             [](const TempTree& m) {
                 // The link points at a file of the same size with other bytes. The expected
                 // result (no difference, no problem, one file compared) shows the link is neither
                 // followed nor counted.
                 Write(m, "elsewhere", Bytes(kFileSize, 'x'));
                 ::unlink(m.path("photos/2025/p1.jpg").c_str());
                 m.link(m.path("elsewhere"), "photos/2025/p1.jpg");
             },
             nullptr,
             {},
             {},
             1},
    };
    // Each case builds fresh trees, so no case sees another case's mirror changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree src, mir;
        for (const TempTree* t : {&src, &mir}) {
            Write(*t, p1, Bytes(kFileSize, 'a'));
            Write(*t, "photos/p2.jpg", Bytes(kFileSize, 'b'));
        }
        // Applied after both trees were filled identically, so the change is the only thing that
        // differs between them.
        c.mirror(mir);
        struct stat st {};
        // lstat rather than stat, so in the link case the target is the link's own inode and not
        // the file it points to.
        ASSERT_EQ(::lstat(mir.path(p1).c_str(), &st), 0);
        // These globals are set before the seam is installed, so the seam sees this case's file
        // and a read counter that starts at 0.
        g_target = st.st_ino;
        g_targetReads = 0;
        g_targetPath = mir.path(p1);
        SeamGuard seam(c.seam);

        // The empty second argument requests no stop.
        const ContentResult r = CheckContent(Request(src, mir), {});
        EXPECT_EQ(r.differing, c.differing);
        EXPECT_EQ(r.unreadable, c.unreadable);
        EXPECT_EQ(r.filesCompared, c.filesCompared);
        EXPECT_FALSE(r.cancelled);
    }
}

// Sizes on and around the chunk boundary: 0, 1, 4095, 4096, 4097 and 8192 bytes. Each is checked
// with identical copies and with the last byte changed.
TEST(ContentCheck, SizesAroundTheChunk) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk}) {
        for (const bool lastByteDiffers : {false, true}) {
            // An empty file has no last byte to change, and back() on an empty string is
            // undefined.
            if (size == 0 && lastByteDiffers) continue;
            SCOPED_TRACE(::testing::Message()
                         << size << " bytes, last differs " << lastByteDiffers);
            TempTree src, mir;
            std::string bytes = Bytes(size, 'a');
            Write(src, "photos/f", bytes);
            if (lastByteDiffers) bytes.back() ^= 1;
            Write(mir, "photos/f", bytes);
            const ContentResult r = CheckContent(Request(src, mir), {});
            EXPECT_EQ(r.differing.size(), lastByteDiffers ? 1u : 0u);
            EXPECT_TRUE(r.unreadable.empty());
            EXPECT_EQ(r.filesCompared, 1u);
            // Equals the file size even when the last byte differs, since that byte is in the last
            // chunk read.
            EXPECT_EQ(r.bytesCompared, size);
            EXPECT_EQ(r.sliceBytes, size);
        }
    }
}

TEST(ContentCheck, ComparesTheRootsFilesOnlyWhenAsked) {
    TempTree src, mir;
    Write(src, "top.txt", Bytes(100, 'a'));
    Write(mir, "top.txt", Bytes(100, 'b'));
    // Files outside the paired folders are never read, even when their bytes differ.
    Write(src, "other/x", Bytes(100, 'a'));  // a folder not paired: not read
    Write(mir, "other/x", Bytes(100, 'b'));
    ContentRequest r = Request(src, mir);
    // With this off, top.txt, which lies directly under the root, is not compared although its
    // bytes differ.
    r.rootFiles = false;
    EXPECT_TRUE(CheckContent(r, {}).differing.empty());
    r.rootFiles = true;
    EXPECT_EQ(CheckContent(r, {}).differing, std::vector<std::string>{"top.txt"});
}

TEST(ContentCheck, ReadsBelowAnyPathLengthAndNeverFollowsLinks) {
    TempTree src, mir, outside;
    std::string deep = "photos";
    // 6 + 40 × 201 = 8046 bytes of path, with each name 200 bytes long and the letter changing
    // from level to level.
    for (int i = 0; i < 40; ++i) deep += "/" + std::string(200, static_cast<char>('a' + i % 26));
    ASSERT_GT(deep.size(), 4096u);
    for (const TempTree* t : {&src, &mir}) {
        // create_directories cannot make a path this long: one level at a time.
        std::string made = t->root();
        // Each level is created and entered by its short relative name, so no call is ever given
        // the whole path.
        ASSERT_EQ(::chdir(t->root().c_str()), 0);
        std::size_t start = 0;
        // Splits the path at each '/'. The last name has no slash after it, and the loop stops
        // once it is made and entered.
        for (std::size_t slash;
             (slash = deep.find('/', start)) != std::string::npos || start < deep.size();) {
            const std::string part =
                deep.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            ASSERT_EQ(::mkdir(part.c_str(), 0755), 0);
            ASSERT_EQ(::chdir(part.c_str()), 0);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // Written relative to the deepest folder. The source and mirror seeds differ, so this file
        // must be reported.
        std::ofstream("deep.bin", std::ios::binary) << Bytes(kFileSize, t == &src ? 'a' : 'z');
        // Leaves the deep folder, since the working folder is shared by the whole process.
        ASSERT_EQ(::chdir("/"), 0);
        // A link to a folder whose files differ would be found if it were followed.
        Write(outside, t == &src ? "s/f" : "m/f", Bytes(kFileSize, t == &src ? 'a' : 'z'));
        // Both trees get photos/linked, pointing at outside folders whose f files differ. Only
        // deep.bin is expected in the result, so a followed link would show up as an extra
        // difference.
        t->link(outside.path(t == &src ? "s" : "m"), "photos/linked");
    }
    const ContentResult r = CheckContent(Request(src, mir), {});
    EXPECT_EQ(r.differing, std::vector<std::string>{deep + "/deep.bin"});
    EXPECT_TRUE(r.unreadable.empty());
}

// 120 files spread over 7 subfolders.
TEST(ContentSlice, ConsecutiveDaysCoverEveryFileExactlyOnce) {
    // Every file differs, so the differing list is the list of files a run compared.
    TempTree src, mir;
    std::set<std::string> all;
    for (int i = 0; i < 120; ++i) {
        const std::string rel = "photos/" + std::to_string(i % 7) + "/f" + std::to_string(i);
        Write(src, rel, Bytes(50, 'a'));
        Write(mir, rel, Bytes(50, 'b'));
        all.insert(rel);
    }
    const auto start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 2h + 30min;
    for (const unsigned n : {1u, 7u, 30u}) {
        SCOPED_TRACE(n);
        std::map<std::string, int> seen;
        std::set<unsigned> slices;
        for (unsigned day = 0; day < n; ++day) {
            const unsigned slice = SliceOfDay(start + std::chrono::days{day}, n);
            slices.insert(slice);
            const ContentResult r = CheckContent(Request(src, mir, n, slice), {});
            EXPECT_EQ(r.slice, slice);
            EXPECT_EQ(r.slices, n);
            // Every file differs, so the number of files in the slice equals the number reported
            // as differing.
            EXPECT_EQ(r.sliceFiles, r.differing.size());
            for (const std::string& f : r.differing) ++seen[f];
        }
        // These counts checked together show that n consecutive days use n distinct slices and
        // read each file exactly once.
        EXPECT_EQ(slices.size(), n);  // N consecutive days take N different slices
        EXPECT_EQ(seen.size(), all.size());
        for (const auto& [file, times] : seen) EXPECT_EQ(times, 1) << file;
    }
}

TEST(ContentSlice, TheDayChangesAtMidnightUtc) {
    using std::chrono::sys_days;
    const auto midnight = sys_days{std::chrono::year{2026} / 12 / 13};
    const struct {
        std::chrono::system_clock::time_point a, b;
        bool same;
    } cases[] = {
        {midnight, midnight + 23h + 59min, true},
        {midnight - 1s, midnight, false},
        {midnight, midnight + std::chrono::days{30}, true},  // one cycle later
    };
    // With n = 30: a time late in the same day keeps the slice, one second before midnight is
    // another day and so another slice, and 30 days later the cycle wraps back to the same slice.
    for (const auto& c : cases) EXPECT_EQ(SliceOfDay(c.a, 30) == SliceOfDay(c.b, 30), c.same);
    // Slices are numbered from 0.
    EXPECT_EQ(SliceOfDay(midnight, 1), 0u);
    // Consecutive days take consecutive slices, wrapping modulo n, for example from 29 back to 0.
    EXPECT_EQ((SliceOfDay(midnight - 1s, 30) + 1) % 30, SliceOfDay(midnight, 30));
}

// The rotation kept in a state file: N runs read N different slices whatever the days they
// run on, and a run that stops before the end of its slice leaves it to the next run.
TEST(ContentSlice, TheRotationTurnsOnceEachSliceIsRead) {
    TempTree tree;
    const std::string state = tree.path("sylke-tranche");
    const auto monday = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + 3h + 30min;
    for (const unsigned n : {2u, 7u, 30u}) {
        SCOPED_TRACE(n);
        // Each n starts without a state file, so its first turn starts from the day's slice.
        std::filesystem::remove(state);
        std::set<unsigned> read;
        for (unsigned run = 0; run < n; ++run) {
            // Weekly: the day's slice would be the same each time.
            const SliceTurn turn = TakeSliceTurn(state, n, monday + std::chrono::weeks{run});
            ASSERT_TRUE(turn.kept) << turn.problem;
            // Taking a turn again before passing it returns the same slice. This is how a run that
            // stopped early leaves its slice to the next run.
            EXPECT_EQ(TakeSliceTurn(state, n, monday).slice, turn.slice) << "stopped: read again";
            read.insert(turn.slice);
            // Passing the turn moves the rotation on. An empty string means it succeeded.
            EXPECT_EQ(PassSliceTurn(state, turn, n), "");
        }
        // Runs a week apart still read n different slices, because the rotation comes from the
        // state file rather than from the date.
        EXPECT_EQ(read.size(), n);
    }
}

// The file stores the next slice counted from 1. "tranche_suivante=4" gives slice 3, and 10 with n
// = 7 gives (10 − 1) mod 7 = 2. An unparsable value or 0 falls back to the day's slice but still
// counts as kept.
TEST(ContentSlice, AStateThatCannotBeUsedFallsBackToTheDay) {
    const auto day = std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 3h;
    const unsigned today = SliceOfDay(day, 7);
    const struct {
        const char* name;
        std::string content;  // the state file's text; "->" a link to a file elsewhere
        unsigned slice;
        bool kept;
    } cases[] = {
        {"no state yet: the day's slice starts the rotation", "", today, true},
        {"a slice noted", "# note\ntranche_suivante=4\n", 3, true},
        {"a slice of a larger N", "tranche_suivante=10\n", 2, true},
        {"no number", "tranche_suivante=quatre\n", today, true},
        {"slice 0 does not exist", "tranche_suivante=0\n", today, true},
        {"a link is not followed", "->", today, false},
        {"a folder in its place", "/", today, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const std::string state = tree.path("sylke-tranche");
        const std::string elsewhere = tree.path("ailleurs");
        // Checked unchanged after each case, which shows that a link in the state file's place
        // never leads to its target being read or written.
        std::ofstream(elsewhere) << "tranche_suivante=2\n";
        if (c.content == "->") {
            tree.link(elsewhere, "sylke-tranche");
        } else if (c.content == "/") {
            tree.dir("sylke-tranche");
        } else if (!c.content.empty()) {
            std::ofstream(state) << c.content;
        }
        const SliceTurn turn = TakeSliceTurn(state, 7, day);
        EXPECT_EQ(turn.slice, c.slice);
        EXPECT_EQ(turn.kept, c.kept);
        // A problem message is present exactly when the state could not be kept.
        EXPECT_EQ(turn.problem.empty(), c.kept) << turn.problem;
        std::stringstream target;
        target << std::ifstream(elsewhere).rdbuf();
        EXPECT_EQ(target.str(), "tranche_suivante=2\n") << "what a link points to stays";
    }
    // A folder that cannot be written: the day's slice, and why.
    const SliceTurn none = TakeSliceTurn("/proc/sylke-tranche", 7, day);
    EXPECT_FALSE(none.kept);
    EXPECT_EQ(none.slice, today);
    EXPECT_NE(none.problem.find("/proc/sylke-tranche : "), std::string::npos) << none.problem;
    // A turn that was not kept has nothing to write, and passing it still reports no problem.
    EXPECT_EQ(PassSliceTurn("/proc/sylke-tranche", none, 7), "") << "nothing to pass on";
}

TEST(ContentSlice, TheStateLivesInSystemdsStateFolderElseBesideTheSettings) {
    const struct {
        const char* env;
        const char* path;
    } cases[] = {
        {nullptr, "sylke-tranche"},
        {"", "sylke-tranche"},
        {"/var/lib/sylke/photos", "/var/lib/sylke/photos/sylke-tranche"},
        {"/var/lib/sylke/photos/", "/var/lib/sylke/photos/sylke-tranche"},
        {"/var/lib/a:/var/lib/b", "/var/lib/a/sylke-tranche"},
    };
    // A null or empty value gives the bare file name. A trailing slash is not doubled, and a
    // colon-separated list, as systemd gives for several state folders, uses the first entry.
    for (const auto& c : cases)
        EXPECT_EQ(SliceStatePath(c.env), c.path) << (c.env ? c.env : "null");
}

// 5 ms before every read, so at 1 MiB chunks the 1 GiB file takes 1024 slowed chunk reads per
// side.
long SlowRead(int fd, void* buffer, std::size_t size, off_t offset, int flags) {
    std::this_thread::sleep_for(5ms);
    return ReadContentReal(fd, buffer, size, offset, flags);
}

TEST(ContentCheck, CancelStopsAtTheNextChunk) {
    TempTree src, mir;
    for (const TempTree* t : {&src, &mir}) t->file("photos/big.bin", std::int64_t{1} << 30);
    SeamGuard seam(&SlowRead);
    std::stop_source stop;
    std::promise<void> started;
    // Fulfils the promise only once. A second set_value on a std::promise throws.
    std::atomic<bool> once{false};
    ContentRequest request = Request(src, mir);
    request.chunkSize = 1 << 20;
    auto run = std::async(std::launch::async, [&] {
        // The callback's first argument is the number of bytes done. Once it is above zero, the
        // check is known to be inside the file.
        return CheckContent(request, stop.get_token(), [&](std::uint64_t done, std::uint64_t) {
            if (done > 0 && !once.exchange(true)) started.set_value();
        });
    });
    // Stops only after the reading has started, so the stop lands partway through the file and not
    // before the check begins.
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    const auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    const ContentResult r = run.get();
    // The stop is taken at the next chunk (5 ms here, so well under 100 ms on a quiet machine);
    // the bound leaves room for sanitizers on a loaded one and is still far below the ~5 s
    // that reading the whole file would take.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_TRUE(r.cancelled);
    // Fewer bytes than the file holds, so the run ended before reaching the end of the file.
    EXPECT_LT(r.bytesCompared, std::uint64_t{1} << 30);
}

}  // namespace
}  // namespace sylke
