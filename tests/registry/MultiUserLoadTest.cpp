// LoadTypes: the four stored lists read from the settings file.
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

// An object whose five lists all hold something, so that a load must empty
// the four stored ones and keep the hidden one.
void FillAll(CMultiUser& user) {
    // Every list gets a name of its own, so a leftover in a failed comparison tells which list it
    // came from.
    user.multiTypes = {"stale-multi"};
    user.activeTypes = {"stale-active"};
    user.generateTypes = {"stale-generate"};
    user.recordedProtocols = {"stale-recorded"};
    user.hiddenTypes = {"Hidden"};
}

// GoogleTest builds a new fixture object for each test, so tests do not see each other's settings
// file. The rows inside one test do share it.
class MultiUserLoadTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Initialised from dir, so it must stay declared after it: members are built in declaration
    // order.
    const std::string path = dir / "settings.ini";
};

// One settings file and the lists a load must give. The name only labels failures, and a want of
// {} stands for four empty lists.
struct LoadCase {
    const char* name;
    std::string file;
    StoredLists want;
};

// The rows fix the order of the rules. ExtraKeys is consulted only when the multi list came out
// empty, and then it overwrites the active list too. An empty generate list next takes the active
// one, so ExtraKeys "A,B" ends up in all three. The rename needs Type=Multi in General and both
// KXWeb and SapGui in the multi list, all compared without case. It changes the last KXWeb of the
// multi list but the first of the active and generate lists, and leaves the recorded list alone.
TEST_F(MultiUserLoadTest, LoadAppliesTheFallbacksAndTheRenameRule) {
    // With ",last" behind it the value is 605 bytes long, so a reader limited to 511 bytes would
    // lose the second name and part of the first.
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
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.file);
        CMultiUser user;
        // Without stale entries a load that appended, or that skipped a missing key, would still
        // pass.
        FillAll(user);
        user.LoadTypes(path.c_str());
        ExpectStoredLists(user, c.want);
        // The hidden list is not stored in the file, so a load has to leave it as the host set it.
        EXPECT_EQ(user.hiddenTypes, Names{"Hidden"});
        // The same file loads the same way whatever the object held.
        CMultiUser again;
        again.LoadTypes(path.c_str());
        // The second load starts from lists the first one filled and perhaps renamed. It must give
        // the same result, neither doubling entries nor letting the earlier lists hold back a
        // fallback.
        again.LoadTypes(path.c_str());
        ExpectStoredLists(again, c.want);
    }
}

// A file from the test data directory and the lists it must load as.
struct FixtureCase {
    const char* fixture;
    StoredLists want;
};

// The files are only read, where they lie, so no temporary directory is needed. The two UTF-16
// rows expect identical lists, since byte order must not show in the result. Expected names
// outside ASCII go through Narrow because the object holds its names in the narrow encoding.
TEST(MultiUserLoadFixtures, LoadFilesOfEveryShape) {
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

// A path that cannot be read counts as a file without keys: the stored lists become empty and do
// not keep their old content. The load must not create the file either.
TEST_F(MultiUserLoadTest, LoadOfAMissingOrUnreadableFileEmptiesTheStoredLists) {
    CMultiUser user;
    FillAll(user);
    user.LoadTypes((dir / "absent.ini").c_str());
    ExpectStoredLists(user, {});
    EXPECT_EQ(user.hiddenTypes, Names{"Hidden"});
    EXPECT_FALSE(Exists(dir / "absent.ini"));

    // The first load emptied the lists, so they need filling again for the second check to mean
    // anything.
    FillAll(user);
    user.LoadTypes(dir.path().c_str());  // a directory
    ExpectStoredLists(user, {});
}

// No path at all differs from a path to a missing file: here the lists keep their entries, where a
// missing file would empty them.
TEST_F(MultiUserLoadTest, NullAndEmptyPathsChangeNothing) {
    // The cast gives both elements the type const char*. With a bare nullptr the braced list would
    // have no common type to deduce.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        CMultiUser user;
        FillAll(user);
        user.LoadTypes(empty);
        // The lists are compared once after both calls, so neither the load nor the save may alter
        // them.
        user.SaveTypes(empty);
        ExpectStoredLists(
            user, {{"stale-multi"}, {"stale-active"}, {"stale-generate"}, {"stale-recorded"}});
    }
}

}  // namespace
