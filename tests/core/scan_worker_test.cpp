/*
 * Drives the folder scan over real temporary trees through a memory view that records listings,
 * root summaries, status, message boxes and troubles. Failures the trees cannot show are injected
 * by swapping the folder-open or entry-stat call for a function that refuses chosen names and
 * passes every other call to the real one. Each swap is restored right after Scan, before the
 * checks. The cases cover order and sizes, missing or empty roots, unreadable and vanished
 * folders, the optional content check, and cancelling.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>
#include <tuple>

#include "core/report/verdict.h"
#include "core/walk/walk_syscalls.h"
#include "memory_view.h"
#include "syscall_hook.h"
#include "tree_fixture.h"

namespace sylke {
namespace {

using testing_support::MemoryView;
using testing_support::TempTree;

// Keeps the listing's own row order, so tests can check that order.
std::vector<std::string> Paths(const Listing& listing) {
    std::vector<std::string> out;
    for (const auto& row : listing) out.push_back(row.path);
    return out;
}

TEST(ScanWorker, ListsFirstLevelFoldersInByteOrderWithTheirSizes) {
    TempTree src, mir;
    src.file("b/f", 1024);
    src.file("B/f", 5 * 1024 * 1024);
    src.file("a/x/y/f", 2047);
    src.file("\xc3\xa9t\xc3\xa9/f", 1);  // "été"
    src.dir("...");
    src.file("root-file-1", 100000);  // files in a root go to its summary
    src.file("root-file-2", 100000);
    src.link("root-file-1", "root-link");
    src.link(src.path("a"), "linked");  // a link to a folder is a folder
    mir.file("a/f", 3000);

    MemoryView view;
    view.request.source = src.root();
    view.request.mirror = mir.root() + "/";
    view.Scan(true);

    const std::string s = src.root() + "/";
    // Rows come in byte order: "." sorts before uppercase, uppercase before lowercase, and the
    // UTF-8 lead byte of "été" after all ASCII. The link to a folder is listed as a folder row.
    EXPECT_EQ(Paths(view.listings.source),
              (std::vector<std::string>{s + "...", s + "B", s + "a", s + "b", s + "linked",
                                        s + "\xc3\xa9t\xc3\xa9"}));
    std::vector<std::string> sizes;
    for (const auto& row : view.listings.source) sizes.push_back(row.size);
    // Sizes are whole KiB rounded down, with spaces between thousands. 5 MiB gives 5 120, 2047
    // bytes give 1, and the single byte under "été" and the empty "..." give 0.
    EXPECT_EQ(sizes, (std::vector<std::string>{"0", "5 120", "1", "1", "1", "0"}));
    std::vector<std::pair<std::int64_t, std::int64_t>> exact;
    for (const auto& row : view.listings.source) exact.emplace_back(row.bytes, row.files);
    EXPECT_EQ(exact, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {0, 0}, {5 << 20, 1}, {2047, 1}, {1024, 1}, {2047, 1}, {1, 1}}));
    ASSERT_EQ(view.listings.mirror.size(), 1u);
    const ListingRow& mirrorRow = view.listings.mirror[0];
    EXPECT_EQ(
        std::tie(mirrorRow.path, mirrorRow.size, mirrorRow.bytes, mirrorRow.files),
        std::make_tuple(mir.root() + "/a", std::string("2"), std::int64_t{3000}, std::int64_t{1}));
    // The root's own files count here, not as rows. The two 100000-byte files plus the link to one
    // of them make 3 files; the link counts as a file sized by the length of its target name. Both
    // summaries hold the root with one trailing slash, whether the request had one or not.
    EXPECT_EQ(view.listings.sourceRoot,
              (RootSummary{
                  s, true, 200000 + static_cast<std::int64_t>(std::strlen("root-file-1")), 3, {}}));
    EXPECT_EQ(view.listings.mirrorRoot, (RootSummary{mir.root() + "/", true, 0, 0, {}}));
    EXPECT_EQ(view.status, "Scan terminé");
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.troubles.empty());
}

TEST(ScanWorker, MissingRootsAreToldWithTheirCaptionsOnlyWithMessages) {
    TempTree other;
    other.dir("x");
    const std::string missing = other.path("missing");
    struct Case {
        const char* name;
        bool sourceMissing;
        bool showMessages;
        std::string caption;
    };
    // A missing source puts its path in the caption, while a missing mirror does not. With
    // messages off, no box appears.
    const Case cases[] = {
        {"source, messages", true, true, "Fichier : fct.cpp Ligne : 28 ==>" + missing},
        {"mirror, messages", false, true, "Fichier : fct.cpp Ligne : 78"},
        {"source, automatic", true, false, ""},
        {"mirror, automatic", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryView view;
        view.request.source = c.sourceMissing ? missing : other.root();
        view.request.mirror = c.sourceMissing ? other.root() : missing;
        view.Scan(c.showMessages);
        if (c.showMessages) {
            ASSERT_EQ(view.messages.size(), 1u);
            EXPECT_EQ(view.messages[0].text, "Repertoire inexistant !");
            EXPECT_EQ(view.messages[0].caption, c.caption);
            EXPECT_EQ(view.messages[0].icon, MessageIcon::Error);
        } else {
            EXPECT_TRUE(view.messages.empty());
        }
        EXPECT_EQ(view.troubles.size(), 1u);  // told even when no box may show
        // The missing side lists nothing while the other still lists its one folder, so the scan
        // goes on past a missing root.
        const Listing& empty = c.sourceMissing ? view.listings.source : view.listings.mirror;
        const Listing& filled = c.sourceMissing ? view.listings.mirror : view.listings.source;
        EXPECT_TRUE(empty.empty());
        EXPECT_EQ(filled.size(), 1u);
        EXPECT_EQ(view.status, "Scan terminé");
    }
}

// Matches the entry name, not its path, so any folder named "locked" is refused with EACCES at any
// depth. Every other folder opens for real.
int RefuseFoldersNamedLocked(int dirFd, const char* name, bool follow) {
    if (std::strcmp(name, "locked") == 0) {
        errno = EACCES;
        return -1;
    }
    return OpenFolderReal(dirFd, name, follow);
}

// A folder that cannot be entered, at any depth, leaves its row's total short: that is
// said as trouble and kept in the root's summary for the report; a window also shows a box.
TEST(ScanWorker, ShortTotalsAreKeptWithTheirReason) {
    for (const bool showMessages : {false, true}) {
        SCOPED_TRACE(showMessages);
        TempTree src, mir;
        src.file("photos/2024/locked/img", 500);
        src.file("photos/2024/ok", 10);
        mir.file("photos/2024/ok", 10);
        testing_support::ScopedOpenFolder refusing(&RefuseFoldersNamedLocked);
        MemoryView view;
        view.request.source = src.root();
        view.request.mirror = mir.root();
        view.Scan(showMessages);
        // Restored as soon as the scan ends, so nothing after it runs with the refusing call.
        refusing.Restore();

        const std::string locked = src.path("photos/2024/locked");
        EXPECT_EQ(view.listings.sourceRoot.shortTotals,
                  (std::vector<ShortTotal>{{locked, "dossier illisible : accès refusé (EACCES)"}}));
        EXPECT_TRUE(view.listings.mirrorRoot.shortTotals.empty());
        // The same reason is kept once in the root's summary and once as trouble, prefixed with
        // "total incomplet" and the folder's full path. The mirror has no such folder and has no
        // short total.
        EXPECT_EQ(view.troubles,
                  (std::vector<std::string>{"total incomplet : " + locked +
                                            " : dossier illisible : accès refusé (EACCES)"}));
        if (!showMessages) {
            EXPECT_TRUE(view.messages.empty());
            continue;
        }
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text, "Repertoire inexistant !");
        // The box for an unreadable folder reuses the missing-folder text, with the folder's path
        // in its caption.
        EXPECT_EQ(view.messages[0].caption, "Fichier : fct.cpp Ligne : 325 ==>" + locked);
        EXPECT_EQ(view.messages[0].icon, MessageIcon::Error);
    }
}

// A folder that its parent lists but that is gone when opened (renamed meanwhile, a stale
// entry on a share), at the first level or below, was not read: a short total, never an empty
// folder that matches an empty one in the mirror.
int GoneWhenOpened(int dirFd, const char* name, bool follow) {
    if (std::strcmp(name, "gone") == 0) {
        errno = ENOENT;
        return -1;
    }
    return OpenFolderReal(dirFd, name, follow);
}

TEST(ScanWorker, AFolderGoneWhenOpenedIsNeverEmpty) {
    // Tried at the first level and one level down. Both trees hold the folder, so the names pair.
    for (const char* where : {"gone", "photos/gone"}) {
        SCOPED_TRACE(where);
        TempTree src, mir;
        src.dir(where);
        mir.dir(where);
        src.file("photos/a", 3);
        mir.file("photos/a", 3);
        testing_support::ScopedOpenFolder vanishing(&GoneWhenOpened);
        MemoryView view;
        view.request.source = src.root();
        view.request.mirror = mir.root();
        view.Scan(false);
        vanishing.Restore();
        ASSERT_EQ(view.listings.sourceRoot.shortTotals.size(), 1u);
        EXPECT_EQ(view.listings.sourceRoot.shortTotals[0],
                  (ShortTotal{src.path(where), "disparu pendant la vérification"}));
        // A folder that could not be opened makes the judgement incomplete, never a match of two
        // empty folders.
        EXPECT_FALSE(JudgeListings(view.listings.pairs, view.listings).complete);
    }
}

// Entries of a root that vanish between the listing and their examination are no fault;
// those that cannot be examined leave the root's own total short.
int StatWithFaults(int dirFd, const char* name, struct stat* st) {
    const std::string_view n(name);
    // Prefix matching refuses every name that starts with either word. Vanished entries report
    // ENOENT and refused ones EACCES.
    if (n.starts_with("vanished") || n.starts_with("refused")) {
        errno = n.starts_with("vanished") ? ENOENT : EACCES;
        return -1;
    }
    return StatEntryReal(dirFd, name, st);
}

TEST(ScanWorker, RootEntriesThatCannotBeExaminedAreShortTotals) {
    struct Case {
        const char* title;
        std::vector<std::string> rootFiles;
        std::vector<ShortTotal> shortTotals;  // "" stands for the root's text
    };
    // A vanished entry is neither a short total nor a trouble. One refused entry among two leaves
    // the root itself short, with the count in its text and exactly one trouble.
    const Case cases[] = {
        {"only a vanished entry", {"vanished"}, {}},
        {"a refused entry",
         {"refused", "fine"},
         {{"", "1 entrée illisible : accès refusé (EACCES)"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempTree src, mir;
        for (const std::string& f : c.rootFiles) src.file(f, 10);
        mir.dir("x");
        testing_support::ScopedStatEntry faulty(&StatWithFaults);
        MemoryView view;
        view.request.source = src.root();
        view.request.mirror = mir.root();
        view.Scan(false);
        faulty.Restore();
        std::vector<ShortTotal> expected = c.shortTotals;
        // The root's path is known only once the tree exists, so it is filled in here.
        for (ShortTotal& t : expected)
            if (t.path.empty()) t.path = src.root();
        EXPECT_EQ(view.listings.sourceRoot.shortTotals, expected);
        EXPECT_EQ(view.troubles.size(), expected.size());
    }
}

TEST(ScanWorker, EmptyFieldIsNoRootAtAll) {
    TempTree mir;
    mir.dir("m");
    MemoryView view;
    view.request.mirror = mir.root();
    view.Scan(false);
    EXPECT_TRUE(view.listings.source.empty());  // not the folders of "/"
    EXPECT_EQ(view.listings.mirror.size(), 1u);
    // The empty source field is reported as one trouble, and the mirror is still listed.
    EXPECT_EQ(view.troubles.size(), 1u);
}

// The content check runs last, on the paired folders and the roots' files, only when asked.
TEST(ScanWorker, ComparesContentsOnlyWhenAsked) {
    TempTree src, mir;
    for (const TempTree* t : {&src, &mir}) {
        t->file("photos/p1.jpg", 0);
        t->file("top.txt", 0);
        t->file(t == &src ? "only-source/x" : "only-mirror/x", 0);
    }
    std::ofstream(src.path("photos/p1.jpg")) << "same size, one";
    std::ofstream(mir.path("photos/p1.jpg")) << "same size, two";
    std::ofstream(src.path("top.txt")) << "top";
    std::ofstream(mir.path("top.txt")) << "top";
    // Zero slices means no content check: there is no content result, and the status is still the
    // finished one.
    for (const unsigned slices : {0u, 1u}) {
        SCOPED_TRACE(slices);
        MemoryView view;
        view.request.source = src.root();
        view.request.mirror = mir.root();
        view.request.content.slices = slices;
        view.Scan(false);
        ASSERT_EQ(view.listings.content.has_value(), slices > 0);
        EXPECT_EQ(view.status, "Scan terminé");
        if (slices == 0) continue;
        // The two photos have the same length but different bytes, so only the content check tells
        // them apart. top.txt matches, and files in folders on one side only are not compared,
        // which makes two files.
        EXPECT_EQ(view.listings.content->differing, std::vector<std::string>{"photos/p1.jpg"});
        EXPECT_EQ(view.listings.content->filesCompared, 2u);
    }
}

TEST(ScanWorker, CancelAddsNothingAfterwards) {
    TempTree src, mir;
    // 1200 nested folders make each first-level folder slow enough to stop in mid-walk. The names
    // d100 to d139 all have the same length, so byte order is numeric order.
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 30; ++j)
            src.file("d" + std::to_string(100 + i) + "/s" + std::to_string(j) + "/f", 1);
    MemoryView view;
    view.request.source = src.root();
    view.request.mirror = mir.root();
    std::stop_source stop;
    int rows = 0;
    view.onRow = [&] {
        if (++rows == 2) stop.request_stop();  // cancel while the third folder is walked
    };
    view.Scan(true, stop.get_token());
    // Only the two rows reported before the stop remain, and the status shows the scan did not
    // finish.
    EXPECT_EQ(view.listings.source.size(), 2u);
    EXPECT_TRUE(view.listings.mirror.empty());
    EXPECT_NE(view.status, "Scan terminé");
}

}  // namespace
}  // namespace sylke
