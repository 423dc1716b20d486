/*
 * Tests the text helpers against tables of inputs and expected outputs: digit grouping, kibibyte
 * sizes, elapsed-time and local-time formatting, failure captions, and reading size text back.
 * Each table is walked in a loop under SCOPED_TRACE, so a failing expectation names its input. The
 * local-time test sets TZ and calls tzset before its checks, then unsets TZ at the end.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace sylke {
namespace {

TEST(GroupDigits, GroupsByThreesFromTheRightCountingTheSign) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The sign counts as a character: "-123" has four characters, so a space falls after the
    // minus, while "-1234" has five and groups as "-1 234".
    const Case cases[] = {
        {"", ""},
        {"0", "0"},
        {"123", "123"},
        {"1234", "1 234"},
        {"123456", "123 456"},
        {"1234567", "1 234 567"},
        {"-1234", "-1 234"},
        {"-123", "- 123"},
        {"-123456", "- 123 456"},
        {"18446744073709551615", "18 446 744 073 709 551 615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(GroupDigits(c.in), c.out);
    }
    // Twenty digits plus (20 - 1) / 3 = 6 separators give 26 characters.
    EXPECT_EQ(GroupDigits("18446744073709551615").size(), 26u);
}

TEST(SizeText, IsWholeKibibytesGrouped) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // The division truncates: 1048575 / 1024 is just under 1024 and shows as "1 023", and the
    // largest int64 gives 2^53 - 1.
    const Case cases[] = {
        {0, "0"},
        {1023, "0"},
        {1024, "1"},
        {1048575, "1 023"},
        {1048576, "1 024"},
        {5LL << 30, "5 242 880"},
        {std::numeric_limits<std::int64_t>::max(), "9 007 199 254 740 991"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SizeText(c.bytes), c.text);
    }
}

TEST(FormatElapsed, ExpandsItsCodesAndDropsUnknownOnes) {
    struct Case {
        std::int64_t seconds;
        const char* format;
        const char* out;
    };
    // For 3725 seconds, minutes are 62 - 1 * 60 = 2 and seconds are 3725 - 62 * 60 = 5, giving "02
    // min 05 sec". 3600 shows zero minutes because whole hours are dropped from %M, and %D is not
    // padded.
    const Case cases[] = {
        {0, "%M min %S sec", "00 min 00 sec"},
        {59, "%M min %S sec", "00 min 59 sec"},
        {3600, "%M min %S sec", "00 min 00 sec"},
        {3599, "%M min %S sec", "59 min 59 sec"},
        {3725, "%M min %S sec", "02 min 05 sec"},
        {25 * 3600, "%D j %H h", "1 j 01 h"},
        {100 * 86400, "%D", "100"},
        {5, "a%Qb", "ab"},
        {5, "100%%", "100%"},
        {5, "fin %", "fin "},
        {5, "%S%", "05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatElapsed(c.seconds, c.format), c.out);
    }
}

TEST(FormatLocalTime, PrintsLocalTimeAndGivesEmptyWhenTooLong) {
    // tzset after setenv makes localtime_r use the new zone.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t t = 1796919840;  // 2026-12-10 16:24:00 UTC
    EXPECT_EQ(FormatLocalTime(t, "%H:%M:%S"), "16:24:00");
    EXPECT_EQ(FormatLocalTime(t, "%d/%m/%Y"), "10/12/2026");
    // 130 characters cannot fit the 128-byte buffer, so strftime returns 0 and the result is
    // empty.
    EXPECT_EQ(FormatLocalTime(t, std::string(130, 'x').c_str()), "");
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    EXPECT_EQ(FormatLocalTime(t, "%H:%M:%S"), "17:24:00");
    unsetenv("TZ");
    tzset();
}

TEST(ErrorCaptions, NameTheUnitAndLine) {
    EXPECT_EQ(ErrorCaption(78), "Fichier : fct.cpp Ligne : 78");
    EXPECT_EQ(ErrorCaptionWithItem(325, "/data/x"), "Fichier : fct.cpp Ligne : 325 ==>/data/x");
    EXPECT_EQ(ErrorCaptionWithRecipient(272, "a@b.c"), "Fichier : fct.cpp Ligne : 272 | a@b.c ");
}

TEST(ParseSizeText, ReadsWhatTheListingWrote) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // "- 123" reads as -123 because spaces are removed before the sign is read. "12abc" stops at
    // the first non-digit, and twenty nines saturate to the maximum.
    const Case cases[] = {
        {"0", 0},
        {"1 234", 1234},
        {"5 242 880", 5242880},
        {"- 123", -123},
        {"+12", 12},
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"\t 7", 7},
        {"9 223 372 036 854 775 807", std::numeric_limits<std::int64_t>::max()},
        {"-9 223 372 036 854 775 808", std::numeric_limits<std::int64_t>::min()},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSizeText(c.text), c.value);
    }
}

}  // namespace
}  // namespace sylke
