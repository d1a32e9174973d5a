// Reading profile text in memory, whole and in parts.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "profile/ProfileScan.h"
#include "support/TextInParts.h"

namespace {

using protoreg::profile::FindProfileValue;
using protoreg::profile::ProfileScanner;
using protoreg::profile::ScanProfile;
using protoreg::profile::SectionLookup;
using protoreg::testing::TextInParts;

using namespace std::string_literals;

// One look-up: the value that key in section must have when text is read. Both tests below use the
// same rows, so a rule added here is checked on the whole text and on the text in parts.
struct ReadCase {
    const char* name;
    std::string text;
    std::string section;
    std::string key;
    // Nothing means that the key reads as missing, which differs from an empty value: "Key"
    // without '=' gives nothing, while "Key=" gives "".
    std::optional<std::string> value;
};

// Short name for the rows that expect no value; it turns into an empty optional when a row is
// built.
const std::nullopt_t kMissing = std::nullopt;

// The table is built on the first call and then handed out by reference, since the test in parts
// walks through it once for each part size.
const std::vector<ReadCase>& ReadCases() {
    // The order of the steps on a value shows in the NUL and quote rows: blanks are trimmed first,
    // then the value is cut at the first NUL, then one matching pair of quotes comes off. So "ab
    // \0cd" gives "ab " with its blank, because that blank was not at the end when trimming took
    // place, and "a" in quotes followed by \0x" gives a, because the quotes only match after the
    // cut. Rows with a NUL need the s suffix to keep the bytes behind it.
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

TEST(ProfileScan, FollowsTheReadingRules) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindProfileValue(c.text, c.section, c.key), c.value);
    }
}

// A text that arrives in parts of any size reads as it does whole: no line
// is taken before its end has arrived, and nothing that was let go of is
// looked at again.
TEST(ProfileScanInParts, ReadsAsTheWholeText) {
    // Summed over all rows and sizes, because a single row may have nothing to let go of, as with
    // the empty text.
    int letGo = 0;
    // Small sizes put the borders between parts inside names, values and line breaks. With size 1
    // the two bytes of a CRLF arrive separately, and with 13 some short texts arrive whole.
    for (const std::size_t chunk : {1, 2, 3, 5, 8, 13}) {
        for (const ReadCase& c : ReadCases()) {
            SCOPED_TRACE(std::string(c.name) + ", in parts of " + std::to_string(chunk));
            TextInParts parts(c.text, chunk);
            ProfileScanner scanner = parts.Scanner();
            SectionLookup lookup(c.section, {c.key});
            // The scan may end as soon as the lookup is done, so the rest of the text need not
            // arrive. std::ref makes the scan call this very parts object and not a copy;
            // otherwise WentBack and LetGo below would report on an object that was never used.
            ScanProfile(
                scanner, {&lookup}, [&lookup] { return lookup.Done(); }, std::ref(parts));
            // The lookup was given a single key, so its value stands at index 0.
            const auto value = lookup.Value(0);
            EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value);
            EXPECT_FALSE(parts.WentBack());
            letGo += parts.LetGo();
        }
    }
    // Guards the test itself: if no text were ever let go of, the WentBack checks would pass
    // without having tested anything.
    EXPECT_GT(letGo, 0) << "no case let go of text: the window was never tried";
}

}  // namespace
