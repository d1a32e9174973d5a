// FindByteFollowedBy against the plain definition: every position of the
// byte is looked at, whether it falls inside a block, on the edge between
// two, with its follower in the next, or in the tail a block does not fill.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "text/ByteSearch.h"

namespace {

using protoreg::text::FindByteFollowedBy;

constexpr std::size_t npos = std::string_view::npos;

// Walks byte by byte from `from`. The byte in last place counts whatever the table says, since
// nothing follows it to look up; with `from` at the end the loop is skipped and npos comes back.
std::size_t Plain(std::string_view text, std::size_t from, char byte,
                  const bool (&followers)[256]) {
    for (std::size_t pos = from; pos < text.size(); ++pos) {
        if (text[pos] == byte &&
            (pos + 1 == text.size() || followers[static_cast<unsigned char>(text[pos + 1])])) {
            return pos;
        }
    }
    return npos;
}

struct Followers {
    bool table[256] = {};
    explicit Followers(std::string_view bytes) {
        for (const char c : bytes) {
            // The cast puts '\xff' at index 255; as a signed char it would be -1, outside the
            // table.
            table[static_cast<unsigned char>(c)] = true;
        }
    }
};

// Both searches are held to positions worked out by hand, so the random test can take the plain
// one as its measure. In the case expecting 14, the brackets at 0 and 6 are followed by S and O,
// which the table lacks, and the one at 14 by a blank, which it holds.
TEST(ByteSearch, FindsWhatThePlainSearchFinds) {
    const Followers gOrBlank("Gg ");
    const struct {
        const char* name;
        std::string text;
        std::size_t from;
        std::size_t expected;
    } cases[] = {
        {"empty", "", 0, npos},
        {"from the end", "[G", 2, npos},
        {"one wanted", "x[General]", 0, 1},
        {"passed over, then wanted", "[Sec]\n[Other]\n[ General]", 0, 14},
        {"a last byte has no follower to ask", "abc[", 0, 3},
        {"from past an earlier one", "[G [G", 1, 3},
        {"on the last byte of a block, its follower in the next",
         std::string(63, 'a') + "[G" + std::string(70, 'a'), 0, 63},
        {"many passed over in one block", std::string(40, '[') + "[x" + std::string(30, 'a'), 0,
         npos},
        {"a block's worth passed over, then wanted in the tail", std::string(64, '[') + "a[g", 0,
         65},
        {"a byte with the high bit set", "\xff[\xff[g", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindByteFollowedBy(c.text, c.from, '[', gOrBlank.table), c.expected);
        EXPECT_EQ(Plain(c.text, c.from, '[', gOrBlank.table), c.expected);
    }
}

TEST(ByteSearch, AgreesWithThePlainSearchOnRandomTexts) {
    const Followers gOrBlank("Gg ");
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // With '[' listed twice, two bytes in seven are candidates on average, and G or a blank
    // follows about as often.
    const char alphabet[] = {'[', '[', 'G', 'a', ' ', '\n', '\xff'};
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 300, 'a');
        for (char& c : text) {
            c = alphabet[random() % sizeof alphabet];
        }
        // The start may equal the length, where npos is due.
        const std::size_t from = text.empty() ? 0 : random() % (text.size() + 1);
        // A view that starts at an odd address, as a window's text may.
        const std::string shifted = "x" + text;
        const std::string_view view = std::string_view(shifted).substr(1);
        ASSERT_EQ(FindByteFollowedBy(view, from, '[', gOrBlank.table),
                  Plain(view, from, '[', gOrBlank.table))
            << "text of " << text.size() << " bytes from " << from;
    }
}

}  // namespace
