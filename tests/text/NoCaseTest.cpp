#include <gtest/gtest.h>

#include <string>

#include "text/NoCase.h"

namespace {

using protoreg::text::EqualsNoCase;

struct CompareCase {
    std::string a;
    std::string b;
    bool equal;
};

TEST(NoCase, FoldsAsciiLettersOnly) {
    const CompareCase cases[] = {
        {"Multi", "multi", true},
        {"MULTI", "mUlTi", true},
        {"", "", true},
        {"Multi", "Multi ", false},
        {"a", "B", false},
        // Bytes outside A-Z/a-z must match exactly: '[' and '{' (or '@' and
        // '`') are 32 apart like 'A' and 'a', but are not letters.
        {"[", "{", false},
        {"@", "`", false},
        {"\xC3\x89", "\xC3\xA9", false},  // E and e with acute accent differ
        {"\xE9", "\xC9", false},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), "a", false},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(EqualsNoCase(c.b, c.a), c.equal);
    }
}

}  // namespace
