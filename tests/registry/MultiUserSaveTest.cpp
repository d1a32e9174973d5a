// SaveTypes: the four stored lists written into the settings file, and read
// back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/Lists.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::BackdateFile;
using protoreg::testing::DataPath;
using protoreg::testing::Exists;
using protoreg::testing::ListDirectory;
using protoreg::testing::ModificationTime;
using protoreg::testing::ReadFile;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;

using protoreg::testing::ExpectStoredLists;
using protoreg::testing::Names;
using protoreg::testing::Narrow;
using protoreg::testing::StoredLists;
using namespace std::string_literals;

// The line ending of a file the library creates.
#if defined(_WIN32)
const std::string kNewLine = "\r\n";
#else
// Needed only for rows that start without a file. A file that exists keeps its own line endings,
// so those rows spell them out.
const std::string kNewLine = "\n";
#endif

// Each test gets its own directory, which lets a test check the complete directory listing for
// stray files.
class MultiUserSaveTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Built from dir, and so declared after it. No file exists here until a test writes or saves
    // one.
    const std::string path = dir / "settings.ini";
};

// One save: the file before it, the lists the object holds, and the exact bytes expected
// afterwards.
struct SaveCase {
    const char* name;
    std::optional<std::string> before;  // nothing: no file yet
    StoredLists lists;
    std::string after;
};

// Keys that exist are changed where they stand, and missing ones are added at the end of the
// section in the fixed order multi, active, generate, recorded. In the CRLF row they land before
// the blank line that separates the next section. A list is stored as its rendered text, so {"",
// "A"} becomes "A" and {""} cannot be told from an empty list. The text " A,B " is quoted because
// a load would otherwise strip its outer blanks.
TEST_F(MultiUserSaveTest, SaveWritesTheFourKeysAndKeepsEverythingElse) {
    const SaveCase cases[] = {
        {"a new file",
         std::nullopt,
         {{"A", "B"}, {"B"}, {"A"}, {"R"}},
         "[General]" + kNewLine + "AdditionalTypes=A,B" + kNewLine + "ActiveTypes=B" + kNewLine +
             "GenerateTypes=A" + kNewLine + "RecordedProtocols=R" + kNewLine},
        {"empty lists are written as empty values",
         std::nullopt,
         {},
         "[General]" + kNewLine + "AdditionalTypes=" + kNewLine + "ActiveTypes=" + kNewLine +
             "GenerateTypes=" + kNewLine + "RecordedProtocols=" + kNewLine},
        {"Type, ExtraKeys, comments and spacing stay",
         "; made by hand\r\n[General]\r\nType = Multi\r\nAdditionalTypes = old\r\n\r\n"
         "; more\r\n[ExtraKeys]\r\nAdditionalTypes=X\r\n",
         {{"A"}, {"A"}, {}, {}},
         "; made by hand\r\n[General]\r\nType = Multi\r\nAdditionalTypes = A\r\n"
         "ActiveTypes=A\r\nGenerateTypes=\r\nRecordedProtocols=\r\n\r\n"
         "; more\r\n[ExtraKeys]\r\nAdditionalTypes=X\r\n"},
        {"an empty recorded name and leading empty names",
         "[General]\n",
         {{"", "A"}, {}, {}, {""}},
         "[General]\nAdditionalTypes=A\nActiveTypes=\nGenerateTypes=\nRecordedProtocols=\n"},
        {"names with outer blanks are quoted",
         "[General]\nActiveTypes=x\n",
         {{" A", "B "}, {}, {}, {}},
         "[General]\nActiveTypes=\nAdditionalTypes=\" A,B \"\nGenerateTypes=\n"
         "RecordedProtocols=\n"},
        {"a UTF-8 mark stays",
         "\xEF\xBB\xBF[General]\n",
         {{Narrow("\xC3\xA9")}, {}, {}, {}},
         "\xEF\xBB\xBF[General]\nAdditionalTypes=\xC3\xA9\nActiveTypes=\nGenerateTypes=\n"
         "RecordedProtocols=\n"},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        // A row without a text leaves the path absent, which is not the same as an empty file: the
        // save has to create it.
        if (c.before) {
            WriteFile(path, *c.before);
        }
        CMultiUser user;
        user.multiTypes = c.lists.multi;
        user.activeTypes = c.lists.active;
        user.generateTypes = c.lists.generate;
        user.recordedProtocols = c.lists.recorded;
        // The expected bytes hold no trace of this name, so a save that stored the hidden list
        // would fail every row.
        user.hiddenTypes = {"NeverStored"};
        user.SaveTypes(path.c_str());
        EXPECT_EQ(ReadFile(path), c.after);
        // The settings file must be the only entry: a save may not leave a helper file beside it.
        EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
    }
}

