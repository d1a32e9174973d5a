// Editing profile text in memory, whole and in parts.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "profile/ProfileEdit.h"
#include "support/Edited.h"
#include "support/TextInParts.h"

namespace {

using protoreg::profile::EditProfile;
using protoreg::profile::FindProfileValue;
using protoreg::profile::IsStorableValue;
using protoreg::profile::ProfileEntry;
using protoreg::profile::ProfileScanner;
using protoreg::testing::AfterEdit;
using protoreg::testing::Edited;
using protoreg::testing::TextInParts;

using namespace std::string_literals;

// One edit of the section [General]. An absent result is not the same as a result equal to the old
// text: it demands that the edit reports nothing to write. Texts with a NUL inside need the s
// suffix, or they would end there.
struct WriteCase {
    const char* name;
    std::string before;
    std::vector<ProfileEntry> entries;
    std::optional<std::string> after;  // nothing: the text would not change
};

// Two tests run these rows, one on the whole text and one in parts of six sizes, so a row added
// here is tried seven times. The table is built on the first call and lives until the program
// ends, which keeps the returned reference valid.
const std::vector<WriteCase>& WriteCases() {
    // A key that exists is changed where it stands, and missing keys go after the last key line of
    // the first matching section, in the order of the entries. With A, B and C set on a section
    // holding only B=old, B becomes b in place and A and C follow, giving B=b, A=a, C=c. New lines
    // take the ending of the first line, so "[O]\r\nY=1\n" gains lines ending in CR LF although
    // its last line ends in LF.
    static const std::vector<WriteCase> cases =
    { {"a value is replaced", "[General]\nA=old\n", {{"A", "new"}}, "[General]\nA=new\n"},
      {"spelling and blanks around '=' stay",
       "[General]\n  a  =\t old  \n",
       {{"A", "new"}},
       "[General]\n  a  =\t new\n"},
      {"trailing blanks and bytes after NUL go",
       "[General]\nA=old\0junk  \r\n"s,
       {{"A", "new"}},
       "[General]\nA=new\r\n"},
      {"a key line without '=' gets one", "[General]\nA\n", {{"A", "new"}}, "[General]\nA=new\n"},
      {"... also at the end of the text", "[General]\n  A ", {{"A", "new"}}, "[General]\n  A =new"},
      {"only the first copy changes",
       "[General]\nA=1\na=2\n",
       {{"A", "3"}},
       "[General]\nA=3\na=2\n"},
      {"only the first section changes",
       "[General]\nX=1\n[general]\nA=old\n",
       {{"A", "new"}},
       "[General]\nX=1\nA=new\n[general]\nA=old\n"},
      {"missing keys follow the last key line, in order",
       "[General]\nX=1\n\n; next\n[Other]\nY=2\n",
       {{"A", "a"}, {"B", "b"}},
       "[General]\nX=1\nA=a\nB=b\n\n; next\n[Other]\nY=2\n"},
      {"'#' lines and lines without '=' are key lines",
       "[General]\nX=1\n#c=2\nlone\n; comment\n",
       {{"A", "a"}},
       "[General]\nX=1\n#c=2\nlone\nA=a\n; comment\n"},
      {"a section without keys gets them after its header",
       "[General]\n\n[Other]\n",
       {{"A", "a"}},
       "[General]\nA=a\n\n[Other]\n"},
      {"inserted after the first ending of a run of breaks",
       "[General]\r\nX=1\r\n\r\n[O]",
       {{"A", "a"}},
       "[General]\r\nX=1\r\nA=a\r\n\r\n[O]"},
      {"a last key line without a break gets one",
       "[General]\nX=1",
       {{"A", "a"}},
       "[General]\nX=1\nA=a\n"},
      {"a value set and keys added on one last line",
       "[General]\nA",
       {{"A", "a"}, {"B", "b"}},
       "[General]\nA=a\nB=b\n"},
      {"existing and missing keys together",
       "[General]\nB=old\n",
       {{"A", "a"}, {"B", "b"}, {"C", "c"}},
       "[General]\nB=b\nA=a\nC=c\n"},
      {"a missing section is appended",
       "[Other]\nY=2\n",
       {{"A", "a"}, {"B", "b"}},
       "[Other]\nY=2\n[General]\nA=a\nB=b\n"},
      {"... after a line break",
       "[Other]\r\nY=2",
       {{"A", "a"}},
       "[Other]\r\nY=2\r\n[General]\r\nA=a\r\n"},
      {"an unclosed header is not the section",
       "[General\nA=1\n",
       {{"A", "a"}},
       "[General\nA=1\n[General]\nA=a\n"},
      {"new lines end like the first line",
       "[O]\r\nY=1\n",
       {{"A", "a"}},
       "[O]\r\nY=1\n[General]\r\nA=a\r\n"},
      {"bare CR endings", "[General]\rX=1\r", {{"A", "a"}}, "[General]\rX=1\rA=a\r"},
      {"CR CR LF is a damaged CRLF",
       "[General]\r\r\nX=1\r\r\n",
       {{"A", "a"}},
       "[General]\r\r\nX=1\r\r\nA=a\r\n"},
    // Without a line break to follow, new lines end the platform's way.
#if defined(_WIN32)
      {"no line break at all", "; c", {{"A", "a"}}, "; c\r\n[General]\r\nA=a\r\n"},
      {"an empty text", "", {{"A", "a"}}, "[General]\r\nA=a\r\n"},
#else
      {"no line break at all", "; c", {{"A", "a"}}, "; c\n[General]\nA=a\n"},
      {"an empty text", "", {{"A", "a"}}, "[General]\nA=a\n"},
#endif
      {"other bytes stay",
       "[O]\nZ=\0\xff\x1a\n[General]\nA=1\n"s,
       {{"A", "2"}},
       "[O]\nZ=\0\xff\x1a\n[General]\nA=2\n"s},
      {"an empty value", "[General]\nA=old\n", {{"A", ""}}, "[General]\nA=\n"},
      {"a value with blanks is quoted",
       "[General]\nA=old\n",
       {{"A", " a "}},
       "[General]\nA=\" a \"\n"},
      {"a quoted value is quoted again",
       "[General]\nA=old\n",
       {{"A", "'a'"}},
       "[General]\nA=\"'a'\"\n"},
      {"an open quote is not", "[General]\nA=old\n", {{"A", "\"a"}}, "[General]\nA=\"a\n"},
      {"a value read the same is left alone", "[General]\nA = 'v'  \n", {{"A", "v"}}, std::nullopt},
      {"an empty value read the same", "[General]\nA=\n", {{"A", ""}}, std::nullopt},
      {"only the differing value changes",
       "[General]\nA='v'\nB=old\n",
       {{"A", "v"}, {"B", "new"}},
       "[General]\nA='v'\nB=new\n"},
      {"a key without '=' reads as missing, so it is written",
       "[General]\nA\n",
       {{"A", ""}},
       "[General]\nA=\n"},
    };
    return cases;
}

// Quotes are added only where reading would otherwise alter the value. " a " would lose its blanks
// and 'a' its quotes, so both are written inside double quotes, while "a with no closing quote
// reads back whole and is written bare.
TEST(ProfileEdit, ChangesOnlyTheValuesItSets) {
    for (const WriteCase& c : WriteCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Edited(c.before, "General", c.entries), c.after);
    }
}

