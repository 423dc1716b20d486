/*
 * Builds pairs of temporary trees that differ in one known way under photos, scans them as the
 * window does, and checks that the localisation pass names each difference with its kind, folder
 * flags and both sizes, as a path relative to the row. Further tests check that equal trees need
 * no pass and that a row stops at its cap and counts the rest. Others check that only the
 * differing branch is read, that a folder too big for the held names is named the same way, and
 * that a stop request ends the pass before any work.
 */
#include "core/report/localise.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../memory_view.h"
#include "../syscall_hook.h"
#include "../tree_fixture.h"
#include "core/walk/walk_syscalls.h"

namespace sylke {
namespace {

using testing_support::MemoryView;
using testing_support::TempTree;

// Scans `src` against `mir` as the window does, and returns what the scan found out.
ScanResult Scan(const TempTree& src, const TempTree& mir) {
    // MemoryView runs the scan on the two roots and keeps its findings in listings, localisations
    // included.
    MemoryView view;
    view.request.source = src.root();
    view.request.mirror = mir.root();
    view.Scan(false);
    return view.listings;
}

LocalDifference SourceOnly(std::string path, std::int64_t bytes, bool folder = false) {
    // The absent side gets -1 bytes and no folder flag, and only the present side's kind is set,
    // so the other kind keeps its default.
    LocalDifference d{std::move(path), DifferenceKind::SourceOnly, folder, false, bytes, -1};
    d.sourceKind = folder ? EntryKind::Folder : EntryKind::File;
    return d;
}
LocalDifference MirrorOnly(std::string path, std::int64_t bytes, bool folder = false) {
    LocalDifference d{std::move(path), DifferenceKind::MirrorOnly, false, folder, -1, bytes};
    d.mirrorKind = folder ? EntryKind::Folder : EntryKind::File;
    return d;
}

// The same files on both sides, under "photos", plus an untouched "other".
void Common(const TempTree& t) {
    // The chain photos/l0 to l9 puts a file at every level, sized 10 to 19, so the pass must
    // descend past many equal folders to reach a deep difference.
    std::string deep = "photos";
    for (int level = 0; level < 10; ++level) {
        deep += "/l" + std::to_string(level);
        t.file(deep + "/keep", 10 + level);
    }
    t.file("photos/album/a.jpg", 300);
    t.file("photos/album/sub/b.jpg", 400);
    // other is equal on both sides, so each test expects a single localisation, the one for
    // photos.
    t.file("other/x", 5);
}

struct Case {
    const char* title;
    // Plain function pointers are enough because none of the lambdas below capture anything, and
    // kDeep is a global rather than a capture.
    void (*source)(const TempTree&);
    void (*mirror)(const TempTree&);
    std::vector<LocalDifference> differences;
};

// The chain that Common builds, written relative to photos as difference paths are.
const std::string kDeep = "l0/l1/l2/l3/l4/l5/l6/l7/l8/l9";

TEST(Localise, FindsEachDifferenceWhereItShows) {
    const Case cases[] = {
        {"one missing file ten levels deep",
         [](const TempTree& t) { t.file("photos/" + kDeep + "/img_0042.jpg", 2048); },
         [](const TempTree&) {},
         {SourceOnly(kDeep + "/img_0042.jpg", 2048)}},
        {"one file with a different size",
         [](const TempTree& t) { t.file("photos/album/c.jpg", 500); },
         [](const TempTree& t) { t.file("photos/album/c.jpg", 499); },
         {{"album/c.jpg", DifferenceKind::SizeDiffers, false, false, 500, 499}}},
        {"a folder replaced by a file of the same name",
         [](const TempTree& t) { t.file("photos/album/sub/more/d.jpg", 70); },
         [](const TempTree& t) { t.file("photos/album/sub/more", 3); },
         {{"album/sub/more",
           DifferenceKind::KindDiffers,
           true,
           false,
           70,
           3,
           {},
           EntryKind::Folder,
           EntryKind::File}}},
        // Renamed and pruned: a rename alone leaves every total equal, which no size check sees.
        {"a renamed folder: one side only on each side",
         [](const TempTree& t) {
             // The source folder's bytes are the total of its files, 64 + 36 = 100, while the
             // mirror's folder holds 64.
             t.file("photos/2023/e.jpg", 64);
             t.file("photos/2023/f.jpg", 36);
         },
         [](const TempTree& t) { t.file("photos/2023-old/e.jpg", 64); },
         {SourceOnly("2023", 100, true), MirrorOnly("2023-old", 64, true)}},
        {"an extra empty file in the mirror",
         [](const TempTree&) {},
         [](const TempTree& t) { t.file("photos/album/sub/empty", 0); },
         {MirrorOnly("album/sub/empty", 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case builds fresh trees, so no case sees another case's files.
        TempTree src, mir;
        Common(src);
        Common(mir);
        c.source(src);
        c.mirror(mir);
        const ScanResult s = Scan(src, mir);
        // Only photos differs. Its differences are relative to it, and a folder's bytes count what
        // lies below it, as the 70 of album/sub/more, taken from d.jpg, shows.
        ASSERT_EQ(s.localisations.size(), 1u);
        const RowLocalisation& l = s.localisations[0];
        EXPECT_EQ(l.sourcePath, src.path("photos"));
        EXPECT_EQ(l.mirrorPath, mir.path("photos"));
        EXPECT_EQ(l.differences, c.differences);
        // more counts differences past the cap, and unfinished marks a pass that was cut short.
        // Neither may be set here.
        EXPECT_EQ(l.more, 0);
        EXPECT_FALSE(l.unfinished);
    }
}

TEST(Localise, ConcordantTreesNeedNoPass) {
    TempTree src, mir;
    Common(src);
    Common(mir);
    EXPECT_TRUE(Scan(src, mir).localisations.empty());
}

TEST(Localise, StopsARowAtItsCapAndSaysHowManyMore) {
    TempTree src, mir;
    Common(src);
    Common(mir);
    // The names f100 to f159 sort in the same order as their numbers.
    for (int i = 0; i < 60; ++i) src.file("photos/many/f" + std::to_string(100 + i), 1);
    // Creating the folder in the mirror as well makes each file its own difference, instead of one
    // source-only folder.
    mir.dir("photos/many");
    const ScanResult s = Scan(src, mir);
    ASSERT_EQ(s.localisations.size(), 1u);
    // The cap keeps 50 differences and more holds the other 60 - 50 = 10. The first difference
    // kept is the lowest name.
    EXPECT_EQ(s.localisations[0].differences.size(), 50u);
    EXPECT_EQ(s.localisations[0].differences.front(), SourceOnly("many/f100", 1));
    EXPECT_EQ(s.localisations[0].more, 10);
}

std::atomic<int> g_listings{0};
long CountingRead(int fd, char* buffer, std::size_t size) {
    // Counts every directory read while the hook is installed, then performs the real read.
    ++g_listings;
    return ReadEntriesReal(fd, buffer, size);
}

// The pass enters only the branch that differs: a few listings, not a second walk.
TEST(Localise, CostsOnlyTheDifferingBranch) {
    TempTree src, mir;
    for (const TempTree* t : {&src, &mir})
        for (int i = 0; i < 40; ++i)
            for (int j = 0; j < 5; ++j)
                t->file("photos/d" + std::to_string(i) + "/e" + std::to_string(j) + "/f", 1);
    // The one difference lies three folders down, among 200 leaf folders on each side.
    src.file("photos/d7/e3/gone", 1);
    // One time for every file: trees made seconds apart (a slow build) would differ by their
    // times in other branches too, which the pass would then rightly enter.
    const timespec when[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    // utimensat with flags 0 sets both the access time and the modification time of each regular
    // file to the same instant.
    for (const TempTree* t : {&src, &mir})
        for (const auto& e : std::filesystem::recursive_directory_iterator(t->root()))
            if (e.is_regular_file()) ::utimensat(AT_FDCWD, e.path().c_str(), when, 0);
    const ScanResult s = Scan(src, mir);

    // The hook is installed only after Scan, and the count is reset to 0, so only the reads made
    // by the pairing and localisation calls below are counted.
    testing_support::ScopedReadEntries counting(&CountingRead);
    g_listings = 0;
    const std::vector<ReportRow> rows = PairListings(s.source, s.mirror);
    const std::vector<RowLocalisation> l = LocaliseDifferences(rows, s, {});
    counting.Restore();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].differences, (std::vector<LocalDifference>{SourceOnly("d7/e3/gone", 1)}));
    // photos, d7 and e3 on both sides, each read to its end: two reads a folder.
    EXPECT_LE(g_listings.load(), 3 * 2 * 2);
}

// A folder of more entries than the pass keeps names for is listed again to name what the
// mirror lacks; both ways must name the same differences.
TEST(Localise, ABigFolderIsNamedAsASmallOne) {
    struct Size {
        const char* name;
        int files;
    };
    // Only the file count changes between the two runs, and the same five differences are expected
    // both times.
    for (const Size& size : {Size{"a few files", 40}, Size{"more than are held", 10100}}) {
        SCOPED_TRACE(size.name);
        TempTree src, mir;
        for (int i = 0; i < size.files; ++i) {
            const std::string name = "photos/big/f" + std::to_string(100000 + i);
            // Sizes cycle from 0 to 6, so f100003 holds 3 bytes in both trees until the mirror's
            // copy is rewritten below with 0 bytes.
            src.file(name, i % 7);
            mir.file(name, i % 7);
        }
        src.file("photos/big/gone", 9);
        src.file("photos/big/renamed", 5);
        mir.file("photos/big/renamed-RENOMME", 5);
        mir.file("photos/big/f100003", 0);  // 3 % 7 in the source
        // An empty folder that exists only in the mirror is expected as a folder difference of 0
        // bytes.
        mir.dir("photos/big/stray");
        const ScanResult s = Scan(src, mir);
        ASSERT_EQ(s.localisations.size(), 1u);
        LocalDifference resized{"big/f100003", DifferenceKind::SizeDiffers, false, false, 3, 0};
        // The differences come in byte order of their names: f100003, gone, renamed,
        // renamed-RENOMME, stray.
        EXPECT_EQ(s.localisations[0].differences,
                  (std::vector<LocalDifference>{
                      resized, SourceOnly("big/gone", 9), SourceOnly("big/renamed", 5),
                      MirrorOnly("big/renamed-RENOMME", 5), MirrorOnly("big/stray", 0, true)}));
    }
}

TEST(Localise, CancelStopsThePassAtOnce) {
    TempTree src, mir;
    src.file("photos/a/f", 1);
    mir.dir("photos/b");
    std::stop_source stop;
    // The stop is requested before the call, so the pass has to end before it reads anything.
    stop.request_stop();
    std::size_t budget = 100;
    const RowLocalisation l = LocaliseRow(src.path("photos"), mir.path("photos"), ScanResult{},
                                          stop.get_token(), 50, budget);
    EXPECT_TRUE(l.unfinished);
    EXPECT_TRUE(l.differences.empty());
    // budget is passed by reference and comes back untouched, so the cancelled pass spent none of
    // it.
    EXPECT_EQ(budget, 100u);
}

}  // namespace
}  // namespace sylke
