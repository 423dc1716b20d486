// Counts heap allocations made by the walk: their number must not depend on how many
// files a tree holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../tree_fixture.h"
#include "core/walk/walk_setup.h"

// The replacement pairs malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> g_allocations{0};
// Both flags are global and shared by all threads, so allocations made by walker threads are
// counted too, but only while AllocationsToWalk has counting on.
std::atomic<bool> g_counting{false};
}  // namespace

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    // A zero-size request still needs a distinct non-null pointer, which malloc(0) need not give,
    // so at least one byte is asked for.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace sylke {
namespace {

using testing_support::RecordingObserver;
using testing_support::TempTree;

long AllocationsToWalk(const std::string& path, std::int64_t& total) {
    RecordingObserver obs;
    // Reserved before counting starts, so that the observer's own list, while it stays within 64
    // entries, does not grow during the walk and add to the count.
    obs.finished.reserve(64);
    g_allocations = 0;
    g_counting = true;
    total = MakeWalk(obs, {}).WalkPath(path).bytes;
    g_counting = false;
    return g_allocations.load();
}

TEST(WalkAllocation, DoesNotGrowWithTheNumberOfFiles) {
    TempTree t;
    for (const char* top : {"few", "many"}) {
        // Both trees have the same folders, three d folders each with sub; only the files per sub
        // differ, 5 or 3000, giving 3 × 5 = 15 and 3 × 3000 = 9000 one-byte files.
        const int files = std::string(top) == "few" ? 5 : 3000;
        for (int d = 0; d < 3; ++d)
            for (int i = 0; i < files; ++i)
                t.file(std::string(top) + "/d" + std::to_string(d) +
                           "/sub/file-with-a-longish-name-" + std::to_string(i),
                       1);
    }
    std::int64_t fewTotal = 0, manyTotal = 0;
    const long few = AllocationsToWalk(t.path("few"), fewTotal);
    const long many = AllocationsToWalk(t.path("many"), manyTotal);
    EXPECT_EQ(fewTotal, 15);
    EXPECT_EQ(manyTotal, 9000);
    // Equal counts for 15 and for 9000 files mean the walk makes no allocation per file.
    EXPECT_EQ(few, many);
}

}  // namespace
}  // namespace sylke