// Writes each value into each shape, reads it back and then repeats the edit. The values are those
// a reader could mistake for something else: outer blanks, paired and lone quotes, and text that
// looks like a comment, a header or a second '='.
TEST(ProfileEdit, EveryStorableValueReadsBackAsWritten) {
    const std::string values[] = {"",         "a",   " a",  "a ",     "\ta\x1a", "\"a\"", "'a'",
                                  "\"",       "'",   "\"a", "a'",     "''",      "\"\"",  "a=b",
                                  ";x",       "[x]", "#x",  "\xA0",   "a,b",     "\"'",   " ' ",
                                  "\xC3\xA9", "\v",  "=",   "\"a\" ", " \"\" "};
    // In turn: no text at all; A with a value and B without '='; a section spelled in another case
    // that has A but not B, followed by a section whose A must not be picked; and no [General] at
    // all, after a last line without a break.
    const std::string shapes[] = {
        "",
        "[General]\nA=old\nB\n",
        "; head\r\n[general]\r\n  a =  x  \r\n\r\n[Other]\r\nA=y\r\n",
        "[Other]\nA=1",
    };
    for (const std::string& shape : shapes) {
        for (const std::string& value : values) {
            SCOPED_TRACE(testing::PrintToString(shape) + " with " + testing::PrintToString(value));
            ASSERT_TRUE(IsStorableValue(value));
            // The added letter keeps B different from A, so mixing up the keys shows. It also
            // changes the kind of value: 'a' is a closed pair of quotes, but 'a'b is not, and the
            // trailing blank of "a " becomes an inner one.
            const std::vector<ProfileEntry> entries{{"A", value}, {"B", value + "b"}};
            // B is missing or has no '=' in every shape, so an edit is always due. If none came
            // back, the lookup of B in the unchanged shape would fail.
            const std::string text = Edited(shape, "General", entries).value_or(shape);
            EXPECT_EQ(FindProfileValue(text, "General", "A"), value);
            EXPECT_EQ(FindProfileValue(text, "General", "B"), value + "b");
            // A value that is already stored must compare equal to its entry even when it stands
            // quoted in the file; otherwise every save would rewrite the file.
            EXPECT_EQ(Edited(text, "General", entries), std::nullopt);
        }
    }
}

