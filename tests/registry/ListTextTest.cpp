// List text: rendering and parsing.
#include <gtest/gtest.h>

#include <string>

#include "registry/ListText.h"

namespace {

using protoreg::registry::ParseListText;
using protoreg::registry::RenderListText;
using protoreg::registry::TypeList;

struct RenderCase {
    TypeList list;
    std::string text;
};

// The separator depends on whether any text has been rendered yet, not on the entry's position, so
// leading empty names leave no trace: {"", "a", "", "b", ""} gives "a,,b,". A comma inside a name
// is not escaped, so {"a,b"} renders just like {"a", "b"}.
TEST(ListText, RendersWithACommaOnlyAfterNonEmptyText) {
    const RenderCase cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a,b"},
        {{"a", "", "b"}, "a,,b"},
        {{"a", ""}, "a,"},
        {{"", "a"}, "a"},
        {{"", "", "a"}, "a"},
        {{""}, ""},
        {{"", ""}, ""},
        {{" a ", "b"}, " a ,b"},
        {{"a,b"}, "a,b"},
        {{"", "a", "", "b", ""}, "a,,b,"},
        {{std::string("n\0ul", 4), "\xC3\xA9"}, std::string("n\0ul,\xC3\xA9", 7)},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.list));
        EXPECT_EQ(RenderListText(c.list), c.text);
    }
}

struct ParseCase {
    const char* text;
    TypeList list;
};

// A text with n commas gives n + 1 names. The empty text therefore gives one empty name and not an
// empty list, and ",,," gives four.
TEST(ListText, ParsesOneNamePerCommaSeparatedPiece) {
    const ParseCase cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {",", {"", ""}},
        {",,,", {"", "", "", ""}},
        {"a, b", {"a", " b"}},
        {" a , b ", {" a ", " b "}},
        {"a,a", {"a", "a"}},
        {"SapGui,sapgui", {"SapGui", "sapgui"}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The old entry shows that parsing replaces what the list held and does not append to it.
        TypeList list{"old"};
        ParseListText(c.text, list);
        EXPECT_EQ(list, c.list);
    }
}

// ",a,,b," parses to {"", "a", "", "b", ""}. Rendering adds no comma after the leading empty name,
// so only that comma is lost.
TEST(ListText, RenderingAParsedTextDropsOnlyLeadingCommas) {
    const std::pair<const char*, const char*> cases[] = {
        {",a,,b,", "a,,b,"}, {",,,", ""}, {"a,b", "a,b"}, {" x ,y", " x ,y"}};
    for (const auto& [text, rendered] : cases) {
        SCOPED_TRACE(text);
        TypeList list;
        ParseListText(text, list);
        EXPECT_EQ(RenderListText(list), rendered);
    }
}

}  // namespace
