// LoadTypes and SaveTypes: the four stored lists in the settings file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/NarrowText.h"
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
using protoreg::testing::StoredLists;
using namespace std::string_literals;

// UTF-8 text as the registry holds it: unchanged on POSIX systems, in the
// ANSI code page on Windows.
std::string Narrow(const std::string& utf8) {
    // Names with characters outside ASCII pass through here before they are put in an object or
    // compared with one. Expected file contents do not, as the file itself stays UTF-8.
    return protoreg::platform::Utf8ToNarrow(utf8);
}

// The line ending of a file the library creates.
#if defined(_WIN32)
const std::string kNewLine = "\r\n";
#else
// Applies to files that a save creates from nothing. When a file exists, its own endings are used
// for added lines, as the CRLF row of the save cases shows.
const std::string kNewLine = "\n";
#endif

// An object whose five lists all hold something, so that a load must empty
// the four stored ones and keep the hidden one.
void FillAll(CMultiUser& user) {
    // The names differ from list to list, so an entry that survives a load or lands in the wrong
    // list can be traced.
    user.multiTypes = {"stale-multi"};
    user.activeTypes = {"stale-active"};
    user.generateTypes = {"stale-generate"};
    user.recordedProtocols = {"stale-recorded"};
    user.hiddenTypes = {"Hidden"};
}

// Load and save tests share this fixture. A new object is built for every test, so each one starts
// in a fresh directory without a settings file.
class MultiUserSettingsTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Depends on dir being built first, which the order of the two declarations ensures.
    const std::string path = dir / "settings.ini";
};

// A file text with the four lists it must load as. Lists left out of want are expected to be
// empty.
struct LoadCase {
    const char* name;
    std::string file;
    StoredLists want;
};