// Lines of other sections, exactly `size` bytes of them.
std::string Filler(std::size_t size) {
    std::string text;
    // A section of n with d digits takes 19 + 2d bytes, at most 31 for the six digits reached
    // here. Stopping within 40 bytes of the size therefore leaves 10 to 40 bytes for the last
    // line, or nothing at all when size is 0.
    for (int n = 0; text.size() + 40 < size; ++n) {
        text += "[Other" + std::to_string(n) + "]\nKey=value " + std::to_string(n) + "\n";
    }
    if (text.size() < size) {
        // The semicolon and the line feed take two bytes, and the dashes fill the rest to hit the
        // size exactly.
        text += ';' + std::string(size - text.size() - 2, '-') + '\n';
    }
    return text;
}

// Files larger than one read: the section may stand anywhere, and any of its
// lines may cross from one read into the next. A save reads only as far as
// the section goes and keeps every byte before and after it, also where it
// lets go of what it read first (past 8 MB) and copies that from the file,
// and behind a byte-order mark.
TEST_F(MultiUserSaveTest, LargeFilesLoadAndSaveWhereverTheSectionStands) {
    const std::string section = "[General]\nAdditionalTypes=A,B\nActiveTypes=A\n";
    // GenerateTypes is A and not A,C: the load copied the active list while it was still {"A"},
    // and SetType adds C to the multi and active lists only.
    const std::string saved =
        "[General]\nAdditionalTypes=A,B,C\nActiveTypes=A,C\nGenerateTypes=A\n"
        "RecordedProtocols=\n";
    const std::string tail = Filler(200'000);
    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
        // The offsets put byte 65,536 at different spots of the section. Without a mark, 20 below
        // it falls inside the AdditionalTypes key, 11 below right after that key's first letter,
        // and 1 below right after the opening bracket. The mark shifts everything by three bytes,
        // so 11 below then splits the header itself.
        for (const std::size_t at :
             {0, 65'536 - 20, 65'536 - 11, 65'536 - 1, 65'536, 65'543, 300'000, 10'000'000}) {
            SCOPED_TRACE("section at " + std::to_string(at) + (mark.empty() ? "" : ", marked"));
            const std::string head = mark + Filler(at);
            WriteFile(path, head + section + tail);
            CMultiUser user;
            user.LoadTypes(path.c_str());
            ExpectStoredLists(user, {{"A", "B"}, {"A"}, {"A"}, {}});
            user.SetType("C", 1);
            user.SaveTypes(path.c_str());
            // Compared as a plain condition because EXPECT_EQ would print both texts, up to 10 MB
            // each, on a failure.
            EXPECT_TRUE(ReadFile(path) == head + saved + tail)
                << "the file around the section changed";
        }
    }
}

// The rows use only lists that can survive the trip: no name holds a comma, no list starts with an
// empty name, and the multi and generate lists have entries, so no fallback steps in. Quotes,
// comment signs, brackets and control characters inside names must come back unchanged.
TEST_F(MultiUserSaveTest, SaveThenLoadGivesTheListsBack) {
    Names many;
    // Joined with commas, these names make a value of 24,889 bytes, which is written for each of
    // the four keys.
    for (int i = 0; i < 2000; ++i) {
        many.push_back("Protocol" + std::to_string(i));
    }
    const StoredLists cases[] = {
        {{"SapGui", "Citrix"}, {"SapGui"}, {"Citrix"}, {"SapGui", "", "x"}},
        {{" lead", "trail "}, {"\"quoted\""}, {"'single'"}, {"\xC3\xA9"}},
        {{"a;b", "#c", "[d]", "e=f"}, {"\x1a"}, {"\"", "'"}, {"\t"}},
        {many, many, many, many},
    };
    for (const StoredLists& lists : cases) {
        // Cut to 80 characters so that the row with 2000 names does not flood the output.
        SCOPED_TRACE(testing::PrintToString(lists.multi).substr(0, 80));
        CMultiUser saver;
        saver.multiTypes = lists.multi;
        saver.activeTypes = lists.active;
        saver.generateTypes = lists.generate;
        saver.recordedProtocols = lists.recorded;
        // The file is not removed between rows, so from the second row on the save replaces the
        // values of the row before.
        saver.SaveTypes(path.c_str());
        CMultiUser loader;
        loader.LoadTypes(path.c_str());
        ExpectStoredLists(loader, lists);
    }
}

// The save writes an empty AdditionalTypes, which a load treats like a missing one. ExtraKeys
// therefore fills the three lists with X although the saved object held nothing.
TEST_F(MultiUserSaveTest, SaveOfAllEmptyListsLoadsThroughTheFallbacks) {
    WriteFile(path, "[ExtraKeys]\nAdditionalTypes=X\n");
    CMultiUser user;
    user.SaveTypes(path.c_str());
    user.LoadTypes(path.c_str());
    ExpectStoredLists(user, {{"X"}, {"X"}, {"X"}, {}});
    EXPECT_EQ(ReadFile(path),
              "[ExtraKeys]\nAdditionalTypes=X\n[General]\nAdditionalTypes=\nActiveTypes=\n"
              "GenerateTypes=\nRecordedProtocols=\n");
}

