/*
 * Round-trips one message of each kind through Append, Encode and Decode, checks that a truncated
 * frame always asks for more bytes and that malformed frames fail with a reason, and tests
 * CheckMagic and ValidName. Samples feeds the first two tests. Frame builds raw frames by hand, so
 * each malformed case can put a wrong byte exactly where it wants it. Decode returns a status, the
 * message, the bytes it used and, on failure, a reason.
 */
#include "core/remote/remote_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sylke::wire {
namespace {

// One of every kind, with fields away from zero and at their limits.
std::vector<Message> Samples() {
    // Both halves are nonzero and differ from each other, so a decoder that dropped or swapped one
    // of them would fail the equality check.
    const FolderDigest d{0x0123456789abcdefull, 0xfedcba9876543210ull};
    Entry link{"lien", EntryKind::Link, 0,     12, -1'500'000'000, 0777, 1000,
               100,    "../cible",      false, {}};
    Entry folder{"dossier", EntryKind::Folder, 0, 0, 0, 0755, 0, 0, "", true, d};
    // Only name, kind and error are set, and every other field keeps its default.
    Entry broken;
    broken.name = "x";
    broken.kind = EntryKind::Other;
    broken.error = 13;
    // Strings exactly at kMaxName and kMaxPath, and values at the ends of their ranges, reach
    // every limit check without crossing it.
    return {Hello{1, "2.2"},
            RootFailed{2},
            RootListed{INT64_MAX, 3, d},
            TopFolder{std::string(kMaxName, 'n')},
            UnfollowedLink{"l", 0xffffffffu},
            Row{1 << 30, 12345, d},
            ShortTotal{"a/b", "accès refusé (EACCES)", true},
            WalkEnd{},
            EntriesBegin{-1, 040755, 1, 2},
            link,
            folder,
            broken,
            EntriesEnd{},
            FileHash{"a/b/c.jpg", UINT64_MAX, d},
            FileProblem{"a", 5, 5},
            HashEnd{},
            Failure{"requête invalide"},
            Request{{1, 2}, {false, -7, true}, std::string(kMaxPath, '/')},
            EntriesQuery{"2025/photos", true},
            HashFolder{"2025"},
            HashQuery{1000, 999, false}};
}

TEST(RemoteStream, EveryKindComesBackAsItWent) {
    std::string stream;
    const std::vector<Message> sent = Samples();
    // All frames share one stream, so each Decode must stop at its own frame's end, and d.used is
    // what moves on to the next frame.
    for (const Message& m : sent) Append(stream, m);
    std::string_view rest = stream;
    for (const Message& m : sent) {
        const Decoded d = Decode(rest);
        ASSERT_EQ(d.status, DecodeStatus::Done) << d.what;
        EXPECT_EQ(d.message, m) << "type " << m.index() + 1;
        rest.remove_prefix(d.used);
    }
    EXPECT_TRUE(rest.empty());
}

// A stream cut anywhere is waited on, never misread: every proper prefix of a frame needs more.
TEST(RemoteStream, EveryCutOfEveryFrameNeedsMore) {
    for (const Message& m : Samples()) {
        const std::string frame = Encode(m);
        // cut 0 is included, so empty input must also wait. The whole frame is left out because it
        // decodes.
        for (std::size_t cut = 0; cut < frame.size(); ++cut) {
            const Decoded d = Decode(std::string_view(frame).substr(0, cut));
            ASSERT_EQ(d.status, DecodeStatus::NeedMore)
                << "type " << m.index() + 1 << " cut " << cut;
        }
    }
}

// Writes the type byte, then the payload length seven bits a byte with the low bits first and the
// top bit set on every byte but the last, then the payload. For example, 300 is sent as 0xAC 0x02,
// that is 44 plus 2 × 128.
std::string Frame(std::uint8_t type, std::string payload) {
    std::string out(1, static_cast<char>(type));
    std::size_t n = payload.size();
    do {
        out += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
        n >>= 7;
    } while (n != 0);
    return out + payload;
}

TEST(RemoteStream, MalformedFramesSayWhatIsWrong) {
    // Each string is a text's own length prefix in the same coding, followed by that many bytes.
    // Despite its name, tooLongName is the one expected to decode.
    const std::string tooLongName = std::string("\x80\x20", 2) + std::string(4096, 'n');  // 4096
    const std::string overName = std::string("\x81\x20", 2) + std::string(4097, 'n');
    // Some cases stop short of a full frame, such as the oversized length with no payload at all,
    // so these bytes must be rejected at once rather than waited on.
    struct Case {
        const char* why;
        std::string bytes;
        const char* what;
    } cases[] = {
        {"type 0", std::string(1, '\0'), "type de message inconnu"},
        {"type beyond the last", "\x7f\x00", "type de message inconnu"},
        {"length beyond the bound", "\x04\xff\xff\x01", "message trop long"},
        {"length that never ends", std::string("\x08") + std::string(12, '\x80'),
         "longueur mal codée"},
        {"length not minimal", std::string("\x08\x80\x00", 3), "longueur mal codée"},
        {"empty payload for a row", Frame(6, ""), "message trop court"},
        {"extra byte after a walk end", Frame(8, "x"), "octets en trop"},
        {"count not minimal", Frame(2, std::string("\x80\x00", 2)), "nombre mal codé"},
        {"count past 64 bits", Frame(6, std::string(9, '\xff') + "\x02"), "nombre mal codé"},
        {"uint32 out of range", Frame(5, std::string("\x01l\x80\x80\x80\x80\x10", 7)),
         "hors limites"},
        {"bool other than 0 or 1", Frame(7, std::string("\x00\x00\x02", 3)), "booléen invalide"},
        {"unknown entry kind", Frame(10, std::string("\x01xz", 3)), "sorte d'entrée inconnue"},
        {"name at its limit is fine, over it is not", Frame(4, overName), "texte trop long"},
        {"text longer than the message",
         Frame(4,
               "\x05"
               "ab"),
         "message trop court"},
        {"unknown rule bits", Frame(16, std::string(16, '\0') + "\x04"), "règle inconnue"},
    };
    // In the uint32 case, the text "l" is followed by four continuation bytes that carry zero and
    // then by 0x10 shifted by 28 bits. That is 2^32, one past the 0xffffffff that Samples decodes.
    for (const Case& c : cases) {
        const Decoded d = Decode(c.bytes);
        // In the 64-bit case, nine 0xff bytes fill 63 bits, so a tenth byte of 0x02 would set bit
        // 64.
        EXPECT_EQ(d.status, DecodeStatus::Malformed) << c.why;
        EXPECT_NE(d.what.find(c.what), std::string::npos) << c.why << ": " << d.what;
    }
    EXPECT_EQ(Decode(Frame(4, tooLongName)).status, DecodeStatus::Done);
}

TEST(RemoteStream, FieldsBeyondTheirLimitsAreCutSoThatTheyStillDecode) {
    // Encoding cuts the name down to kMaxName, so the far side decodes it instead of refusing the
    // frame.
    const Decoded d = Decode(Encode(TopFolder{std::string(kMaxName + 10, 'n')}));
    ASSERT_EQ(d.status, DecodeStatus::Done) << d.what;
    EXPECT_EQ(std::get<TopFolder>(d.message).name.size(), kMaxName);
}

TEST(RemoteStream, MagicIsToldApartFromAnythingElse) {
    EXPECT_EQ(CheckMagic(""), DecodeStatus::NeedMore);
    // A proper prefix of the magic waits for more, and extra bytes after a full magic do not stop
    // it from being Done.
    EXPECT_EQ(CheckMagic(kMagic.substr(0, 3)), DecodeStatus::NeedMore);
    EXPECT_EQ(CheckMagic(std::string(kMagic) + "x"), DecodeStatus::Done);
    // What a login shell may print before anything, or an old program's text.
    EXPECT_EQ(CheckMagic("Welcome to the NAS\n"), DecodeStatus::Malformed);
    EXPECT_EQ(CheckMagic("SYLKE 1\n"), DecodeStatus::Malformed);
}

TEST(RemoteStream, NamesThatMayStandInAFolder) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {{"a", true},
                 {"été \xff", true},
                 {"", false},
                 {".", false},
                 {"..", false},
                 {"a/b", false},
                 {std::string("a\0b", 3), false},
                 {"...", true},
                 {std::string(kMaxName, 'x'), true},
                 {std::string(kMaxName + 1, 'x'), false}};
    // Names need not be UTF-8, and "..." is accepted. A name that is ".", "..", holds a slash or a
    // NUL byte, or is longer than kMaxName is refused.
    for (const Case& c : cases) EXPECT_EQ(ValidName(c.name), c.valid) << c.name.substr(0, 20);
}

}  // namespace
}  // namespace sylke::wire
