// UTF-8 and UTF-16 conversions and checks.
#include <gtest/gtest.h>

#include <string>

#include "text/Utf.h"

namespace {

using protoreg::text::IsGeneralizedUtf8;
using protoreg::text::Utf16ToUtf8;
using protoreg::text::Utf8SequenceLength;
using protoreg::text::Utf8ToUtf16;

TEST(Utf, RecognisesGeneralizedUtf8) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"ascii", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
        {"\xFF", false},                      // never valid
        {"\xE9", false},                      // Latin-1 e-acute
        {"\xC3", false},                      // cut short
        {"\xC0\x80", false},                  // overlong NUL
        {"\xE0\x80\x80", false},              // overlong
        {"\xED\xA0\x80", true},               // an unpaired high surrogate
        {"\xED\xB0\x80x", true},              // an unpaired low surrogate
        {"\xED\xB0\x80\xED\xA0\x80", true},   // low, then high: two units
        {"\xED\xA0\x80\xED\xB0\x80", false},  // a pair spelt as two units
        {"\xF4\x90\x80\x80", false},          // above U+10FFFF
        {"\x80", false},                      // stray continuation
        {"a\xC3\xA9\xC3", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(IsGeneralizedUtf8(text), valid);
    }
}

struct UnitsCase {
    const char* name;
    std::u16string units;
    std::string utf8;
};

// Every sequence of code units survives the way to UTF-8 and back, paired
// surrogates as one code point, unpaired ones as themselves.
TEST(Utf, Utf16RoundTripsThroughGeneralizedUtf8) {
    const UnitsCase cases[] = {
        {"empty", u"", ""},
        {"ASCII, two and three bytes", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
        {"a pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"a lone high surrogate", u"\xD800x", "\xED\xA0\x80x"},
        {"a lone low surrogate", u"\xDC00", "\xED\xB0\x80"},
        {"low then high", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
    };
    for (const UnitsCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16ToUtf8(c.units), c.utf8);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.units);
    }
}

TEST(Utf, MalformedUtf8BecomesTheReplacementCharacter) {
    EXPECT_EQ(Utf8ToUtf16("a\xFF"
                          "b\xC3"),
              u"a\xFFFD"
              u"b\xFFFD");
}

TEST(Utf, MeasuresOneWellFormedSequence) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\x80\xFF";
    const std::size_t lengths[] = {1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(Utf8SequenceLength(text, pos), lengths[pos]);
    }
}

}  // namespace
