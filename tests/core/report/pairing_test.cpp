/*
 * Tests PairListings, which walks a source listing and a mirror listing together by the name after
 * each path's last slash and yields paired, source-only or mirror-only rows. It also tests the two
 * helpers that read its output: DifferenceText, which prints mirror minus source with digit
 * groups, and IsConcordant. Rows gives every path the size "1", so the first test checks only
 * kinds and texts.
 */
#include "core/report/pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sylke {
namespace {

Listing Rows(const std::vector<std::string>& paths) {
    Listing listing;
    for (const std::string& path : paths) listing.push_back({path, "1"});
    return listing;
}

struct Expected {
    RowKind kind;
    std::string sourceText;
    std::string mirrorText;
};

struct PairingCase {
    const char* title;
    std::vector<std::string> source;
    std::vector<std::string> mirror;
    std::vector<Expected> rows;
};

// These short names keep each expected row in the table below on one line.
constexpr RowKind P = RowKind::Paired;
constexpr RowKind S = RowKind::SourceOnly;
constexpr RowKind M = RowKind::MirrorOnly;

TEST(PairListings, WalksBothListingsByName) {
    // The walk is a merge that relies on both listings being sorted by name. In the out-of-order
    // case it pairs B first and can then only report the leftover A as source-only at the end.
    const std::vector<PairingCase> cases = {
        {"both empty", {}, {}, {}},
        {"source empty",
         {},
         {"/m/A", "/m/B", "/m/C"},
         {{M, "", "/m/A"}, {M, "", "/m/B"}, {M, "", "/m/C"}}},
        {"mirror empty",
         {"/s/A", "/s/B", "/s/C"},
         {},
         {{S, "/s/A", ""}, {S, "/s/B", ""}, {S, "/s/C", ""}}},
        {"identical",
         {"/s/A", "/s/B"},
         {"/m/A", "/m/B"},
         {{P, "/s/A", "/m/A"}, {P, "/s/B", "/m/B"}}},
        {"A,C against B,C",
         {"/s/A", "/s/C"},
         {"/m/B", "/m/C"},
         {{S, "/s/A", ""}, {M, "", "/m/B"}, {P, "/s/C", "/m/C"}}},
        {"B against A,B,C",
         {"/s/B"},
         {"/m/A", "/m/B", "/m/C"},
         {{M, "", "/m/A"}, {P, "/s/B", "/m/B"}, {M, "", "/m/C"}}},
        {"source out of order",
         {"/s/B", "/s/A"},
         {"/m/A", "/m/B"},
         {{M, "", "/m/A"}, {P, "/s/B", "/m/B"}, {S, "/s/A", ""}}},
        {"case matters",
         {"/s/Photos"},
         {"/m/photos"},
         {{S, "/s/Photos", ""}, {M, "", "/m/photos"}}},
        {"a name that begins another orders first",
         {"/s/Doc"},
         {"/m/Docs"},
         {{S, "/s/Doc", ""}, {M, "", "/m/Docs"}}},
        {"names decide, not the roots before them",
         {"/z/A"},
         {"/a/B"},
         {{S, "/z/A", ""}, {M, "", "/a/B"}}},
        {"different roots, same names",
         {"/home", "/srv/data/x"},
         {"/media/backup/home", "/mnt/backup/data/x"},
         {{P, "/home", "/media/backup/home"}, {P, "/srv/data/x", "/mnt/backup/data/x"}}},
        // 0xE9 orders after every ASCII letter, as an unsigned byte.
        {"bytes that are not UTF-8",
         {"/s/caf\xe9"},
         {"/m/cafz", "/m/caf\xe9"},
         {{M, "", "/m/cafz"}, {P, "/s/caf\xe9", "/m/caf\xe9"}}},
        {"path without a separator",
         {"Photos"},
         {"/m/Photos", "zeta"},
         {{P, "Dossier inexistant", "/m/Photos"}, {M, "", "dossier inexistant"}}},
    };
    // Names compare byte by byte, so "Photos" and "photos" stay apart and "Doc" sorts before
    // "Docs", because it is a prefix of it.
    for (const PairingCase& c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<ReportRow> rows = PairListings(Rows(c.source), Rows(c.mirror));
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i].kind, c.rows[i].kind);
            EXPECT_EQ(rows[i].sourceText, c.rows[i].sourceText);
            EXPECT_EQ(rows[i].mirrorText, c.rows[i].mirrorText);
        }
    }
}