// A load works in steps, and the rows pin their order. An empty multi list is filled from
// ExtraKeys, which also replaces an active list already read: ActiveTypes=A with X,Y in ExtraKeys
// gives X,Y in both. An empty generate list then copies the active one. The value "," counts as
// two empty names, so it blocks the first fallback. Outer blanks of a value are dropped but those
// around inner commas stay, so " a , B " gives "a " and " B".
TEST_F(MultiUserSettingsTest, LoadAppliesTheFallbacksAndTheRenameRule) {
    // Makes the name alone longer than 511 bytes, so the row fails if a value is cut at that
    // length.
    const std::string longName(600, 'n');
    const LoadCase cases[] = {
        {"all four keys",
         "[General]\nAdditionalTypes=A,B\nActiveTypes=B\nGenerateTypes=A\nRecordedProtocols=R\n",
         {{"A", "B"}, {"B"}, {"A"}, {"R"}}},
        {"an empty file", "", {}},
        {"ExtraKeys alone fills multi, active and, through them, generate",
         "[ExtraKeys]\nAdditionalTypes=A,B\n",
         {{"A", "B"}, {"A", "B"}, {"A", "B"}, {}}},
        {"ExtraKeys replaces an active list read before",
         "[General]\nActiveTypes=A\n[ExtraKeys]\nAdditionalTypes=X,Y\n",
         {{"X", "Y"}, {"X", "Y"}, {"X", "Y"}, {}}},
        {"ExtraKeys is not read when the multi list has entries",
         "[General]\nAdditionalTypes=A\n[ExtraKeys]\nAdditionalTypes=B\n",
         {{"A"}, {}, {}, {}}},
        {"an empty AdditionalTypes lets ExtraKeys in",
         "[General]\nAdditionalTypes=\n[ExtraKeys]\nAdditionalTypes=B\n",
         {{"B"}, {"B"}, {"B"}, {}}},
        {"commas alone are entries: no fallback",
         "[General]\nAdditionalTypes=,\n[ExtraKeys]\nAdditionalTypes=B\n",
         {{"", ""}, {}, {}, {}}},
        {"missing GenerateTypes copies the active list",
         "[General]\nAdditionalTypes=A,B\nActiveTypes=B,A\n",
         {{"A", "B"}, {"B", "A"}, {"B", "A"}, {}}},
        {"empty GenerateTypes copies the active list",
         "[General]\nActiveTypes=B\nGenerateTypes=\n",
         {{}, {"B"}, {"B"}, {}}},
        {"an empty RecordedProtocols leaves the list empty", "[General]\nRecordedProtocols=\n", {}},
        {"blanks and case in names are kept",
         "[General]\nAdditionalTypes= a , B \n",
         {{"a ", " B"}, {}, {}, {}}},
        {"section and key names ignore case",
         "[GENERAL]\nadditionaltypes=A\nACTIVETYPES=A\n",
         {{"A"}, {"A"}, {"A"}, {}}},
        {"a value longer than 511 bytes is read whole",
         "[General]\nAdditionalTypes=" + longName + ",last\n",
         {{longName, "last"}, {}, {}, {}}},
        // The rename rule
        {"Type multi renames the last KXWeb and the first active one",
         "[General]\nType=multi\nAdditionalTypes=KXWEB,SAPGUI\nActiveTypes=Other,kxWeb\n",
         {{"SAP_Web", "SAPGUI"}, {"Other", "SAP_Web"}, {"Other", "SAP_Web"}, {}}},
        {"a quoted Type counts",
         "[General]\nType=\"Multi\"\nAdditionalTypes=KXWeb,SapGui\n",
         {{"SAP_Web", "SapGui"}, {}, {}, {}}},
        {"only the last KXWeb of the multi list, the first of the others",
         "[General]\nType=Multi\nAdditionalTypes=KXWeb,SapGui,KXWeb\n"
         "ActiveTypes=KXWeb,KXWeb\nGenerateTypes=x,kxweb,KXWEB\nRecordedProtocols=KXWeb\n",
         {{"KXWeb", "SapGui", "SAP_Web"},
          {"SAP_Web", "KXWeb"},
          {"x", "SAP_Web", "KXWEB"},
          {"KXWeb"}}},
        {"no KXWeb in the active and generate lists",
         "[General]\nType=Multi\nAdditionalTypes=SapGui,KXWeb\nActiveTypes=SapGui\n",
         {{"SapGui", "SAP_Web"}, {"SapGui"}, {"SapGui"}, {}}},
        {"Type missing",
         "[General]\nAdditionalTypes=KXWeb,SapGui\nActiveTypes=KXWeb\n",
         {{"KXWeb", "SapGui"}, {"KXWeb"}, {"KXWeb"}, {}}},
        {"Type empty",
         "[General]\nType=\nAdditionalTypes=KXWeb,SapGui\n",
         {{"KXWeb", "SapGui"}, {}, {}, {}}},
        {"Type other",
         "[General]\nType=Multiple\nAdditionalTypes=KXWeb,SapGui\n",
         {{"KXWeb", "SapGui"}, {}, {}, {}}},
        {"Type in ExtraKeys does not count",
         "[General]\nAdditionalTypes=KXWeb,SapGui\n[ExtraKeys]\nType=Multi\n",
         {{"KXWeb", "SapGui"}, {}, {}, {}}},
        {"only KXWeb known",
         "[General]\nType=Multi\nAdditionalTypes=KXWeb\nActiveTypes=KXWeb\n",
         {{"KXWeb"}, {"KXWeb"}, {"KXWeb"}, {}}},
        {"only SapGui known",
         "[General]\nType=Multi\nAdditionalTypes=SapGui\n",
         {{"SapGui"}, {}, {}, {}}},
        {"the rename applies to names from ExtraKeys",
         "[General]\nType=Multi\n[ExtraKeys]\nAdditionalTypes=KXWeb,SapGui\n",
         {{"SAP_Web", "SapGui"}, {"SAP_Web", "SapGui"}, {"SAP_Web", "SapGui"}, {}}},
        {"a blank inside a name stops the match",
         "[General]\nType=Multi\nAdditionalTypes=KXWeb, SapGui\n",
         {{"KXWeb", " SapGui"}, {}, {}, {}}},
    };
    // For the rename rows, Type must be Multi in General and the multi list must hold both KXWeb
    // and SapGui. KXWeb,SapGui,KXWeb becomes KXWeb,SapGui,SAP_Web because the last match changes
    // there, while x,kxweb,KXWEB in the generate list becomes x,SAP_Web,KXWEB because the first
    // one does. Recorded names are never renamed.
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows use one path, so the text has to be written before each load.
        WriteFile(path, c.file);
        CMultiUser user;
        // Gives the load something to clear: rows that expect empty lists would otherwise pass
        // without any work being done.
        FillAll(user);
        user.LoadTypes(path.c_str());
        ExpectStoredLists(user, c.want);
        // Checked in every row, since no key in the file, nor a fallback, may reach the hidden
        // list.
        EXPECT_EQ(user.hiddenTypes, Names{"Hidden"});
        // The same file loads the same way whatever the object held.
        CMultiUser again;
        again.LoadTypes(path.c_str());
        // Loading over its own result must change nothing. If old entries counted, a multi list
        // filled from ExtraKeys would look occupied the second time and the fallback would be
        // skipped.
        again.LoadTypes(path.c_str());
        ExpectStoredLists(again, c.want);
    }
}

