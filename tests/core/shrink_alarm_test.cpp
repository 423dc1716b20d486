// The shrinking-source alarm: which falls raise it, and how they are said.
#include <gtest/gtest.h>

#include <array>

#include "core/shrink_alarm.h"

namespace sylke {
namespace {

// Builds a RunRecord from the source totals and per-folder figures alone; every other field keeps
// its default, and the folder list is moved in.
RunRecord Source(std::int64_t bytes, std::int64_t files, std::vector<FolderFigures> folders) {
    RunRecord run;
    run.sourceBytes = bytes;
    run.sourceFiles = files;
    run.source = std::move(folders);
    return run;
}

constexpr std::int64_t GiB = std::int64_t{1} << 30;

TEST(ShrinkAlarm, WhichFallsRaiseIt) {
    struct Case {
        const char* name;
        RunRecord before, now;
        int percent;
        std::vector<Shrinkage> expected;
    };
    // Each case gives a before record, a now record, a threshold percent and the alarm entries
    // expected in order. An entry holds a folder name ("" for the whole source), true for a file
    // count or false for bytes, the before figure and the now figure. A fall of exactly 20 % (1000
    // to 800) stays quiet, while 1000 to 799 raises it. Photos falling from 2 GiB to 0.5 GiB, a 75
    // % fall, raises it although the 10 GiB total is unchanged.
    const std::array<Case, 9> cases{{
        {"no change", Source(1000, 100, {}), Source(1000, 100, {}), 20, {}},
        {"files fell 40 %", Source(1000, 100, {}), Source(1000, 60, {}), 20,
         {{"", true, 100, 60}}},
        {"exactly the threshold is not more than it", Source(1000, 100, {}),
         Source(800, 80, {}), 20, {}},
        {"just past it", Source(1000, 100, {}), Source(799, 100, {}), 20,
         {{"", false, 1000, 799}}},
        {"growth never alarms", Source(1000, 100, {}), Source(5000, 500, {}), 20, {}},
        {"0 turns it off", Source(1000, 100, {}), Source(0, 0, {}), 0, {}},
        {"a large folder emptied while the total holds",
         Source(10 * GiB, 5000, {{"photos", 2 * GiB, 10, {}}, {"docs", 8 * GiB, 4990, {}}}),
         Source(10 * GiB, 5000, {{"photos", GiB / 2, 10, {}}, {"docs", 9 * GiB + GiB / 2, 4990, {}}}),
         20, {{"photos", false, 2 * GiB, GiB / 2}}},
        {"a large folder gone",
         Source(100, 5000, {{"mails", 50, 2000, {}}}), Source(100, 5000, {}), 50,
         {{"mails", true, 2000, 0}, {"mails", false, 50, 0}}},
        {"a small folder may go", Source(100, 2000, {{"tmp", 50, 999, {}}}),
         Source(100, 2000, {}), 20, {}},
    }};
    // SCOPED_TRACE puts the case name on any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindShrinkage(c.before, c.now, c.percent), c.expected);
    }
}

// Figures are grouped with spaces, rounded and shown in binary units. The whole source is called
// "la source", its entries are joined by a comma, and each folder is set apart by a semicolon.
TEST(ShrinkAlarm, SaysWhatFellAndByHowMuch) {
    EXPECT_EQ(DescribeShrinkage({{"", true, 48213, 28928},
                                 {"", false, 4 * GiB, 2 * GiB},
                                 {"photos", false, 2 * GiB, 0}}),
              "la source : 48 213 -> 28 928 fichiers (-40 %), 4 Gio -> 2 Gio (-50 %); "
              "photos : 2 Gio -> 0 o (-100 %)");
}

}  // namespace
}  // namespace sylke
