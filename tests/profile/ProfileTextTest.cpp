// Reading and writing profile text in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "profile/ProfileText.h"
#include "support/TextInParts.h"

namespace {

using protoreg::profile::EditProfile;
using protoreg::profile::FindProfileValue;
using protoreg::profile::IsStorableValue;
using protoreg::profile::ProfileEntry;
using protoreg::profile::ProfileScanner;
using protoreg::profile::ScanProfile;
using protoreg::profile::SectionLookup;
using protoreg::testing::AfterEdit;
using protoreg::testing::TextInParts;

// The edited text in one string; nothing when the edit changes nothing.
std::optional<std::string> Edited(std::string_view text, std::string_view section,
                                  const std::vector<ProfileEntry>& entries) {
    // Join puts the whole text together, so a row can compare complete files. An edit that changes
    // nothing stays an empty optional and is not turned into the old text, which lets the tests
    // tell "left alone" from "rewritten with the same bytes".
    const auto edited = protoreg::profile::EditProfile(text, section, entries);
    return edited ? std::optional<std::string>(edited->Join()) : std::nullopt;
}

using namespace std::string_literals;

// One look-up and its expected result. ProfileScanTest.cpp has a struct of the same name with the
// same rows; the unnamed namespace keeps the two apart, and a changed reading rule has to be
// entered in both tables.
struct ReadCase {
    const char* name;
    std::string text;
    std::string section;
    std::string key;
    // Holds "" for a key that is present with an empty value, and nothing for a key that reads as
    // missing.
    std::optional<std::string> value;
};

const std::nullopt_t kMissing = std::nullopt;

// Shared by the whole-text test and the test in parts, so both are held to the same results.
const std::vector<ReadCase>& ReadCases() {
    // A '[' opens a header only as the first non-blank character of a line that also has a ']'. So
    // in "[O]\nK=[General]\nKey=x\n[General]\nKey=v" the first [General] is part of K's value,
    // Key=x belongs to O, and the look-up gives v. The first match settles a look-up even if it
    // yields nothing: "Key\nKey=v" reads as missing, and a second [General] is not searched for a
    // key that the first one lacks.
    static const std::vector<ReadCase> cases = {
        // Lines
        {"LF", "[General]\nKey=v\n", "General", "Key", "v"},
        {"CRLF", "[General]\r\nKey=v\r\n", "General", "Key", "v"},
        {"bare CR", "[General]\rKey=v\r", "General", "Key", "v"},
        {"a run of breaks is one break", "[General]\n\r\n\r\rKey=v", "General", "Key", "v"},
        {"last line without a break", "[General]\nKey=v", "General", "Key", "v"},
        // Blanks
        {"blanks around a header and inside brackets", " \t[ \x1aGeneral\v ]\f\nKey=v", "General",
         "Key", "v"},
        {"blanks around the key, '=' and value", "[General]\n \t Key \v= \f v \x1a\n", "General",
         "Key", "v"},
        {"no-break space is not a blank", "[General]\nKey=\xA0v\xA0", "General", "Key",
         "\xA0v\xA0"},
        {"blank-only lines are ignored", "[General]\n \t \nKey=v", "General", "Key", "v"},
        // Comments
        {"a ';' line is a comment", "[General]\n;Key=v\nKey=w", "General", "Key", "w"},
        {"an indented ';' line is a comment", "[General]\n  ;Key=v", "General", "Key", kMissing},
        {"'#' starts a key name", "[General]\n#Key=v", "General", "#Key", "v"},
        {"'#' is not a comment", "[General]\n#Key=v", "General", "Key", kMissing},
        {"no inline comments", "[General]\nKey=v ;c #d", "General", "Key", "v ;c #d"},
        // Section headers
        {"text after ']' is ignored", "[General] tail\nKey=v", "General", "Key", "v"},
        {"the name runs to the last ']'", "[Gen]eral]\nKey=v", "Gen]eral", "Key", "v"},
        {"'[' without ']' is no header", "[General\nKey=v", "General", "Key", kMissing},
        {"'[' without ']' stays in the section before", "[General]\nKey=a\n[Other\nKey2=b",
         "General", "Key2", "b"},
        {"lines above the first header are unnamed", "Key=v\n[General]\n", "", "Key", "v"},
        {"an empty header", "[]\nKey=v", "", "Key", kMissing},
        // Key lines
        {"split at the first '='", "[General]\nKey=a=b", "General", "Key", "a=b"},
        {"a key without '=' reads as missing", "[General]\nKey", "General", "Key", kMissing},
        {"the first copy wins even without '='", "[General]\nKey\nKey=v", "General", "Key",
         kMissing},
        {"the first copy wins even when empty", "[General]\nKey=\nKey=v", "General", "Key", ""},
        {"the first copy wins", "[General]\nKey=a\nkey=b", "General", "Key", "a"},
        // Look-up
        {"letter case is ignored", "[general]\nkEY=v", "GENERAL", "Key", "v"},
        {"requested names are trimmed", "[General]\nKey=v", " General\t", "\tKey ", "v"},
        {"only the first section is searched", "[General]\nKey=a\n[GENERAL]\nOther=b", "General",
         "Other", kMissing},
        {"the first section's value wins", "[General]\nKey=a\n[General]\nKey=b", "General", "Key",
         "a"},
        {"bytes outside A-Z fold not", "[\xC3\xA9]\nKey=v", "\xC3\x89", "Key", kMissing},
        {"'[' and '{' differ", "[a[]\nKey=v", "a{", "Key", kMissing},
        {"missing section", "[Other]\nKey=v", "General", "Key", kMissing},
        // Finding the section past others
        {"a '[' inside a value is no header", "[O]\nK=[General]\nKey=x\n[General]\nKey=v",
         "General", "Key", "v"},
        {"a '[' line without ']' before the section", "[O]\n[General\nKey=x\n[General]\nKey=v",
         "General", "Key", "v"},
        {"blanks before a later header", "[O]\nA=1\n \t\x1a\v[General]\nKey=v", "General", "Key",
         "v"},
        {"a later header after bare CRs", "[O]\rA=[B]\r\r[General]\rKey=v", "General", "Key", "v"},
        {"text before '[' makes no header", "[O]\nx [General]\nKey=x\n[General]\nKey=v", "General",
         "Key", "v"},
        {"empty text", "", "General", "Key", kMissing},
        // Quotes
        {"empty quotes", "[General]\nKey=\"\"", "General", "Key", ""},
        {"double quotes", "[General]\nType=\"Multi\"", "General", "Type", "Multi"},
        {"single quotes keep blanks", "[General]\nKey=' a b '", "General", "Key", " a b "},
        {"unmatched quotes stay", "[General]\nKey=\"a'", "General", "Key", "\"a'"},
        {"a lone quote stays", "[General]\nKey=\"", "General", "Key", "\""},
        {"one pair only", "[General]\nKey=\"\"x\"\"", "General", "Key", "\"x\""},
        {"inner quotes stay", "[General]\nKey=a\"b\"", "General", "Key", "a\"b\""},
        // NUL
        {"NUL ends a value", "[General]\nKey=ab\0cd"s, "General", "Key", "ab"},
        {"NUL ends a key name", "[General]\nKe\0y=v"s, "General", "Ke", "v"},
        {"trimmed before the cut", "[General]\nKey=ab \0cd"s, "General", "Key", "ab "},
        {"NUL ends a section name", "[Gen\0x]\nKey=v"s, "Gen", "Key", "v"},
        {"quotes after the cut", "[General]\nKey=\"a\"\0x\""s, "General", "Key", "a"},
    };
    return cases;
}

TEST(ProfileTextRead, FollowsTheReadingRules) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindProfileValue(c.text, c.section, c.key), c.value);
    }
}