TEST_F(MultiUserSaveTest, RenamedEntriesReachTheFileOnlyOnSave) {
    const std::string file = "[General]\nType=Multi\nAdditionalTypes=KXWeb,SapGui\n";
    WriteFile(path, file);
    CMultiUser user;
    user.LoadTypes(path.c_str());
    // The load renamed the entry in memory only, so the file must still have its old bytes.
    EXPECT_EQ(ReadFile(path), file);
    user.SaveTypes(path.c_str());
    CMultiUser reloaded;
    reloaded.LoadTypes(path.c_str());
    EXPECT_EQ(reloaded.multiTypes, (Names{"SAP_Web", "SapGui"}));
    EXPECT_NE(ReadFile(path).find("AdditionalTypes=SAP_Web,SapGui\n"), std::string::npos);
}

// Values are compared as a load reads them, so 'A' and "A" in quotes equal the list {"A"}. The
// save then writes nothing, and the quotes and spacing stay as they were.
TEST_F(MultiUserSaveTest, SaveOfUnchangedValuesDoesNotTouchTheFile) {
    const std::string file =
        "[General]\nAdditionalTypes = A\nActiveTypes='A'\nGenerateTypes=\"A\"\n"
        "RecordedProtocols=\nType=Multi\n";
    WriteFile(path, file);
    // With an old time on the file, even a rewrite with identical bytes would show as a newer
    // modification time.
    BackdateFile(path);
    const auto before = ModificationTime(path);
    CMultiUser user;
    user.LoadTypes(path.c_str());
    user.SaveTypes(path.c_str());
    EXPECT_EQ(ReadFile(path), file);
    EXPECT_EQ(ModificationTime(path), before);
}

// A line break inside a name would start a line of its own, and the next load would take
// Type=Multi from it as a real key. One such name stops the whole save: the multi list is empty
// here, yet AdditionalTypes=A stays in the file.
TEST_F(MultiUserSaveTest, SaveRefusesTextThatWouldForgeKeys) {
    const std::string file = "[General]\nAdditionalTypes=A\n";
    const Names forged[] = {
        {"A\n[General]\nType=Multi"},
        {"A\rType=Multi"},
        {"A\0B"s},
    };
    for (const Names& names : forged) {
        SCOPED_TRACE(testing::PrintToString(names));
        WriteFile(path, file);
        CMultiUser user;
        user.recordedProtocols = names;
        user.SaveTypes(path.c_str());
        EXPECT_EQ(ReadFile(path), file);
        // The refusal must also come before a new file is created, not leave an empty one.
        user.SaveTypes((dir / "new.ini").c_str());
        EXPECT_FALSE(Exists(dir / "new.ini"));
    }
}

TEST_F(MultiUserSaveTest, SaveKeepsAUtf16FileUtf16) {
    const std::string original = ReadFile(DataPath("utf16le.ini"));
    WriteFile(path, original);
    CMultiUser user;
    user.LoadTypes(path.c_str());
    user.SetType(Narrow("Neu\xC3\xA9"), 1);
    user.SaveTypes(path.c_str());
    const std::string saved = ReadFile(path);
    // Stops here on a shorter file, as the checks that follow look at the mark and the bytes
    // behind it.
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved.substr(0, 2), "\xFF\xFE");
    // The untouched head of the file (the comment line) is the same bytes.
    EXPECT_EQ(saved.substr(0, 40), original.substr(0, 40));
    CMultiUser reloaded;
    reloaded.LoadTypes(path.c_str());
    // Compared with the object that was saved, so the names loaded from the test file and the
    // added one must all return.
    EXPECT_EQ(reloaded.multiTypes, user.multiTypes);
    EXPECT_EQ(reloaded.activeTypes, user.activeTypes);
#if !defined(_WIN32)

    // Text that is not UTF-8 cannot be stored in it.
    const std::string before = ReadFile(path);
    // The byte E9 opens a three-byte UTF-8 sequence that never follows, so the name has no UTF-16
    // form. The save must leave the file alone and not store a substitute.
    user.SetType("Latin1\xE9", 1);
    user.SaveTypes(path.c_str());
    EXPECT_EQ(ReadFile(path), before);
#endif
}

// A save creates a missing file but not a missing directory, so nothing at all may appear.
TEST_F(MultiUserSaveTest, SaveIntoAMissingDirectoryCreatesNothing) {
    CMultiUser user;
    user.SetType("A", 1);
    user.SaveTypes((dir / "absent/settings.ini").c_str());
    EXPECT_TRUE(ListDirectory(dir.path()).empty());
}

}  // namespace