// Names a file in the test data directory, with the lists expected from it.
struct FixtureCase {
    const char* fixture;
    StoredLists want;
};

// Encodings, marks and line endings must not leak into names: no expected name carries a carriage
// return or a byte-order mark. The UTF-8 and UTF-16 rows expect the accented name in the same
// narrow form, and the UTF-16 rows also cover a character that needs a surrogate pair. In
// duplicate-sections.ini only the name First may appear.
TEST(MultiUserSettingsFixtures, LoadFilesOfEveryShape) {
    const FixtureCase cases[] = {
        {"crlf.ini",
         {{"SapGui", "SAP_Web", "Citrix"},
          {"SapGui", "SAP_Web"},
          {"SapGui", "SAP_Web"},
          {"SapGui"}}},
        {"bom-utf8.ini",
         {{Narrow("Caf\xC3\xA9"), "SapGui"}, {Narrow("Caf\xC3\xA9")}, {Narrow("Caf\xC3\xA9")}, {}}},
        {"bom-bare-cr.ini", {{"A"}, {"A"}, {"A"}, {}}},
        {"utf16le.ini",
         {{Narrow("Caf\xC3\xA9"), "SapGui", Narrow("\xF0\x9F\x98\x80")},
          {"SapGui"},
          {"SapGui"},
          {}}},
        {"utf16be.ini",
         {{Narrow("Caf\xC3\xA9"), "SapGui", Narrow("\xF0\x9F\x98\x80")},
          {"SapGui"},
          {"SapGui"},
          {}}},
        {"duplicate-sections.ini", {{"First"}, {}, {}, {}}},
        {"extra-keys-only.ini", {{"A", "B"}, {"A", "B"}, {"A", "B"}, {}}},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        CMultiUser user;
        user.LoadTypes(DataPath(c.fixture).c_str());
        ExpectStoredLists(user, c.want);
    }
}

// Failing to read is not reported to the caller. It shows only as four empty lists, with the
// hidden list kept and no file created at the path.
TEST_F(MultiUserSettingsTest, LoadOfAMissingOrUnreadableFileEmptiesTheStoredLists) {
    CMultiUser user;
    FillAll(user);
    user.LoadTypes((dir / "absent.ini").c_str());
    ExpectStoredLists(user, {});
    EXPECT_EQ(user.hiddenTypes, Names{"Hidden"});
    EXPECT_FALSE(Exists(dir / "absent.ini"));

    // Filled again because the load above left the stored lists empty, which would hide a load
    // that does nothing.
    FillAll(user);
    user.LoadTypes(dir.path().c_str());  // a directory
    ExpectStoredLists(user, {});
}

// A null or empty path makes both calls do nothing, so the stale entries stay. This is unlike a
// path to an absent file, which empties the lists.
TEST_F(MultiUserSettingsTest, NullAndEmptyPathsChangeNothing) {
    // Null and "" have different types, so the cast is needed for the loop to deduce a list of
    // const char*.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        CMultiUser user;
        FillAll(user);
        user.LoadTypes(empty);
        user.SaveTypes(empty);
        // One comparison covers both calls above, as either could have disturbed the lists.
        ExpectStoredLists(
            user, {{"stale-multi"}, {"stale-active"}, {"stale-generate"}, {"stale-recorded"}});
    }
}

// Holds the starting file, the lists to save and the full expected text, so a change to any other
// byte of the file fails the row.
struct SaveCase {
    const char* name;
    std::optional<std::string> before;  // nothing: no file yet
    StoredLists lists;
    std::string after;
};

// A save edits the text in place and does not rebuild it. "AdditionalTypes = old" keeps the blanks
// around its equals sign and only the value changes. Where ActiveTypes already stands first it
// stays first, and the three missing keys follow it. ExtraKeys has a key of the same name, which
// must not be touched. Added lines take the file's own line ending.
TEST_F(MultiUserSettingsTest, SaveWritesTheFourKeysAndKeepsEverythingElse) {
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
        // Without a starting text the path stays absent, and the save must create both the file
        // and the General section.
        if (c.before) {
            WriteFile(path, *c.before);
        }
        CMultiUser user;
        user.multiTypes = c.lists.multi;
        user.activeTypes = c.lists.active;
        user.generateTypes = c.lists.generate;
        user.recordedProtocols = c.lists.recorded;
        // Set only to prove that it is left out: no expected text contains it.
        user.hiddenTypes = {"NeverStored"};
        user.SaveTypes(path.c_str());
        EXPECT_EQ(ReadFile(path), c.after);
        // Any second name in the directory would be something the save forgot to remove.
        EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
    }
}

