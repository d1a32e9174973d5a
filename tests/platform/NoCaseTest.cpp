#include <gtest/gtest.h>

#include <string>

#include "platform/NoCase.h"

namespace {

using protoreg::platform::CompareNoCase;
using protoreg::platform::EqualsNoCase;

struct CompareCase {
    std::string a;
    std::string b;
    int sign;
};

TEST(NoCase, FoldsAsciiLettersOnly) {
    const CompareCase cases[] = {
        {"Multi", "multi", 0},
        {"MULTI", "mUlTi", 0},
        {"", "", 0},
        {"Multi", "Multi ", -1},
        {"Multi ", "Multi", 1},
        {"a", "B", -1},
        {"B", "a", 1},
        // Bytes outside A-Z/a-z must match exactly: '[' lies between 'Z' and
        // 'a', so folding it would be wrong.
        {"[", "{", -1},
        {"@", "`", -1},
        {"\xC3\x89", "\xC3\xA9", -1},  // E and e with acute accent differ
        {"\xE9", "\xC9", 1},
        {std::string("a\0b", 3), std::string("A\0B", 3), 0},
        {std::string("a\0b", 3), "a", 1},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        const int result = CompareNoCase(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.sign == 0);
    }
}

}  // namespace