TEST(PairListings, RowsCarrySizesAsListedAndTheDifferenceOfPairs) {
    // "1 234" and "1 000" read as 1234 and 1000, so the pair's difference is -234, shown as "-
    // 234". Rows with only one side get no difference text.
    const Listing source = {{"/s/A", "1 234"}, {"/s/B", "7"}, {"/s/D", "?"}};
    const Listing mirror = {{"/m/A", "1 000"}, {"/m/C", "12 345"}, {"/m/D", "5"}};
    const std::vector<ReportRow> expected = {
        {RowKind::Paired, "/s/A", "1 234", "/m/A", "1 000", "- 234"},
        {RowKind::SourceOnly, "/s/B", "7", "", "", ""},
        {RowKind::MirrorOnly, "", "", "/m/C", "12 345", ""},
        // A size without digits reads as 0 but is shown as it was.
        {RowKind::Paired, "/s/D", "?", "/m/D", "5", "5"},
    };
    EXPECT_EQ(PairListings(source, mirror), expected);
}

TEST(PairListings, KeepsLongPathsWhole) {
    // Paths of more than 300 bytes must come through unshortened on both sides.
    const std::string source = "/s/" + std::string(300, 'x');
    const std::string mirror = "/mirror/" + std::string(300, 'x');
    const std::vector<ReportRow> rows = PairListings({{source, "1"}}, {{mirror, "1"}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, RowKind::Paired);
    EXPECT_EQ(rows[0].sourceText, source);
    EXPECT_EQ(rows[0].mirrorText, mirror);
}

TEST(DifferenceText, IsMirrorMinusSourceGrouped) {
    struct Case {
        const char* source;
        const char* mirror;
        const char* expected;
    };
    // The sign is grouped together with the digits from the right. The four characters of -234
    // become "- 234", while -1000 becomes "-1 000", and -18446744073709551615 begins with "-18".
    const Case cases[] = {
        {"1 234", "1 000", "- 234"},
        {"1 000", "1 234", "234"},
        {"5 242 880", "5 242 880", "0"},
        {"123", "0", "- 123"},
        {"123 456", "0", "- 123 456"},
        {"1 000", "0", "-1 000"},
        {"0", "1 234 567", "1 234 567"},
        {"0", "9 223 372 036 854 775 807", "9 223 372 036 854 775 807"},
        {"9 223 372 036 854 775 807", "0", "-9 223 372 036 854 775 807"},
        {"", "12", "12"},
        // Past the signed range the exact value is printed, not a wrapped one.
        {"-1", "9 223 372 036 854 775 807", "9 223 372 036 854 775 808"},
        {"9 223 372 036 854 775 807", "-9 223 372 036 854 775 808", "-18 446 744 073 709 551 615"},
    };
    // The last two cases leave the int64 range. 9 223 372 036 854 775 807 - (-1) is 2^63, and
    // -2^63 - (2^63 - 1) is -(2^64 - 1), and both are expected exactly. An empty source reads as
    // 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.mirror);
        EXPECT_EQ(DifferenceText(c.source, c.mirror), c.expected);
    }
}

TEST(IsConcordant, OnlyWhenEveryRowIsPairedWithoutDifference) {
    struct Case {
        const char* title;
        Listing source;
        Listing mirror;
        bool concordant;
    };
    // Sizes are compared as values, not as texts, so "1024" and "1 024" agree. One differing size,
    // or one row on a single side, breaks concordance, while two empty listings still count as
    // concordant.
    const Case cases[] = {
        {"nothing listed", {}, {}, true},
        {"same sizes",
         {{"/s/A", "1 024"}, {"/s/B", "0"}},
         {{"/m/A", "1 024"}, {"/m/B", "0"}},
         true},
        {"spacing differs, value equal", {{"/s/A", "1024"}}, {{"/m/A", "1 024"}}, true},
        {"a size differs", {{"/s/A", "1 024"}}, {{"/m/A", "1 023"}}, false},
        {"missing in the mirror", {{"/s/A", "1"}, {"/s/B", "1"}}, {{"/m/A", "1"}}, false},
        {"only in the mirror", {{"/s/A", "1"}}, {{"/m/A", "1"}, {"/m/B", "0"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(IsConcordant(PairListings(c.source, c.mirror)), c.concordant);
    }
}

}  // namespace
}  // namespace sylke