// Lines of other sections, exactly `size` bytes of them.
std::string Filler(std::size_t size) {
    std::string text;
    // Each round adds 19 bytes plus twice the digits of n, no more than 31 for the sizes used
    // here. The loop ends with 10 to 40 bytes to go, which is always room for the closing comment
    // line. Size 0 skips both steps and gives an empty text.
    for (int n = 0; text.size() + 40 < size; ++n) {
        text += "[Other" + std::to_string(n) + "]\nKey=value " + std::to_string(n) + "\n";
    }
    if (text.size() < size) {
        // Two of the missing bytes are the semicolon and the line feed, and the dashes supply the
        // others.
        text += ';' + std::string(size - text.size() - 2, '-') + '\n';
    }
    return text;
}

// Files larger than one read: the section may stand anywhere, and any of its
// lines may cross from one read into the next. A save reads only as far as
// the section goes and keeps every byte before and after it, also where it
// lets go of what it read first (past 8 MB) and copies that from the file,
// and behind a byte-order mark.
TEST_F(MultiUserSettingsTest, LargeFilesLoadAndSaveWhereverTheSectionStands) {
    const std::string section = "[General]\nAdditionalTypes=A,B\nActiveTypes=A\n";
    // C joins the multi and active lists through SetType. The generate list was copied from the
    // active one during the load, before C was added, so it is written as A.
    const std::string saved =
        "[General]\nAdditionalTypes=A,B,C\nActiveTypes=A,C\nGenerateTypes=A\n"
        "RecordedProtocols=\n";
    const std::string tail = Filler(200'000);
    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
        // The header line takes 10 bytes. An unmarked section 20 bytes below 65,536 thus has that
        // boundary 10 bytes into its first key, after "Additional", and one that starts 1 byte
        // below has only its bracket in front of it. The last offset lies past the 8 MB named
        // above.
        for (const std::size_t at :
             {0, 65'536 - 20, 65'536 - 11, 65'536 - 1, 65'536, 65'543, 300'000, 10'000'000}) {
            SCOPED_TRACE("section at " + std::to_string(at) + (mark.empty() ? "" : ", marked"));
            // The mark comes on top of the filler, so in marked files the section starts three
            // bytes later than the offset says.
            const std::string head = mark + Filler(at);
            WriteFile(path, head + section + tail);
            CMultiUser user;
            user.LoadTypes(path.c_str());
            ExpectStoredLists(user, {{"A", "B"}, {"A"}, {"A"}, {}});
            user.SetType("C", 1);
            user.SaveTypes(path.c_str());
            // A plain condition keeps a failure readable, as EXPECT_EQ would print both files in
            // full.
            EXPECT_TRUE(ReadFile(path) == head + saved + tail)
                << "the file around the section changed";
        }
    }
}

// Some lists cannot make this trip, and the rows avoid them: a leading empty name is lost in
// rendering, a comma splits a name, and an empty generate list would come back as a copy of the
// active one. An empty name in the middle, as in {"SapGui", "", "x"}, does survive.
TEST_F(MultiUserSettingsTest, SaveThenLoadGivesTheListsBack) {
    Names many;
    // The 2000 names join to a value of 24,889 bytes, far more than the other rows store.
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
        // Only the first 80 characters label the row, which keeps the long one readable.
        SCOPED_TRACE(testing::PrintToString(lists.multi).substr(0, 80));
        CMultiUser saver;
        saver.multiTypes = lists.multi;
        saver.activeTypes = lists.active;
        saver.generateTypes = lists.generate;
        saver.recordedProtocols = lists.recorded;
        // Each row saves over the file of the row before, so old values of any length have to be
        // replaced completely.
        saver.SaveTypes(path.c_str());
        // A separate object, so the lists can only have come from the file.
        CMultiUser loader;
        loader.LoadTypes(path.c_str());
        ExpectStoredLists(loader, lists);
    }
}

// Saving nothing does not mean loading nothing: the empty AdditionalTypes value lets ExtraKeys
// supply X again, first to the multi and active lists and from there to generate. The file also
// shows that a missing General section is added at the end.
TEST_F(MultiUserSettingsTest, SaveOfAllEmptyListsLoadsThroughTheFallbacks) {
    WriteFile(path, "[ExtraKeys]\nAdditionalTypes=X\n");
    CMultiUser user;
    user.SaveTypes(path.c_str());
    user.LoadTypes(path.c_str());
    ExpectStoredLists(user, {{"X"}, {"X"}, {"X"}, {}});
    EXPECT_EQ(ReadFile(path),
              "[ExtraKeys]\nAdditionalTypes=X\n[General]\nAdditionalTypes=\nActiveTypes=\n"
              "GenerateTypes=\nRecordedProtocols=\n");
}

