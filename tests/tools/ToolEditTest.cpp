// The editing commands of the protoreg tool, run as its own program on
// temporary files.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::Contains;
using protoreg::testing::Exists;
using protoreg::testing::ListDirectory;
using protoreg::testing::NativeLines;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::TempDir;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

// Runs the protoreg program on one settings file after another and checks its exit status, its
// messages and the whole text left on disk. Most tests are tables: a loop writes the starting text
// to `file`, puts that path behind the command word, runs the tool and compares. `With` builds
// expected files and `Placed` expected messages, so a table row holds only what differs. `file`
// and `dir` come from the base class and are shared by the rows of a test, so each row has to set
// the file up again before its run. Status 2 stands for a refused request, 3 for a file that
// cannot be used.
class ToolEditTest : public protoreg::testing::ToolTestBase {};

// The expected texts below rest on its lists: multi A,B, active A, generate B,A and recorded R.
// Generate is in another order than multi, so an edit that sorted or rebuilt that list would show.
const std::string& kBase = protoreg::testing::kBaseSettings;

// `before` and `after` are whole file texts, so a row also fails when an edit disturbs a line it
// had no business with.
struct EditCase {
    const char* name;
    std::string before;
    std::vector<std::string> args;  // FILE is inserted after the command
    std::string after;
    std::string err;  // what the edit says on stderr, "@" standing for FILE
};

// Gives the base file with other lists, in the order multi, active, generate, recorded. The
// comment line, `Type` and the section `Other` are fixed here: comparing with this text proves
// that an edit kept them.
std::string With(const char* multi, const char* active, const char* generate,
                 const char* recorded) {
    // The first literal has to become a std::string, since two C strings cannot be joined with +.
    return std::string("; kept\n[General]\nType=Single\nAdditionalTypes=") + multi +
           "\nActiveTypes=" + active + "\nGenerateTypes=" + generate +
           "\nRecordedProtocols=" + recorded + "\n[Other]\nKey=kept\n";
}

// `text` with each "@" replaced by `file`.
std::string Placed(const std::string& text, const std::string& file) {
    // Only `text` is scanned, never the inserted path, so a path that holds "@" itself does no
    // harm. A message with a literal "@" cannot be expected this way.
    std::string placed;
    for (const char c : text) {
        // Both arms must be strings for the conditional to have one type, hence the string of a
        // single character.
        placed += c == '@' ? file : std::string(1, c);
    }
    return placed;
}

// Starts with the quote that closes the name, so a row writes "protoreg: @: 'C" + kNew.
const std::string kNew = "' is a new type: added to the multi list\n";
// Marking for generation leaves the multi list alone, unlike enabling: `generate C` on the base
// file gives generate B,A,C while multi stays A,B.
const std::string kMarkedUnknown =
    "' is not a known type: marked for generation, not added to the multi list\n";

