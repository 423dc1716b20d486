// The shrinking-source alarm: which falls raise it, and how they are said.
#include "core/history/shrink_alarm.h"

#include <gtest/gtest.h>

#include <array>

namespace sylke {
namespace {

// Only the source totals and folders are set. Every other field keeps RunRecord's default.
RunRecord Source(std::int64_t bytes, std::int64_t files, std::vector<FolderFigures> folders) {
    RunRecord run;
    run.sourceBytes = bytes;
    run.sourceFiles = files;
    run.source = std::move(folders);
    return run;
}

constexpr std::int64_t GiB = std::int64_t{1} << 30;

// Each Shrinkage reads as name ("" for the totals), whether it counts files (true) or bytes
// (false), then the before and after figures.
TEST(ShrinkAlarm, WhichFallsRaiseIt) {
    struct Case {
        const char* name;
        RunRecord before, now;
        int percent;
        std::vector<Shrinkage> expected;
    };
    // Exactly 20 % is no alarm, while 1000 to 799 bytes (20.1 %) is. A percent of 0 disables the
    // check even for a fall to nothing.
    const std::array<Case, 9> cases{{
        {"no change", Source(1000, 100, {}), Source(1000, 100, {}), 20, {}},
        {"files fell 40 %", Source(1000, 100, {}), Source(1000, 60, {}), 20, {{"", true, 100, 60}}},
        {"exactly the threshold is not more than it",
         Source(1000, 100, {}),
         Source(800, 80, {}),
         20,
         {}},
        {"just past it", Source(1000, 100, {}), Source(799, 100, {}), 20, {{"", false, 1000, 799}}},
        {"growth never alarms", Source(1000, 100, {}), Source(5000, 500, {}), 20, {}},
        {"0 turns it off", Source(1000, 100, {}), Source(0, 0, {}), 0, {}},
        {"a large folder emptied while the total holds",
         Source(10 * GiB, 5000, {{"photos", 2 * GiB, 10, {}}, {"docs", 8 * GiB, 4990, {}}}),
         Source(10 * GiB, 5000,
                {{"photos", GiB / 2, 10, {}}, {"docs", 9 * GiB + GiB / 2, 4990, {}}}),
         20,
         {{"photos", false, 2 * GiB, GiB / 2}}},
        {"a large folder gone",
         Source(100, 5000, {{"mails", 50, 2000, {}}}),
         Source(100, 5000, {}),
         50,
         {{"mails", true, 2000, 0}, {"mails", false, 50, 0}}},
        {"a small folder may go",
         Source(100, 2000, {{"tmp", 50, 999, {}}}),
         Source(100, 2000, {}),
         20,
         {}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindShrinkage(c.before, c.now, c.percent), c.expected);
    }
}

TEST(ShrinkAlarm, JudgesWhatWasReadWholeAgainstTheWindowsPeak) {
    const FolderFigures photos{"photos", 5 * GiB, 2000, std::string(16, 'p')};
    // Copies the run and applies `change` to the copy, so a case can clear a flag inline.
    const auto with = [](RunRecord run, auto change) {
        change(run);
        return run;
    };
    const RunRecord last = Source(10 * GiB, 5000, {photos});
    struct Case {
        const char* name;
        AlarmBase base;
        RunRecord now;
        std::vector<Shrinkage> expected;
    };
    // The first base run has 8 GiB and the second 10 GiB. The fall to 6.5 GiB is reported from 10
    // GiB.
    const Case cases[] = {
        {"a slow fall: 20 % from the previous run, 36 % from the window's peak",
         {Source(8 * GiB, 5000, {photos}), Source(10 * GiB, 5000, {photos})},
         Source(6 * GiB + GiB / 2, 5000, {photos}),
         {{"", false, 10 * GiB, 6 * GiB + GiB / 2}}},
        {"a source not read whole: its totals are not judged, a folder read whole is",
         {last, last},
         with(Source(GiB, 100, {{"photos", GiB, 800, {}}}),
              [](RunRecord& r) { r.sourceWhole = false; }),
         {{"photos", true, 2000, 800}, {"photos", false, 5 * GiB, GiB}}},
        {"a folder that could not be read whole is not judged",
         {last, last},
         Source(10 * GiB, 5000, {{"photos", 0, 0, {}, false}}),
         {}},
        {"absent from a first level that could not be listed whole is unknown",
         {last, last},
         with(Source(10 * GiB, 5000, {}), [](RunRecord& r) { r.sourceListed = false; }),
         {}},
        {"renamed: a new folder holds the gone one's figures",
         {last, last},
         Source(10 * GiB, 5000, {{"photos-2026", 5 * GiB, 2000, std::string(16, 'p')}}),
         {}},
        {"the same figures with other contents are no rename",
         {last, last},
         Source(10 * GiB, 5000, {{"photos-2026", 5 * GiB, 2000, std::string(16, 'q')}}),
         {{"photos", true, 2000, 0}, {"photos", false, 5 * GiB, 0}}},
        {"a folder that was already there is no rename",
         {Source(10 * GiB, 5000, {photos, {"copie", 5 * GiB, 2000, std::string(16, 'p')}}),
          Source(10 * GiB, 5000, {photos, {"copie", 5 * GiB, 2000, std::string(16, 'p')}})},
         Source(10 * GiB, 5000, {{"copie", 5 * GiB, 2000, std::string(16, 'p')}}),
         {{"photos", true, 2000, 0}, {"photos", false, 5 * GiB, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses a threshold of 20 %.
        EXPECT_EQ(FindShrinkage(c.base, c.now, 20), c.expected);
    }
}

TEST(ShrinkAlarm, SaysWhatFellAndByHowMuch) {
    // Thousands are split with spaces and bytes are shown in binary units. Totals come first, with
    // their clauses joined by ", "; each folder follows after "; ". 28 928 out of 48 213 is shown
    // as −40 %.
    EXPECT_EQ(DescribeShrinkage({{"", true, 48213, 28928},
                                 {"", false, 4 * GiB, 2 * GiB},
                                 {"photos", false, 2 * GiB, 0}}),
              "la source : 48 213 -> 28 928 fichiers (-40 %), 4 Gio -> 2 Gio (-50 %); "
              "photos : 2 Gio -> 0 o (-100 %)");
}

}  // namespace
}  // namespace sylke