TEST_F(MultiUserSettingsTest, RenamedEntriesReachTheFileOnlyOnSave) {
    const std::string file = "[General]\nType=Multi\nAdditionalTypes=KXWeb,SapGui\n";
    WriteFile(path, file);
    CMultiUser user;
    user.LoadTypes(path.c_str());
    // Checked before the save, because a load may rename entries in the object but must not write
    // to the file.
    EXPECT_EQ(ReadFile(path), file);
    user.SaveTypes(path.c_str());
    CMultiUser reloaded;
    reloaded.LoadTypes(path.c_str());
    // The file still says Type=Multi, but no KXWeb is left in it, so a second load finds nothing
    // to rename.
    EXPECT_EQ(reloaded.multiTypes, (Names{"SAP_Web", "SapGui"}));
    EXPECT_NE(ReadFile(path).find("AdditionalTypes=SAP_Web,SapGui\n"), std::string::npos);
}

// The four values read the same as the lists, whatever quotes or blanks surround them, so there is
// nothing to write. A save that normalised the spelling would change the bytes here.
TEST_F(MultiUserSettingsTest, SaveOfUnchangedValuesDoesNotTouchTheFile) {
    const std::string file =
        "[General]\nAdditionalTypes = A\nActiveTypes='A'\nGenerateTypes=\"A\"\n"
        "RecordedProtocols=\nType=Multi\n";
    WriteFile(path, file);
    // Moves the file's time into the past. Otherwise a rewrite soon after the first write could
    // carry the same time and go unnoticed.
    BackdateFile(path);
    const auto before = ModificationTime(path);
    CMultiUser user;
    user.LoadTypes(path.c_str());
    user.SaveTypes(path.c_str());
    EXPECT_EQ(ReadFile(path), file);
    EXPECT_EQ(ModificationTime(path), before);
}

// The names contain a line feed, a carriage return and a zero byte. Written as they are, the first
// two would break the value into several lines and plant a Type key that switches the rename rule
// on. The save is all or nothing: the bad name is in the recorded list only, yet the empty multi
// list does not replace A either.
TEST_F(MultiUserSettingsTest, SaveRefusesTextThatWouldForgeKeys) {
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
        // The same object is saved to a path without a file, where a refused save must not create
        // one.
        user.SaveTypes((dir / "new.ini").c_str());
        EXPECT_FALSE(Exists(dir / "new.ini"));
    }
}

TEST_F(MultiUserSettingsTest, SaveKeepsAUtf16FileUtf16) {
    const std::string original = ReadFile(DataPath("utf16le.ini"));
    WriteFile(path, original);
    CMultiUser user;
    user.LoadTypes(path.c_str());
    // Adds an accented name, so the save has to convert new text to UTF-16 and not just copy old
    // bytes.
    user.SetType(Narrow("Neu\xC3\xA9"), 1);
    user.SaveTypes(path.c_str());
    const std::string saved = ReadFile(path);
    // Ends the test if the file is too short to hold even the two-byte mark checked next.
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved.substr(0, 2), "\xFF\xFE");
    // The untouched head of the file (the comment line) is the same bytes.
    EXPECT_EQ(saved.substr(0, 40), original.substr(0, 40));
    CMultiUser reloaded;
    reloaded.LoadTypes(path.c_str());
    // The saved object serves as the expectation, which covers the names from the test file as
    // well as the new one.
    EXPECT_EQ(reloaded.multiTypes, user.multiTypes);
    EXPECT_EQ(reloaded.activeTypes, user.activeTypes);
#if !defined(_WIN32)

    // Text that is not UTF-8 cannot be stored in it.
    const std::string before = ReadFile(path);
    // E9 at the end of the name is the start of an unfinished UTF-8 sequence and cannot be
    // converted. The save gives up and the file keeps its bytes, with no replacement character
    // written.
    user.SetType("Latin1\xE9", 1);
    user.SaveTypes(path.c_str());
    EXPECT_EQ(ReadFile(path), before);
#endif
}

// The parent directory is not created on the way, and nothing is left in the directory above it.
TEST_F(MultiUserSettingsTest, SaveIntoAMissingDirectoryCreatesNothing) {
    CMultiUser user;
    user.SetType("A", 1);
    user.SaveTypes((dir / "absent/settings.ini").c_str());
    EXPECT_TRUE(ListDirectory(dir.path()).empty());
}

}  // namespace
