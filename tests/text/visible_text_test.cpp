// What reaches a terminal or a log: one name never splits a line nor drives the terminal.
#include "text/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sylke {
namespace {

// One named case. The name goes to SCOPED_TRACE so that a failure shows which case broke, because
// the inputs themselves hold unprintable bytes.
struct VisibleCase {
    std::string_view name;
    std::string in;
    std::string out;
};

TEST(VisibleText, EscapesWhatCouldMisleadAndKeepsTheRest) {
    const VisibleCase cases[] = {
        {"plain", "photos/2026", "photos/2026"},
        {"utf-8 kept", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"},
        {"line break", "a\nsylke: concordant", "a\\nsylke: concordant"},
        {"CR and tab", "a\rb\tc", "a\\rb\\tc"},
        {"ESC and DEL", "\x1b[2Ka\x7f", "\\x1b[2Ka\\x7f"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"latin-1 byte", "\xe9t\xe9", "\\xe9t\\xe9"},
        {"truncated sequence", "a\xc3", "a\\xc3"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"C1 control",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},
        {"backslash kept", "a\\b", "a\\b"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"right-to-left override", "photo\xe2\x80\xaegpj.exe", "photo\\u202egpj.exe"},
        {"isolates and marks", "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c",
         "\\u2066x\\u2069\\u200f\\u061c"},
        {"soft hyphen, zero width space, byte order mark",
         "a\xc2\xad"
         "b\xe2\x80\x8b"
         "c\xef\xbb\xbf",
         "a\\u00adb\\u200bc\\ufeff"},
        {"past the first plane: a tag", "a\xf3\xa0\x81\x81", "a\\U000e0041"},
        // The neighbours of the ranges are printable or unassigned: kept.
        {"next to the ranges",
         "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xef\xbf\xbc\xf3\xa0\x82\x80",
         "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xef\xbf\xbc\xf3\xa0\x82\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VisibleText(c.in), c.out);
    }
}

TEST(VisibleText, EscapingTwiceChangesNothing) {
    // The first pass leaves only printable ASCII escapes and kept UTF-8, and the literal backslash
    // before "x41" is kept as it is, so the second pass finds nothing to change.
    const std::string once = VisibleText("\x1b[2K\xe9t\xe9\n\\x41 \xc3\xa9 \xe2\x80\xae");
    EXPECT_EQ(VisibleText(once), once);
}

TEST(VisibleText, NoByteBelowSpaceEverSurvives) {
    std::string all;
    // Every byte value from 0 to 255 appears once, in order.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (const char c : VisibleText(all)) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << int(byte);
    }
}

}  // namespace
}  // namespace sylke
