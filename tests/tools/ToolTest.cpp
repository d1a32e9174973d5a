// The protoreg command-line tool, run as its own program on temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace {

using protoreg::testing::Exists;
using protoreg::testing::ListDirectory;
using protoreg::testing::ReadFile;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;

// Tests the tool from outside, by what it prints, how it exits and what it leaves on disk. Most
// tests write a settings file into the fixture's own temporary directory, start the tool through
// RunTool and compare the returned Result and then the file's bytes. Edits start mainly from
// kBase, and With builds the text expected afterwards. The tests for a full output device and for
// parallel edits fork for themselves, since RunTool captures output in files and waits for its
// child before it returns.
struct Result {
    // Stays -1 when the fork or the wait fails or a signal ends the tool, so it cannot be mistaken
    // for an exit status.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool with `args`; as the user nobody when `unprivileged` and the
// tests run as root, so that file permissions apply.
Result RunTool(const std::vector<std::string>& args, bool unprivileged = false,
               const std::vector<std::string>& environment = {}) {
    // Kept apart from the fixture's directory, so that tests listing that directory see just what
    // the tool left there.
    TempDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    std::vector<char*> argv;
    std::string tool = PROTOREG_TOOL;
    argv.push_back(tool.data());
    // execv takes pointers to writable characters, but `args` is const. The copies must not be
    // resized once their pointers are in argv, and must live until the child has called execv.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        // The capture files are opened before the child gives up its rights. The open descriptors
        // keep working afterwards, even if the new user could not create files in this directory.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // The child's own failures end with 125, 126 or 127, which no test expects from the tool,
        // so a broken setup shows up as a wrong status.
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        if (unprivileged && !protoreg::testing::BecomeUnprivileged()) {
            ::_exit(125);
        }
        // Each setting must hold an equals sign and is split at the first one:
        // "TMPDIR=/nonexistent" sets TMPDIR to "/nonexistent", replacing an earlier value. This
        // happens in the child, so the test program's own environment does not change.
        for (const std::string& setting : environment) {
            const std::size_t equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result result;
    int status = 0;
    // WEXITSTATUS has a meaning only after a normal exit, hence the WIFEXITED test before it.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    // Read after the wait, when the tool has ended and its output is complete.
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

// An empty `part` is found in every text, so a check with one would prove nothing.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// GoogleTest builds a new fixture for each test, so no settings pass from one test to the next.
class ToolTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Must stay below `dir`, because members are initialized in the order of their declaration and
    // this path is made from `dir`. It is a path only: the file does not exist until a test or the
    // tool writes it.
    const std::string file = dir / "settings.ini";
};

TEST_F(ToolTest, ShowPrintsTheFourListsOfTheExample) {
    const Result r = RunTool({"show", PROTOREG_EXAMPLE});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "multi (4):      SapGui,SAP_Web,Citrix,HTTP\n"
              "active (2):     SapGui,SAP_Web\n"
              "generate (1):   SapGui\n"
              "recorded (2):   SapGui,HTTP\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ToolTest, ShowJsonIsExactForAnyName) {
    // Names are split at commas only: "a b" keeps its blank and ",x" gives an empty name and "x".
    // Without a GenerateTypes key the generate list equals the active one, and the empty
    // RecordedProtocols value gives an empty list, not one empty name.
    WriteFile(file,
              "[General]\n"
              "AdditionalTypes=a b,\"q\",tab\there,back\\slash,\xC3\xA9,\xFF,ctl\x01\n"
              "ActiveTypes=,x\n"
              "RecordedProtocols=\n");
    const Result r = RunTool({"show", "--json", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"multi\": [\"a b\", \"\\\"q\\\"\", \"tab\\u0009here\", \"back\\\\slash\", "
              "\"\xC3\xA9\", \"\\udcff\", \"ctl\\u0001\"], \"active\": [\"\", \"x\"], "
              "\"generate\": [\"\", \"x\"], \"recorded\": []}\n");
}

struct CheckCase {
    const char* type;
    int status;
    const char* out;
};

TEST_F(ToolTest, CheckAnswersThroughItsExitStatus) {
    // Citrix is known but inactive, and SAP_Web is active but not generated, so the three answers
    // are seen to be independent. The status follows the first answer alone.
    const CheckCase cases[] = {
        {"SapGui", 0, "known:    yes\nactive:   yes\ngenerate: yes\n"},
        {"Citrix", 0, "known:    yes\nactive:   no\ngenerate: no\n"},
        {"SAP_Web", 0, "known:    yes\nactive:   yes\ngenerate: no\n"},
        {"sapgui", 1, "known:    no\nactive:   no\ngenerate: no\n"},
        {"", 1, "known:    no\nactive:   no\ngenerate: no\n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.type);
        const Result r = RunTool({"check", PROTOREG_EXAMPLE, c.type});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

// One edit: `args` run on a file holding `before` must leave exactly `after`.
struct EditCase {
    const char* name;
    std::string before;
    std::vector<std::string> args;  // FILE is inserted after the command
    std::string after;
};

// The generate list runs B,A against A,B in the multi list, so an edit that sorted or rebuilt a
// list would show. The comment, the Type key and the section Other must survive every edit.
const std::string kBase =
    "; kept\n[General]\nType=Single\nAdditionalTypes=A,B\nActiveTypes=A\n"
    "GenerateTypes=B,A\nRecordedProtocols=R\n[Other]\nKey=kept\n";

// Gives the text of kBase with the four lists replaced: With("A,B", "A", "B,A", "R") is kBase
// itself. A change to the other lines of kBase must be made here too.
std::string With(const char* multi, const char* active, const char* generate,
                 const char* recorded) {
    return std::string("; kept\n[General]\nType=Single\nAdditionalTypes=") + multi +
           "\nActiveTypes=" + active + "\nGenerateTypes=" + generate +
           "\nRecordedProtocols=" + recorded + "\n[Other]\nKey=kept\n";
}

TEST_F(ToolTest, EditingCommandsSaveTheirChange) {
    // Enabling or disabling an unknown type also adds it to the multi list: "disable A E" turns
    // A,B into A,B,E there and empties the active list. Generating one does not: "generate C"
    // leaves A,B as it is. In the last case a file without General loads X into multi, active and
    // generate, and the save writes those lists out in a new section, leaving ExtraKeys untouched.
    const EditCase cases[] = {
        {"enable known and new types",
         kBase,
         {"enable", "B", "C D"},
         With("A,B,C D", "A,B,C D", "B,A", "R")},
        {"disable", kBase, {"disable", "A", "E"}, With("A,B,E", "", "B,A", "R")},
        {"generate", kBase, {"generate", "C"}, With("A,B", "A", "B,A,C", "R")},
        {"no-generate", kBase, {"no-generate", "B"}, With("A,B", "A", "A", "R")},
        {"set multi", kBase, {"set", "multi", "X,Y"}, With("X,Y", "A", "B,A", "R")},
        {"set generate", kBase, {"set", "generate", "G"}, With("A,B", "A", "G", "R")},
        {"set recorded", kBase, {"set", "recorded", "P,Q"}, With("A,B", "A", "B,A", "P,Q")},
        {"set recorded to nothing", kBase, {"set", "recorded", ""}, With("A,B", "A", "B,A", "")},
        {"add multi appends a new name only",
         kBase,
         {"add", "multi", "B", "C"},
         With("A,B,C", "A", "B,A", "R")},
        {"add active is enable", kBase, {"add", "active", "C"}, With("A,B,C", "A,C", "B,A", "R")},
        {"add generate is generate",
         kBase,
         {"add", "generate", "C"},
         With("A,B", "A", "B,A,C", "R")},
        {"add recorded", kBase, {"add", "recorded", "R", "S"}, With("A,B", "A", "B,A", "R,S")},
        {"remove multi also leaves active and generate",
         kBase,
         {"remove", "multi", "A"},
         With("B", "", "B", "R")},
        {"remove active is disable", kBase, {"remove", "active", "A"}, With("A,B", "", "B,A", "R")},
        {"remove generate is no-generate",
         kBase,
         {"remove", "generate", "A"},
         With("A,B", "A", "B", "R")},
        {"remove recorded", kBase, {"remove", "recorded", "R"}, With("A,B", "A", "B,A", "")},
        {"a type starting with dashes after --",
         kBase,
         {"enable", "--", "--odd", "-h"},
         With("A,B,--odd,-h", "A,--odd,-h", "B,A", "R")},
        {"options after the operands",
         kBase,
         {"enable", "C", "--create"},
         With("A,B,C", "A,C", "B,A", "R")},
        {"disable takes out every copy",
         "[General]\nAdditionalTypes=S,H\nActiveTypes=S,H,S\nGenerateTypes=H\n",
         {"disable", "S"},
         "[General]\nAdditionalTypes=S,H\nActiveTypes=H\nGenerateTypes=H\nRecordedProtocols=\n"},
        {"what a load gave is written back",
         "[ExtraKeys]\nAdditionalTypes=X\n",
         {"enable", "Y"},
         "[ExtraKeys]\nAdditionalTypes=X\n[General]\nAdditionalTypes=X,Y\nActiveTypes=X,Y\n"
         "GenerateTypes=X\nRecordedProtocols=\n"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.before);
        std::vector<std::string> args = c.args;
        // The path goes in after the command: {"set", "multi", "X,Y"} becomes set, path, multi,
        // X,Y. A case must therefore name its command first.
        args.insert(args.begin() + 1, file);
        const Result r = RunTool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(file), c.after);
        // Besides the right content, no lock file or temporary file may stay behind.
        EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"settings.ini"});
    }
}

// `message` is a part of the expected error text, not the whole of it.
struct RefusalCase {
    const char* name;
    std::string before;
    std::vector<std::string> args;  // FILE is inserted after the command
    const char* message;
};

// Edits whose result the file cannot hold, or names the list text cannot
// hold, are usage errors that write nothing.
TEST_F(ToolTest, RefusesEditsTheFileCannotHold) {
    const std::string extra = "[General]\nAdditionalTypes=M\n[ExtraKeys]\nAdditionalTypes=X\n";
    // In the second case the file has no GenerateTypes key, yet its generate list is not empty:
    // the load takes A from the active list, and removing it would leave nothing. Also, "set
    // active" refuses an empty text although "disable" may take out the last active name.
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
        // Written anew for each case, so that a wrongly accepted edit cannot spoil the cases after
        // it.
        WriteFile(file, c.before);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, file);
        const Result r = RunTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_EQ(ReadFile(file), c.before);
    }
    // An already empty list stays empty: the format's default.
    const Result r = RunTool({"enable", "--create", dir / "new.ini", "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "new.ini"),
              "[General]\nAdditionalTypes=A\nActiveTypes=A\nGenerateTypes=\nRecordedProtocols=\n");
}

TEST_F(ToolTest, WarnsOfBlanksAtTheEndsOfAName) {
    WriteFile(file, kBase);
    // The blank is kept as part of the name and only warned about, so the saved list reads "A,B,
    // C" and the status stays 0.
    const Result r = RunTool({"enable", file, " C"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.err, "warning: type name ' C' has blanks at an end")) << r.err;
    EXPECT_EQ(ReadFile(file), With("A,B, C", "A, C", "B,A", "R"));
}

TEST_F(ToolTest, GetPrintsOneListOnly) {
    WriteFile(file, kBase);
    // Names come one to a line in the order of the list, B before A, not sorted.
    Result r = RunTool({"get", file, "generate"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "B\nA\n");
    r = RunTool({"get", "-z", file, "multi"});
    // With -z a NUL ends each name instead of a line break. The explicit length 4 keeps both NULs
    // in the expected string.
    EXPECT_EQ(r.out, std::string("A\0B\0", 4));
    r = RunTool({"get", file, "recorded", "extra"});
    EXPECT_EQ(r.status, 2);
    r = RunTool({"get", file, "nothing"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

TEST_F(ToolTest, CheckQuietlyOrAsJson) {
    Result r = RunTool({"check", "-q", PROTOREG_EXAMPLE, "Citrix"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The option may also follow the operands. Silence does not change the answer: an unknown type
    // still gives 1.
    r = RunTool({"check", PROTOREG_EXAMPLE, "nope", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    r = RunTool({"check", "--json", PROTOREG_EXAMPLE, "SapGui"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"type\": \"SapGui\", \"known\": true, \"active\": true, \"generate\": true}\n");
    r = RunTool({"check", "--json", "-q", PROTOREG_EXAMPLE, "SapGui"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(ToolTest, DryRunShowsTheDiffAndWritesNothing) {
    WriteFile(file, kBase);
    const Result r = RunTool({"add", "--dry-run", file, "recorded", "S"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "--- " + file + "\n+++ " + file +
                         "\n@@ -4,6 +4,6 @@\n"
                         " AdditionalTypes=A,B\n ActiveTypes=A\n GenerateTypes=B,A\n"
                         "-RecordedProtocols=R\n+RecordedProtocols=R,S\n [Other]\n Key=kept\n");
    EXPECT_EQ(ReadFile(file), kBase);
    // What a load made of the file shows too: here the generate list.
    WriteFile(file, "[General]\nAdditionalTypes=A\nActiveTypes=A");
    // A is enabled already, so the diff shows only what loading and saving add. The last line had
    // no line break and gains one, so ActiveTypes=A appears as removed and added, and two new keys
    // make three lines into five.
    const Result generated = RunTool({"enable", file, "A", "--dry-run"});
    EXPECT_EQ(generated.out, "--- " + file + "\n+++ " + file +
                                 "\n@@ -1,3 +1,5 @@\n [General]\n AdditionalTypes=A\n"
                                 "-ActiveTypes=A\n\\ No newline at end of file\n"
                                 "+ActiveTypes=A\n+GenerateTypes=A\n+RecordedProtocols=\n");
    EXPECT_EQ(ReadFile(file), "[General]\nAdditionalTypes=A\nActiveTypes=A");
}

TEST_F(ToolTest, AMissingFileIsCreatedOnlyOnRequest) {
    Result r = RunTool({"enable", file, "A"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.err, "no such file (use --create to create it)")) << r.err;
    EXPECT_FALSE(Exists(file));

    for (const char* command : {"show", "check"}) {
        SCOPED_TRACE(command);
        // The comparison needs a std::string, since two char pointers would be compared by
        // address. "check" also takes a type, without which it would fail for wrong usage instead.
        r = command == std::string("show") ? RunTool({command, file})
                                           : RunTool({command, file, "A"});
        // A missing file gives 3, distinct from the 1 with which "check" answers that a type is
        // unknown.
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "protoreg: " + file + ": no such file\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(Exists(file));
    }

    r = RunTool({"enable", "--create", file, "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file),
              "[General]\nAdditionalTypes=A\nActiveTypes=A\nGenerateTypes=\nRecordedProtocols=\n");

    for (const char* list : {"recorded", "multi"}) {
        r = RunTool({"set", "--create", dir / "absent/settings.ini", list, ""});
        // Emptying the multi list is wrong usage and gives 2 even though the directory is missing.
        // Emptying the recorded list is allowed, so that run gets as far as the missing directory
        // and gives 3.
        EXPECT_EQ(r.status, std::string(list) == "recorded" ? 3 : 2);
    }
    r = RunTool({"set", "--create", dir / "absent/settings.ini", "recorded", ""});
    // The operator / binds before +, so the rest of the message is joined to the directory's path
    // as if it were a file name: the text reads ".../absent does not exist".
    EXPECT_TRUE(Contains(r.err, "the directory " + dir / "absent does not exist")) << r.err;
    // A plain file stands where the path needs a directory, which must be told apart from a
    // directory that is missing.
    WriteFile(dir / "plain", "x");
    r = RunTool({"enable", "--create", dir / "plain/settings.ini", "A"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.err, "is not a directory")) << r.err;
}

// A file that is no settings file is shown with a warning, and edited only
// on request.
TEST_F(ToolTest, AFileWithoutTheSectionsIsEditedOnlyOnRequest) {
    const std::string osRelease = "NAME=\"Some OS\"\nID=some\n";
    WriteFile(file, osRelease);
    Result r = RunTool({"show", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.err, "warning: " + file + ": no section \"General\"")) << r.err;
    r = RunTool({"enable", file, "A"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(ReadFile(file), osRelease);
    // Here --create allows adding the section to a file that already exists. The old lines stay in
    // front, unchanged.
    r = RunTool({"enable", "--create", file, "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file), osRelease +
                                  "[General]\nAdditionalTypes=A\nActiveTypes=A\nGenerateTypes=\n"
                                  "RecordedProtocols=\n");
}

TEST_F(ToolTest, ReportsFilesItCannotReadOrWrite) {
    const std::string before = "[General]\nAdditionalTypes=A\n";
    WriteFile(file, before);
    // An ASSERT, because the checks below mean nothing if the mode was not set.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // The last argument matters when the tests run as root, whom a read-only mode would not stop.
    Result r = RunTool({"enable", file, "B"}, true);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.err, "protoreg: " + file +
                                    ": the changes could not be saved: permission denied (the "
                                    "file is not writable); the file is as it was"))
        << r.err;
    EXPECT_EQ(ReadFile(file), before);
    // Reading needs no right to write, so the same file still answers "check".
    r = RunTool({"check", file, "A"}, true);
    EXPECT_EQ(r.status, 0);

    // Now the file can be written but not read. An edit must fail as well, since it starts by
    // loading the file.
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", file}, {"enable", file, "B"}}) {
        SCOPED_TRACE(args[0]);
        r = RunTool(args, true);
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(Contains(r.err, "protoreg: " + file + ": cannot read")) << r.err;
    }
    // Restored so that the test itself can read the file when it does not run as root.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(ReadFile(file), before);

    r = RunTool({"show", dir.path()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "protoreg: " + dir.path() + ": not a regular file\n");
}

// A name a UTF-16 file cannot hold is refused before anything is written.
TEST_F(ToolTest, RefusesANameTheFilesEncodingCannotHold) {
    // A byte order mark and "[General]" with its line break in little-endian UTF-16: ten
    // characters of two bytes make 20. The lengths are given because the text is full of NULs.
    WriteFile(file,
              std::string("\xFF\xFE", 2) + std::string("[\0G\0e\0n\0e\0r\0a\0l\0]\0\n\0", 20));
    const std::string before = ReadFile(file);
    // The byte FF is not valid UTF-8, so the name has no form in UTF-16.
    const Result r = RunTool({"enable", file, "Bad\xFF"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "UTF-16")) << r.err;
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ToolTest, EditsNeedNoTemporaryDirectory) {
    WriteFile(file, kBase);
    // The setting reaches only the tool. RunTool makes its capture directory in the test program,
    // where TMPDIR is unchanged.
    const Result r = RunTool({"enable", file, "C"}, false, {"TMPDIR=/nonexistent"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file), With("A,B,C", "A,C", "B,A", "R"));
}

TEST_F(ToolTest, AFailedWriteOfTheOutputIsAnError) {
    // Opening this device succeeds, and each write to it then fails for lack of space.
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(full, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        std::string tool = PROTOREG_TOOL;
        std::string show = "show";
        std::string example = PROTOREG_EXAMPLE;
        char* argv[] = {tool.data(), show.data(), example.data(), nullptr};
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(full);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    // The list could not be delivered, so the tool must not end with 0. A failed execv would show
    // as 127.
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// Edits of one file by many runs at once take turns: none is lost.
TEST_F(ToolTest, ParallelEditsAllTakeEffect) {
    WriteFile(file, "[General]\nAdditionalTypes=Start\nActiveTypes=Start\n");
    // Each run loads the whole file and saves it again. Without turns, two runs could load the
    // same state and the later save would drop the other's type.
    constexpr int kRuns = 30;
    std::vector<pid_t> children;
    // All runs are started before the first wait, so that they can overlap.
    for (int i = 0; i < kRuns; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string tool = PROTOREG_TOOL;
            std::string enable = "enable";
            std::string path = file;
            std::string type = "T" + std::to_string(i);
            char* argv[] = {tool.data(), enable.data(), path.data(), type.data(), nullptr};
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        children.push_back(child);
    }
    // Every run must have ended before the list is read, or a type could be missing merely because
    // its run was not done.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const Result r = RunTool({"get", file, "active"});
    for (int i = 0; i < kRuns; ++i) {
        // The line breaks on both sides keep T1 from matching inside T10. Even the first added
        // type has one before it, because Start leads the list.
        EXPECT_TRUE(Contains(r.out, "\nT" + std::to_string(i) + "\n")) << i;
    }
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"settings.ini"});
}

TEST_F(ToolTest, RejectsBadUsage) {
    WriteFile(file, "[General]\nAdditionalTypes=A\n");
    // The first case runs the tool with no arguments at all. An unknown option such as "-x" is
    // refused here, while after "--" such a word counts as a name.
    const std::vector<std::string> cases[] = {
        {},
        {"frobnicate", file},
        {"show"},
        {"show", file, "extra"},
        {"show", "--create", file},
        {"show", "-j", file},
        {"check", file},
        {"enable", file},
        {"enable", "--json", file, "A"},
        {"enable", file, "-x"},
        {"set", file, "multi"},
        {"set", file, "hidden", "A"},
        {"enable", "", "A"},
        {"--version", "show", file},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result r = RunTool(args);
        EXPECT_EQ(r.status, 2);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(r.err.rfind("protoreg: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(file), "[General]\nAdditionalTypes=A\n");
}

TEST_F(ToolTest, HelpAndVersion) {
    Result r = RunTool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "Usage: protoreg COMMAND")) << r.out;
    for (const char* command : {"show", "check", "get", "enable", "disable", "generate",
                                "no-generate", "add", "remove", "set"}) {
        SCOPED_TRACE(command);
        r = RunTool({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Contains(r.out, std::string("Usage: protoreg ") + command)) << r.out;
        EXPECT_TRUE(Contains(r.out, "Exit status: 0 success")) << r.out;
    }
    // -h anywhere before -- asks for help, and changes nothing.
    WriteFile(file, kBase);
    // A file and an operand position do not protect "-h" from being read as an option. The file is
    // compared afterwards because "enable" would otherwise edit it.
    r = RunTool({"enable", file, "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "what the load made of the file")) << r.out;
    EXPECT_EQ(ReadFile(file), kBase);
    r = RunTool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("protoreg ", 0), 0u);
}

// The help, the man page and the commands agree.
TEST_F(ToolTest, TheManPageNamesEveryCommandAndExitStatus) {
    const std::string manual = ReadFile(PROTOREG_MAN_PAGE);
    const Result help = RunTool({"--help"});
    // The manual is searched in its source form, where a hyphen is written as a backslash and a
    // hyphen.
    for (const char* command : {"show", "check", "get", "enable", "disable", "generate",
                                "no\\-generate", "add", "remove", "set"}) {
        SCOPED_TRACE(command);
        const std::string name = command;
        // The line break, the macro and the blank after the name tie the match to a command's own
        // entry: "generate" is not found in the entry of "no-generate", nor in running text.
        EXPECT_TRUE(Contains(manual, "\n.BI " + name + " ") ||
                    Contains(manual, "\n.BR " + name + " "))
            << "the man page lacks " << command;
    }
    for (const char* status : {".B 0", ".B 1", ".B 2", ".B 3"}) {
        EXPECT_TRUE(Contains(manual, status)) << status;
    }
    for (const char* option : {"\\-\\-json", "\\-\\-create", "\\-\\-dry\\-run", "\\-z", "\\-q"}) {
        EXPECT_TRUE(Contains(manual, option)) << option;
    }
    // The help text breaks its line after "that", so a change of its wrapping needs a change here.
    EXPECT_TRUE(Contains(help.out, "3 a file that\ncannot be read or written")) << help.out;
}

}  // namespace