// Each row must end with status 0, the exact messages, and a file equal to `after` to the last
// byte.
TEST_F(ToolEditTest, EditingCommandsSaveTheirChange) {
    // In the first row B is already in multi, so it only joins active (A becomes A,B). "C D" is in
    // neither list, so it is appended to both, and it alone gets a notice. Rows that start without
    // a `RecordedProtocols` line expect an empty one, because saving writes all four lists. In the
    // last row the load takes X from `ExtraKeys` into multi, active and generate; enabling Y then
    // writes X,Y, X,Y and X under a new `General`, and leaves `ExtraKeys` in place.
    const EditCase cases[] = {
        {"enable known and new types",
         kBase,
         {"enable", "B", "C D"},
         With("A,B,C D", "A,B,C D", "B,A", "R"),
         "protoreg: @: 'C D" + kNew},
        {"disable a known and an unknown type: the unknown one changes nothing",
         kBase,
         {"disable", "A", "E"},
         With("A,B", "", "B,A", "R"),
         "protoreg: @: 'E' is not a known type: nothing to switch off\n"},
        {"generate",
         kBase,
         {"generate", "C"},
         With("A,B", "A", "B,A,C", "R"),
         "protoreg: @: 'C" + kMarkedUnknown},
        {"no-generate", kBase, {"no-generate", "B"}, With("A,B", "A", "A", "R"), ""},
        {"set multi, leaving active and generate names unknown",
         kBase,
         {"set", "multi", "X,Y"},
         With("X,Y", "A", "B,A", "R"),
         "protoreg: warning: @: 'A' is in the active list but not in the multi list (see "
         "'protoreg lint')\nprotoreg: warning: @: 'B' is in the generate list but not in the "
         "multi list (see 'protoreg lint')\n"},
        {"set active to an unknown name",
         kBase,
         {"set", "active", "B,Delta"},
         With("A,B", "B,Delta", "B,A", "R"),
         "protoreg: warning: @: 'Delta' is in the active list but not in the multi list (see "
         "'protoreg lint')\n"},
        {"set recorded", kBase, {"set", "recorded", "P,Q"}, With("A,B", "A", "B,A", "P,Q"), ""},
        {"set recorded to nothing",
         kBase,
         {"set", "recorded", ""},
         With("A,B", "A", "B,A", ""),
         ""},
        {"add multi appends a new name only",
         kBase,
         {"add", "multi", "B", "C"},
         With("A,B,C", "A", "B,A", "R"),
         ""},
        {"add active is enable",
         kBase,
         {"add", "active", "C"},
         With("A,B,C", "A,C", "B,A", "R"),
         "protoreg: @: 'C" + kNew},
        {"add generate is generate",
         kBase,
         {"add", "generate", "C"},
         With("A,B", "A", "B,A,C", "R"),
         "protoreg: @: 'C" + kMarkedUnknown},
        {"add recorded", kBase, {"add", "recorded", "R", "S"}, With("A,B", "A", "B,A", "R,S"), ""},
        {"remove multi also leaves active and generate",
         kBase,
         {"remove", "multi", "A"},
         With("B", "", "B", "R"),
         ""},
        {"remove active is disable",
         kBase,
         {"remove", "active", "A"},
         With("A,B", "", "B,A", "R"),
         ""},
        {"remove generate is no-generate",
         kBase,
         {"remove", "generate", "A"},
         With("A,B", "A", "B", "R"),
         ""},
        {"remove recorded, with a name it lacks",
         kBase,
         {"remove", "recorded", "R", "Q"},
         With("A,B", "A", "B,A", ""),
         "protoreg: @: 'Q' is not in the recorded list: nothing to remove\n"},
        {"a type starting with dashes after --",
         kBase,
         {"enable", "--", "--odd", "-h"},
         With("A,B,--odd,-h", "A,--odd,-h", "B,A", "R"),
         "protoreg: @: '--odd" + kNew + "protoreg: @: '-h" + kNew},
        {"options after the operands",
         kBase,
         {"enable", "C", "--create"},
         With("A,B,C", "A,C", "B,A", "R"),
         "protoreg: @: 'C" + kNew},
        {"disable takes out every copy",
         "[General]\nAdditionalTypes=S,H\nActiveTypes=S,H,S\nGenerateTypes=H\n",
         {"disable", "S"},
         "[General]\nAdditionalTypes=S,H\nActiveTypes=H\nGenerateTypes=H\nRecordedProtocols=\n",
         ""},
        {"disable of a name active but not known switches it off, and keeps it unknown",
         "[General]\nAdditionalTypes=S\nActiveTypes=S,Odd\nGenerateTypes=S\n",
         {"disable", "Odd"},
         "[General]\nAdditionalTypes=S\nActiveTypes=S\nGenerateTypes=S\nRecordedProtocols=\n",
         ""},
        {"what a load gave is written back",
         "[ExtraKeys]\nAdditionalTypes=X\n",
         {"enable", "Y"},
         "[ExtraKeys]\nAdditionalTypes=X\n[General]\nAdditionalTypes=X,Y\nActiveTypes=X,Y\n"
         "GenerateTypes=X\nRecordedProtocols=\n",
         "protoreg: @: 'Y" + kNew},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.before);
        std::vector<std::string> args = c.args;
        // {"enable", "B"} becomes {"enable", file, "B"}. A row needs at least the command word,
        // since begin() + 1 of an empty vector is out of range.
        args.insert(args.begin() + 1, file);
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Compared in full, so a row with an empty `err` demands silence.
        EXPECT_EQ(r.err, Placed(c.err, file));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(file), c.after);
        // The settings file must be the only entry: an edit may leave no temporary or backup file
        // beside it.
        EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"settings.ini"});
    }
}

// `message` is only a part of what is expected on stderr, and `before` serves twice, as the
// starting text and as the text that must remain.
struct RefusalCase {
    const char* name;
    std::string before;
    std::vector<std::string> args;  // FILE is inserted after the command
    const char* message;
};