// One edit of the section "General", which both tests that use these rows pass as a fixed name.
// The entries are applied together in a single call.
struct WriteCase {
    const char* name;
    std::string before;
    // The order matters for keys that are not in the section yet: they are added in the order
    // given here, while keys already there keep their place.
    std::vector<ProfileEntry> entries;
    std::optional<std::string> after;  // nothing: the text would not change
};

// The expected texts are complete, so a row also proves that the bytes around the edited values
// stay as they were.
const std::vector<WriteCase>& WriteCases() {
    // Existing keys are set in place and missing ones follow the section's last key line. With
    // B=old and the entries A, B, C the result is B=b, A=a, C=c. Blank lines and comments after
    // that last key line stay below the new lines, so "X=1\n\n; next" becomes "X=1\nA=a\nB=b\n\n;
    // next". New lines copy the ending of the first line: "[O]\r\nY=1\n" gets CRLF although its
    // last line ends in LF, and a first ending of CR CR LF counts as CRLF.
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

// The rows that expect nothing matter as much as the others: "A = 'v'  " already reads as v, so
// its quotes and blanks must not be tidied up.
TEST(ProfileTextWrite, ChangesOnlyTheValuesItSets) {
    for (const WriteCase& c : WriteCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Edited(c.before, "General", c.entries), c.after);
    }
}

