// Our profile reading and writing against the platform's own: on Windows (or
// Wine), every value the library reads must equal what
// GetPrivateProfileStringA reads from the same file, and every value it saves
// must read back through GetPrivateProfileStringA as saved.
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "profile/ProfileFile.h"
#include "profile/ProfileScan.h"
#include "support/TestFiles.h"

namespace {

using protoreg::profile::ProfileFile;
using protoreg::testing::DataPath;
using protoreg::testing::ReadFile;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;

using namespace std::string_literals;

// The six keys LoadTypes reads.
const std::pair<const char*, const char*> kKeys[] = {
    {"General", "AdditionalTypes"},   {"General", "ActiveTypes"},
    {"General", "GenerateTypes"},     {"General", "RecordedProtocols"},
    {"ExtraKeys", "AdditionalTypes"}, {"General", "Type"},
};

// The whole value, however long: the buffer is larger than any test file.
std::string PlatformValue(const char* section, const char* key, const std::string& path) {
    // The call cuts a value that does not fit to the buffer size less one, so a small buffer would
    // show up as a false difference. 1 << 20 leaves room for 1,048,575 characters.
    std::string buffer(1 << 20, '\0');
    // With "" as the default, a missing key and an empty value both come back with length 0, and
    // the caller has to allow for that. The path needs its directory, because Windows looks for a
    // bare file name in its own directory.
    const DWORD length = ::GetPrivateProfileStringA(
        section, key, "", buffer.data(), static_cast<DWORD>(buffer.size()), path.c_str());
    // The returned length leaves out the terminating NUL. Without this cut the string would keep
    // its full size, zeros included, and equal no value read by the library.
    buffer.resize(length);
    return buffer;
}

// Looks up each key of kKeys through the library and through Windows and compares the two texts. A
// failed scan ends this function, so the remaining keys of that file go unchecked, but the
// caller's loop goes on with its next file.
void ExpectSameReading(const std::string& path) {
    for (const auto& [section, key] : kKeys) {
        SCOPED_TRACE(std::string(section) + "/" + key);
        // Opened anew for each key, so that no scan depends on how far the one before it got.
        ProfileFile file = ProfileFile::Open(path.c_str());
        protoreg::profile::SectionLookup lookup(section, {key});
        ASSERT_TRUE(file.Scan({&lookup}, [&lookup] { return lookup.Done(); }));
        // Index 0 is the one key the lookup was given.
        const auto value = lookup.Value(0);
        // Narrow may put its result here, so the storage has to outlive the call; the result is
        // copied into a string of its own at once.
        std::string storage;
        // A key the library does not find counts as an empty string, since PlatformValue cannot
        // tell the two apart.
        EXPECT_EQ(value ? std::string(file.Narrow(*value, storage)) : std::string(),
                  PlatformValue(section, key, path));
    }
}

// The bytes go to disk as they stand, with their own line endings, marks and NULs. Text with NULs
// in it needs the s suffix or Utf16Le, as a plain literal would end at the first NUL.
struct FileCase {
    const char* name;
    std::string bytes;
};

// Puts the byte order mark first and a zero high byte after each character: "[G" becomes FF FE 5B
// 00 47 00. It does no real conversion, so the input must be ASCII.
std::string Utf16Le(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The rows hold no expected values, because whatever Windows reads is the expectation. A new row
// needs only a name and bytes, but just the six keys of kKeys are compared; a line such as Other=1
// matters only if it disturbs one of those.
TEST(Differential, ReadsEveryFileAsThePlatformDoes) {
    // Long enough to show a difference if the library cut values at a shorter fixed length.
    const std::string longValue(3000, 'x');
    const FileCase cases[] = {
        {"plain", "[General]\r\nAdditionalTypes=A,B\r\nActiveTypes=A\r\nType=Multi\r\n"},
        {"LF only", "[General]\nAdditionalTypes=A,B\nGenerateTypes=B\n"},
        {"no final line break", "[General]\r\nAdditionalTypes=A"},
        {"letter case", "[gEnErAl]\r\nadditionaltypes=A\r\nACTIVETYPES=B\r\ntype=multi\r\n"},
        {"blanks", " [ General ] \r\n  AdditionalTypes  =  A , B  \r\n\tActiveTypes\t=\tC\t\r\n"},
        {"blank lines and comments",
         "; head\r\n\r\n[General]\r\n\r\n; AdditionalTypes=commented\r\n  ;x=y\r\n"
         "AdditionalTypes=A\r\n"},
        {"no inline comments", "[General]\r\nAdditionalTypes=A ; B # C\r\n"},
        {"hash keys", "[General]\r\n#AdditionalTypes=A\r\nActiveTypes=B\r\n"},
        {"double quotes", "[General]\r\nAdditionalTypes=\"A, B\"\r\nType=\"Multi\"\r\n"},
        {"single quotes", "[General]\r\nAdditionalTypes=' A '\r\n"},
        {"empty quotes", "[General]\r\nAdditionalTypes=\"\"\r\nActiveTypes=''\r\n"},
        {"unmatched quotes",
         "[General]\r\nAdditionalTypes=\"A\r\nActiveTypes=B'\r\n"
         "GenerateTypes=\"C'\r\n"},
        {"inner quotes", "[General]\r\nAdditionalTypes=A\"B\"\r\n"},
        {"duplicate keys", "[General]\r\nAdditionalTypes=First\r\nAdditionalTypes=Second\r\n"},
        {"duplicate sections",
         "[General]\r\nAdditionalTypes=First\r\n[ExtraKeys]\r\nAdditionalTypes=X\r\n"
         "[GENERAL]\r\nAdditionalTypes=Second\r\nActiveTypes=OnlyInSecond\r\n"},
        {"empty values", "[General]\r\nAdditionalTypes=\r\nActiveTypes=   \r\n"},
        {"missing keys", "[General]\r\nOther=1\r\n[ExtraKeys]\r\nAdditionalTypes=X,Y\r\n"},
        {"missing section", "[Other]\r\nAdditionalTypes=A\r\n"},
        {"keys above any section", "AdditionalTypes=A\r\n[General]\r\nActiveTypes=B\r\n"},
        {"equals in the value", "[General]\r\nAdditionalTypes=A=B\r\n"},
        {"text after the header", "[General] trailing text\r\nAdditionalTypes=A\r\n"},
        {"long value", "[General]\r\nAdditionalTypes=" + longValue + "\r\n"},
        {"UTF-8 mark", "\xEF\xBB\xBF[General]\r\nAdditionalTypes=A\r\n"},
        {"UTF-8 mark, LF", "\xEF\xBB\xBF[General]\nAdditionalTypes=A\nActiveTypes=B\n"},
        {"UTF-16 LE", Utf16Le("[General]\r\nAdditionalTypes=A,B\r\nType=Multi\r\n")},
        {"UTF-16 LE, LF",
         Utf16Le("[General]\nAdditionalTypes=A\n[ExtraKeys]\nAdditionalTypes=X\n")},
        {"UTF-16 LE, accents",
         "\xFF\xFE[\0G\0e\0n\0e\0r\0a\0l\0]\0\r\0\n\0"
         "A\0d\0d\0i\0t\0i\0o\0n\0a\0l\0T\0y\0p\0e\0s\0=\0"
         "C\0a\0f\0\xE9\0\r\0\n\0"s},
    };
    TempDir dir;
    const std::string path = dir / "settings.ini";
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        ExpectSameReading(path);
    }
    // Each fixture is copied to the temporary path first, so both readers open the copy and the
    // test data itself is not opened by Windows.
    for (const char* fixture : {"crlf.ini", "bom-utf8.ini", "bom-bare-cr.ini", "utf16le.ini",
                                "utf16be.ini", "duplicate-sections.ini", "extra-keys-only.ini"}) {
        SCOPED_TRACE(fixture);
        WriteFile(path, ReadFile(DataPath(fixture)));
        ExpectSameReading(path);
    }
}

// The names go into three of the four lists that are saved; generateTypes gets a fixed value
// instead.
struct SaveCase {
    const char* name;
    std::string before;  // empty: no file yet
    CStringArray names;
};

// Saves through CMultiUser, then asks Windows for each of the four values. The expected text comes
// from the object's own getters, so the rows need not spell out how a list is joined or quoted in
// the file. Names with outer blanks or quotes are the hard ones, because Windows strips a
// surrounding pair of quotes when it reads.
TEST(Differential, SavedValuesReadBackThroughThePlatform) {
    const SaveCase cases[] = {
        {"a new file", "", {"SapGui", "Citrix"}},
        {"an existing file",
         "; kept\r\n[General]\r\nType=Multi\r\nAdditionalTypes=old\r\n",
         {"SapGui"}},
        {"outer blanks", "[General]\r\n", {" lead", "trail "}},
        {"quotes", "[General]\r\n", {"\"quoted\""}},
        {"single quotes", "[General]\r\n", {"'single'"}},
        {"a lone quote", "[General]\r\n", {"\""}},
        {"a key without '='", "[General]\r\nActiveTypes\r\n", {"A"}},
        {"a UTF-16 file", Utf16Le("[General]\r\nAdditionalTypes=old\r\n"), {"A", "B"}},
    };
    TempDir dir;
    const std::string path = dir / "settings.ini";
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileA(path.c_str());
        // The file of the previous row has just been deleted, so a row with no text starts without
        // a file and the save has to create it. Writing the empty text would test an existing
        // empty file instead.
        if (!c.before.empty()) {
            WriteFile(path, c.before);
        }
        CMultiUser user;
        user.multiTypes = c.names;
        user.activeTypes = c.names;
        // Differs from the names of every row, so a list saved under the wrong key shows here.
        user.generateTypes = {"gen"};
        user.recordedProtocols = c.names;
        user.SaveTypes(path.c_str());
        // The list called multiTypes in the class is stored under the key AdditionalTypes.
        EXPECT_EQ(PlatformValue("General", "AdditionalTypes", path), user.GetMultiTypes());
        EXPECT_EQ(PlatformValue("General", "ActiveTypes", path), user.GetActiveTypes());
        EXPECT_EQ(PlatformValue("General", "GenerateTypes", path), user.GetGenerateTypes());
        EXPECT_EQ(PlatformValue("General", "RecordedProtocols", path), user.GetRecordedProtocols());
        // The library must agree with Windows on the saved file too, including the keys that are
        // not compared above, such as Type.
        ExpectSameReading(path);
    }
}

}  // namespace