// Edits whose result the file cannot hold, or names the list text cannot
// hold, are usage errors that write nothing.
TEST_F(ToolEditTest, RefusesEditsTheFileCannotHold) {
    // Taking M out would leave `General` without a multi name, and the next load would fill the
    // list with X from `ExtraKeys`. The empty list cannot be stored, so the edit is refused.
    const std::string extra = "[General]\nAdditionalTypes=M\n[ExtraKeys]\nAdditionalTypes=X\n";
    // The second row has no `GenerateTypes` line, yet its edit counts as emptying that list: the
    // load has already marked the active type A. Setting active to nothing is refused here, while
    // `disable A` in the test above may leave active empty. The recorded list is the one that
    // `set` may empty.
    const RefusalCase cases[] = {
        {"no-generate of the last generate name",
         "[General]\nAdditionalTypes=A,B,C\nActiveTypes=A,B\nGenerateTypes=C\n",
         {"no-generate", "C"},
         "would empty the generate list"},
        {"remove generate of the last generate name",
         "[General]\nAdditionalTypes=A\nActiveTypes=A\n",
         {"remove", "generate", "A"},
         "would empty the generate list"},
        {"remove multi of the last name, ExtraKeys would refill it",
         extra,
         {"remove", "multi", "M"},
         "\"ExtraKeys\" (X)"},
        {"set generate to nothing", kBase, {"set", "generate", ""}, "cannot be emptied"},
        {"set active to nothing", kBase, {"set", "active", ""}, "cannot be emptied"},
        {"an empty name", kBase, {"enable", ""}, "cannot be empty"},
        {"a name with a comma", kBase, {"enable", "A,B"}, "holds a comma"},
        {"a name with a line break", kBase, {"add", "recorded", "two\nlines"}, "line break"},
        {"an empty name inside set's text", kBase, {"set", "multi", "A,,B"}, "cannot be empty"},
        {"an unknown list", kBase, {"add", "hidden", "A"}, "unknown list 'hidden'"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.before);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, file);
        const ToolResult r = RunTool(args);
        // 2 and not 3: the file is fine, the request is not.
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_EQ(ReadFile(file), c.before);
    }
    // A new file is written as a load reads it: its generate list holds the
    // active type that a load would mark for generation.
    const ToolResult r = RunTool({"enable", "--create", dir / "new.ini", "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A created file has no line ends of its own to follow, so the expected text goes through
    // NativeLines. Tests that edit an existing file compare with plain \n.
    EXPECT_EQ(ReadFile(dir / "new.ini"),
              NativeLines("[General]\nAdditionalTypes=A\nActiveTypes=A\nGenerateTypes=A\n"
                          "RecordedProtocols=\n"));
}

// A blank at an end is suspicious but allowed: the edit goes through with status 0, and the name
// keeps its blank in the file.
TEST_F(ToolEditTest, WarnsOfBlanksAtTheEndsOfAName) {
    WriteFile(file, kBase);
    const ToolResult r = RunTool({"enable", file, " C"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.err, "warning: type name ' C' has blanks at an end")) << r.err;
    EXPECT_EQ(ReadFile(file), With("A,B, C", "A, C", "B,A", "R"));
}

TEST_F(ToolEditTest, DryRunShowsTheDiffAndWritesNothing) {
    WriteFile(file, kBase);
    const ToolResult r = RunTool({"add", "--dry-run", file, "recorded", "S"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "--- " + file + "\n+++ " + file +
                         "\n@@ -4,6 +4,6 @@\n"
                         " AdditionalTypes=A,B\n ActiveTypes=A\n GenerateTypes=B,A\n"
                         "-RecordedProtocols=R\n+RecordedProtocols=R,S\n [Other]\n Key=kept\n");
    EXPECT_EQ(ReadFile(file), kBase);
    // What a load made of the file shows too: here the generate list.
    WriteFile(file, "[General]\nAdditionalTypes=A\nActiveTypes=A");
    const ToolResult generated = RunTool({"add", file, "recorded", "R", "--dry-run"});
    // Three lines become five. `ActiveTypes=A` is shown as removed and added though its text is
    // the same, because the old line lacks the line end that the new one has.
    EXPECT_EQ(generated.out, "--- " + file + "\n+++ " + file +
                                 "\n@@ -1,3 +1,5 @@\n [General]\n AdditionalTypes=A\n"
                                 "-ActiveTypes=A\n\\ No newline at end of file\n"
                                 "+ActiveTypes=A\n+GenerateTypes=A\n+RecordedProtocols=R\n");
    // The missing last line end is still missing, so not even that was tidied up.
    EXPECT_EQ(ReadFile(file), "[General]\nAdditionalTypes=A\nActiveTypes=A");
}

TEST_F(ToolEditTest, AMissingFileIsCreatedOnlyOnRequest) {
    ToolResult r = RunTool({"enable", file, "A"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.err, "no such file (use --create to create it)")) << r.err;
    EXPECT_FALSE(Exists(file));

    // Readers have no use for a new file, so their message is compared in full and must end
    // without the hint about --create.
    for (const char* command : {"show", "check"}) {
        SCOPED_TRACE(command);
        // `command` is a C string: without the std::string, == would compare pointers instead of
        // text.
        r = command == std::string("show") ? RunTool({command, file})
                                           : RunTool({command, file, "A"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "protoreg: " + file + ": no such file\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(Exists(file));
    }

    r = RunTool({"enable", "--create", file, "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file),
              NativeLines("[General]\nAdditionalTypes=A\nActiveTypes=A\nGenerateTypes=A\n"
                          "RecordedProtocols=\n"));

    // Both lists are set to nothing in a directory that does not exist. Recorded may be empty, so
    // that run gets as far as the directory and ends with 3. Multi may not, and this is found
    // first, so it ends with 2.
    for (const char* list : {"recorded", "multi"}) {
        r = RunTool({"set", "--create", dir / "absent/settings.ini", list, ""});
        EXPECT_EQ(r.status, std::string(list) == "recorded" ? 3 : 2);
    }
    // --create makes the file but not the directory above it.
    r = RunTool({"set", "--create", dir / "absent/settings.ini", "recorded", ""});
    EXPECT_TRUE(Contains(r.err, "the directory " + dir / "absent does not exist")) << r.err;
    // A regular file where the path needs a directory, which must give another message than a
    // directory that is absent.
    WriteFile(dir / "plain", "x");
    r = RunTool({"enable", "--create", dir / "plain/settings.ini", "A"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.err, "is not a directory")) << r.err;
}

// A file that is no settings file is shown with a warning, and edited only
// on request.
TEST_F(ToolEditTest, AFileWithoutTheSectionsIsEditedOnlyOnRequest) {
    const std::string osRelease = "NAME=\"Some OS\"\nID=some\n";
    WriteFile(file, osRelease);
    ToolResult r = RunTool({"show", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.err, "warning: " + file + ": no section \"General\"")) << r.err;
    // The same file that `show` accepts with a warning is an error for an edit, which would
    // otherwise add settings to some unrelated file.
    r = RunTool({"enable", file, "A"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(ReadFile(file), osRelease);
    r = RunTool({"enable", "--create", file, "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The old text stays in front untouched, and the new section is appended after it.
    EXPECT_EQ(ReadFile(file), osRelease +
                                  "[General]\nAdditionalTypes=A\nActiveTypes=A\nGenerateTypes=A\n"
                                  "RecordedProtocols=\n");
}

// `message` starts right behind the path, so that the check can put "protoreg: " and the path
// before it. It is empty where the run succeeds.
struct AccessCase {
    const char* name;
    mode_t mode;
    std::vector<std::string> args;  // FILE is inserted after the command
    int status;
    const char* message;
};

// Files the unprivileged user cannot read or write: an edit is refused
// before anything changes, and a reader is refused only what it cannot read.
TEST_F(ToolEditTest, ReportsFilesItCannotReadOrWrite) {
#if !defined(_WIN32)
    const std::string before = "[General]\nAdditionalTypes=A\n";
    // The write-only file fails an edit with "cannot read", not with a message about writing,
    // because an edit reads the file first. With 0444 the reading succeeds and it is opening for
    // writing that fails.
    const AccessCase cases[] = {
        {"an edit of a read-only file",
         0444,
         {"enable", "B"},
         3,
         ": cannot open it for writing: Permission denied"},
        {"a reader of a read-only file", 0444, {"check", "A"}, 0, ""},
        {"a reader of a write-only file", 0200, {"show"}, 3, ": cannot read: Permission denied"},
        {"an edit of a write-only file",
         0200,
         {"enable", "B"},
         3,
         ": cannot read: Permission denied"},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, before);
        // The file is the unprivileged user's own, so that only its mode counts.
        if (::geteuid() == 0) {
            // Only root may give a file away. In a run without root the file already belongs to
            // the user who runs the tool, so nothing needs changing.
            ASSERT_EQ(::chown(file.c_str(), protoreg::testing::UnprivilegedUid(),
                              protoreg::testing::UnprivilegedGid()),
                      0);
        }
        // Set after the text is written, since a mode of 0444 would stop a test without root from
        // writing it.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, file);
        // The `true` asks for a run as the unprivileged user: root passes the permission checks
        // whatever the mode says.
        const ToolResult r = RunTool(args, true);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        // A failure must be the first thing on stderr, with the path directly before the reason.
        if (c.status != 0) {
            EXPECT_EQ(r.err.rfind("protoreg: " + file + c.message, 0), 0u) << r.err;
        }
        // Makes the file readable and writable again before ReadFile and the next row's WriteFile,
        // which would fail on 0200 and 0444 without root.
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        EXPECT_EQ(ReadFile(file), before);
    }
    // Needs two users, one who owns the directory and one who runs the tool, and only root can
    // play both.
    if (::geteuid() == 0) {
        // A file to create in a directory the user may not write.
        TempDir locked;
        // 0755 lets other users enter and list the directory, while creating a file in it stays
        // with the owner.
        ASSERT_EQ(::chmod(locked.path().c_str(), 0755), 0);
        const ToolResult r = RunTool({"enable", "--create", locked / "new.ini", "A"}, true);
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(Contains(r.err, locked / "new.ini" + ": cannot create it: Permission denied"))
            << r.err;
        EXPECT_EQ(ListDirectory(locked.path()), std::vector<std::string>{});
    }
#endif
    // A directory given as FILE is turned down alike by a reader and an edit, with the same status
    // and message.
    for (const char* command : {"show", "enable"}) {
        SCOPED_TRACE(command);
        const ToolResult r = command == std::string("show") ? RunTool({command, dir.path()})
                                                            : RunTool({command, dir.path(), "A"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "protoreg: " + dir.path() + ": not a regular file\n");
    }
}

// A name a UTF-16 file cannot hold is refused before anything is written.
TEST_F(ToolEditTest, RefusesANameTheFilesEncodingCannotHold) {
#if defined(_WIN32)
    GTEST_SKIP() << "a Windows command line is UTF-16: a name that is not UTF-8 cannot be given";
#endif
    // A little-endian byte order mark, then "[General]" and a line feed: 10 characters of 2 bytes
    // make the 20. The lengths must be given, because a string built from the bare literal would
    // end at its first NUL, after "[".
    WriteFile(file,
              std::string("\xFF\xFE", 2) + std::string("[\0G\0e\0n\0e\0r\0a\0l\0]\0\n\0", 20));
    const std::string before = ReadFile(file);
    // The byte FF occurs in no valid UTF-8 text, so this name has no form in UTF-16.
    const ToolResult r = RunTool({"enable", file, "Bad\xFF"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "UTF-16")) << r.err;
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ToolEditTest, EditsNeedNoTemporaryDirectory) {
    WriteFile(file, kBase);
    // All three variables point to a directory that does not exist, so an edit that kept its
    // working copy in the temporary directory would fail here.
    const ToolResult r = RunTool({"enable", file, "C"}, false,
                                 {"TMPDIR=/nonexistent", "TMP=/nonexistent", "TEMP=/nonexistent"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file), With("A,B,C", "A,C", "B,A", "R"));
}

// Where a user is likely wrong, a note says so: a TYPE that the file holds
// only in another letter case (check, and edits that find nothing to do),
// and a TYPE of a step one letter from a step command (it stays a TYPE, as
// the grammar says). Names that merely look alike get no note.
TEST_F(ToolEditTest, HintsWhereAUserIsLikelyWrong) {
    const std::string settings =
        "[General]\nAdditionalTypes=Citrix,A\nActiveTypes=Citrix\nGenerateTypes=Citrix\n";
    const std::string kCase = "the file has 'Citrix': names compare exactly, letter case too";
    // Edits that would change something run with --dry-run, so that every row can expect the file
    // as it was. `disable citrix` goes without: it finds nothing to do, and then not even the
    // missing `RecordedProtocols` line is written. "dissable" is one letter more than "disable"
    // and gets the question, while "Set" next to `set` gets none.
    const struct {
        const char* name;
        std::vector<std::string> args;  // FILE is inserted after the command
        int status;
        std::string note;  // in the messages; "" for none at all
    } cases[] = {
        {"check in another case", {"check", "citrix"}, 1, "protoreg: @: " + kCase + "\n"},
        {"check of the exact name", {"check", "Citrix"}, 0, ""},
        {"check --active in another case",
         {"check", "--active", "CITRIX"},
         1,
         "protoreg: @: " + kCase + "\n"},
        {"disable in another case",
         {"disable", "citrix"},
         0,
         "protoreg: @: 'citrix' is not a known type: nothing to switch off; " + kCase + "\n"},
        {"enable in another case",
         {"enable", "--dry-run", "CITRIX"},
         0,
         "protoreg: @: 'CITRIX' is a new type: added to the multi list; " + kCase + "\n"},
        {"a step misspelt",
         {"edit", "--dry-run", "enable", "B", "dissable", "Citrix"},
         0,
         "protoreg: 'dissable' is taken as a TYPE of the step enable: did you mean the step "
         "disable?\n"},
        {"a short name near a short command", {"edit", "--dry-run", "enable", "Odd", "Set"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, settings);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, file);
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string note = Placed(c.note, file);
        // Looks for the two hints only, not for empty messages: enabling new types such as Odd and
        // Set has notices of its own. For the same reason a note is searched for below rather than
        // compared.
        if (note.empty()) {
            EXPECT_FALSE(Contains(r.err, "did you mean")) << r.err;
            EXPECT_FALSE(Contains(r.err, "the file has")) << r.err;
        } else {
            EXPECT_TRUE(Contains(r.err, note)) << r.err;
        }
        EXPECT_EQ(ReadFile(file), settings);
    }
    // The misspelt step's word is a TYPE, as written.
    WriteFile(file, settings);
    // Run without --dry-run to show what is really stored: the hint does not turn the word into a
    // step.
    EXPECT_EQ(RunTool({"edit", file, "enable", "B", "dissable"}).status, 0);
    EXPECT_TRUE(Contains(ReadFile(file), "ActiveTypes=Citrix,B,dissable\n")) << ReadFile(file);
}

// --create is suggested only where it would put names in: not for an edit
// that only switches off or removes, which finds nothing to do in a file
// without lists.
TEST_F(ToolEditTest, CreateIsSuggestedOnlyWhereItWouldPutNamesIn) {
    const std::string noSettings = "NAME=\"Some OS\"\n";
    const std::string missing = dir / "none.ini";
    // One step that puts a name in is enough for an `edit`: disable with add gets the suggestion,
    // disable with remove does not.
    const struct {
        std::vector<std::string> args;  // FILE is inserted after the command
        bool suggested;
    } cases[] = {
        {{"enable", "A"}, true},
        {{"generate", "A"}, true},
        {{"add", "recorded", "A"}, true},
        {{"set", "recorded", "A"}, true},
        {{"edit", "disable", "A", "add", "multi", "B"}, true},
        {{"disable", "A"}, false},
        {{"no-generate", "A"}, false},
        {{"remove", "multi", "A"}, false},
        {{"edit", "disable", "A", "remove", "recorded", "B"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The missing path comes first, then the file without lists. The second pass writes
        // `file`, which the check after this loop reads back.
        for (const bool exists : {false, true}) {
            if (exists) {
                WriteFile(file, noSettings);
            }
            std::vector<std::string> args = c.args;
            args.insert(args.begin() + 1, exists ? file : missing);
            const ToolResult r = RunTool(args);
            EXPECT_EQ(r.status, 3);
            // The text stops before the verb, so it fits the wording for a missing file as well as
            // the one for a file without the sections.
            EXPECT_EQ(Contains(r.err, "(use --create to"), c.suggested) << r.err;
            EXPECT_TRUE(Contains(r.err, exists ? "not a settings file?" : "no such file")) << r.err;
        }
        // Suggesting --create must not amount to doing it: no run here has the option, so the path
        // stays absent.
        EXPECT_FALSE(Exists(missing));
        EXPECT_EQ(ReadFile(file), noSettings);
    }
}

}  // namespace