TEST(ProfileTextWrite, EveryStorableValueReadsBackAsWritten) {
    // Most of these would read back differently if they were written bare: " a" would lose its
    // blank to trimming and 'a' its quotes. Writing them inside one more pair of double quotes
    // protects them, since reading takes off one pair only. A lone or open quote is not a pair and
    // needs no such help, and ;x, [x] and #x are plain text once they stand after "Key=".
    const std::string values[] = {"",         "a",   " a",  "a ",     "\ta\x1a", "\"a\"", "'a'",
                                  "\"",       "'",   "\"a", "a'",     "''",      "\"\"",  "a=b",
                                  ";x",       "[x]", "#x",  "\xA0",   "a,b",     "\"'",   " ' ",
                                  "\xC3\xA9", "\v",  "=",   "\"a\" ", " \"\" "};
    // Each shape sends the two keys down another path: an empty text where the section must be
    // created, a section where A has a value and B has no '=', a section in other letter case with
    // CRLF endings where only B is missing, and a text without the section whose last line has no
    // break. The A lines in [Other] must not be mistaken for the one in General.
    const std::string shapes[] = {
        "",
        "[General]\nA=old\nB\n",
        "; head\r\n[general]\r\n  a =  x  \r\n\r\n[Other]\r\nA=y\r\n",
        "[Other]\nA=1",
    };
    for (const std::string& shape : shapes) {
        for (const std::string& value : values) {
            // PrintToString shows tabs, line breaks and other control bytes as escapes, which
            // keeps a failing pair readable.
            SCOPED_TRACE(testing::PrintToString(shape) + " with " + testing::PrintToString(value));
            // The round trip is only promised for storable values, so the test stops here if one
            // of the list is refused.
            ASSERT_TRUE(IsStorableValue(value));
            // B gets a value that differs from A's and is never empty, so a mix-up of the two keys
            // shows. The added letter also changes the case being tested: "a " becomes "a b",
            // where the blank is inside, and a closing quote is no longer last.
            const std::vector<ProfileEntry> entries{{"A", value}, {"B", value + "b"}};
            // Edited gives nothing when the text already reads as asked; the shape itself is then
            // the text to read.
            const std::string text = Edited(shape, "General", entries).value_or(shape);
            EXPECT_EQ(FindProfileValue(text, "General", "A"), value);
            EXPECT_EQ(FindProfileValue(text, "General", "B"), value + "b");
            // Editing a second time must find nothing to do. This holds only if the edit compares
            // values as they are read: " a" stands in the file with quotes around it, and
            // comparing those raw bytes would rewrite the line on each save.
            EXPECT_EQ(Edited(text, "General", entries), std::nullopt);
        }
    }
}

TEST(ProfileTextWrite, ValuesThatCannotStandOnOneLineAreNotStorable) {
    // CR and LF would end the line in the middle of the value, and a NUL would cut it off on
    // reading; quotes help against neither. \x1a is accepted although it is a blank, because
    // quotes keep it from being trimmed. The row with the NUL needs the s suffix, or it would test
    // just "a".
    const std::pair<std::string, bool> cases[] = {
        {"", true},      {"a b", true},    {"a\tb", true}, {"a\rb", false},
        {"a\nb", false}, {"a\0b"s, false}, {"\n", false},  {"\x1a", true},
    };
    for (const auto& [value, storable] : cases) {
        SCOPED_TRACE(testing::PrintToString(value));
        EXPECT_EQ(IsStorableValue(value), storable);
    }
}

// A text that arrives in parts of any size reads and edits as it does whole:
// no line is taken before its end has arrived, an edit that stops early
// leaves the rest of the text as it was, and nothing that was let go of is
// looked at again.
TEST(ProfileTextInParts, ReadsAndEditsAsTheWholeText) {
    // Counts over both loops below, reading and editing, so that the final check speaks for the
    // test as a whole.
    int letGo = 0;
    // Size 1 makes every byte a border between parts, the larger sizes move the borders to other
    // places in the same texts.
    for (const std::size_t chunk : {1, 2, 3, 5, 8, 13}) {
        for (const ReadCase& c : ReadCases()) {
            SCOPED_TRACE(std::string(c.name) + ", in parts of " + std::to_string(chunk));
            // A fresh source and scanner for each row, since both carry the state of one pass
            // through one text.
            TextInParts parts(c.text, chunk);
            ProfileScanner scanner = parts.Scanner();
            SectionLookup lookup(c.section, {c.key});
            // Passing parts through std::ref keeps its record of the pass in the object that is
            // asked about it afterwards; a copy would take that record with it.
            ScanProfile(
                scanner, {&lookup}, [&lookup] { return lookup.Done(); }, std::ref(parts));
            const auto value = lookup.Value(0);
            // The explicit std::string brings both sides to the same optional type before they are
            // compared.
            EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value);
            // The results could be right even if the scan had looked again at text it had given
            // up, so this is checked separately.
            EXPECT_FALSE(parts.WentBack());
            letGo += parts.LetGo();
        }
        // The write rows go through the same part sizes and must give the texts that the
        // whole-text edit gives, including nothing where no change is due.
        for (const WriteCase& c : WriteCases()) {
            SCOPED_TRACE(std::string(c.name) + ", in parts of " + std::to_string(chunk));
            TextInParts parts(c.before, chunk);
            ProfileScanner scanner = parts.Scanner();
            // This form of EditProfile takes the scanner and fetches more text through parts as it
            // goes, where Edited hands over the complete text at once.
            const auto edited = EditProfile(scanner, "General", c.entries, "", std::ref(parts));
            const auto after =
                edited ? std::optional<std::string>(AfterEdit(*edited, c.before)) : std::nullopt;
            EXPECT_EQ(after, c.after);
            EXPECT_FALSE(parts.WentBack());
            letGo += parts.LetGo();
        }
    }
    // Without this, part sizes or texts that never cause anything to be let go of would leave the
    // WentBack checks true for no reason.
    EXPECT_GT(letGo, 0) << "no case let go of text: the window was never tried";
}

}  // namespace