// CR and LF would end the line and NUL would end the value, so one of them anywhere makes a value
// unfit. Tab and \x1a are allowed. The row with the NUL needs its s suffix, since "a" alone would
// be storable.
TEST(ProfileEdit, ValuesThatCannotStandOnOneLineAreNotStorable) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},      {"a b", true},    {"a\tb", true}, {"a\rb", false},
        {"a\nb", false}, {"a\0b"s, false}, {"\n", false},  {"\x1a", true},
    };
    for (const auto& [value, storable] : cases) {
        SCOPED_TRACE(testing::PrintToString(value));
        EXPECT_EQ(IsStorableValue(value), storable);
    }
}

// A text that arrives in parts of any size edits as it does whole: an edit
// that stops early leaves the rest of the text as it was, and nothing that
// was let go of is looked at again.
TEST(ProfileEditInParts, EditsAsTheWholeText) {
    int letGo = 0;
    // Small parts split what belongs together. In parts of 2, "[General]\r\nX=1" arrives with CR
    // at the end of one part and LF at the start of the next, and that must still count as one
    // line break.
    for (const std::size_t chunk : {1, 2, 3, 5, 8, 13}) {
        for (const WriteCase& c : WriteCases()) {
            SCOPED_TRACE(std::string(c.name) + ", in parts of " + std::to_string(chunk));
            // Made anew for each row and size, because WentBack and LetGo report on one edit. It
            // has to stay alive as long as the scanner taken from it.
            TextInParts parts(c.before, chunk);
            ProfileScanner scanner = parts.Scanner();
            // Passed by reference so that the checks below see the object the edit used; a copy
            // would leave parts without a record of it.
            const auto edited = EditProfile(scanner, "General", c.entries, std::ref(parts));
            // AfterEdit also gets the old text, since an edit that stopped early has not read the
            // tail.
            const auto after =
                edited ? std::optional<std::string>(AfterEdit(*edited, c.before)) : std::nullopt;
            EXPECT_EQ(after, c.after);
            EXPECT_FALSE(parts.WentBack());
            // Added up over all rows and sizes, as a short text may be edited without letting go
            // of anything.
            letGo += parts.LetGo();
        }
    }
    EXPECT_GT(letGo, 0) << "no case let go of text: the window was never tried";
}

}  // namespace
