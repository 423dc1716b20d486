#include "core/content/content_mac.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sylke {
namespace {

std::optional<FolderDigest> MacOf(const DigestKey& key, const std::string& bytes,
                                  std::size_t piece = std::string::npos) {
    ContentMac mac(key);
    mac.Begin();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        mac.Add(bytes.data() + at, n);
        mac.Add(bytes.data() + at, 0);
    }
    return mac.Finish();
}

// A file read in chunks of any size gives the value of the whole: the two sides of a link
// read with buffers of their own.
TEST(ContentMac, PiecesGiveTheValueOfTheWhole) {
    const DigestKey key{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    std::string bytes(100'003, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    const std::optional<FolderDigest> whole = MacOf(key, bytes);
    ASSERT_TRUE(whole.has_value());
    for (const std::size_t piece : {1u, 15u, 16u, 17u, 4096u, 65'537u})
        EXPECT_EQ(MacOf(key, bytes, piece), whole) << piece;
}

// What must never meet: other bytes, a byte more, another run's key.
TEST(ContentMac, DifferentBytesOrKeysDiffer) {
    const DigestKey key{1, 2};
    const struct {
        const char* name;
        std::string a, b;
        DigestKey keyB;
    } cases[] = {
        {"empty and one NUL", "", std::string(1, '\0'), key},
        {"one byte changed", "rapport annuel", "rapport annuem", key},
        {"a block of zeros longer", std::string(16, '\0'), std::string(32, '\0'), key},
        {"the same bytes, another run", "photo.jpg", "photo.jpg", DigestKey{1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FolderDigest> a = MacOf(key, c.a), b = MacOf(c.keyB, c.b);
        ASSERT_TRUE(a && b);
        EXPECT_NE(*a, *b);
    }
    EXPECT_EQ(MacOf(key, "photo.jpg"), MacOf(key, "photo.jpg"));
}

// One reader hashes file after file: each begins afresh, nothing of the one before is in it.
TEST(ContentMac, EachFileBeginsAfresh) {
    const DigestKey key{7, 9};
    ContentMac mac(key);
    EXPECT_FALSE(mac.Finish().has_value()) << "nothing begun";
    mac.Begin();
    mac.Add("earlier file", 12);
    ASSERT_TRUE(mac.Finish().has_value());
    mac.Begin();
    mac.Add("photo.jpg", 9);
    EXPECT_EQ(mac.Finish(), MacOf(key, "photo.jpg"));
}

}  // namespace
}  // namespace sylke
