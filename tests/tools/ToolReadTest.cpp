// The reading commands of the protoreg tool (show, check, get), run as its own
// program on temporary files.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::Contains;
using protoreg::testing::InJson;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::TempDir;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

// Runs show, check and get and compares exit status and output with what is expected, mostly byte
// for byte. The tests read either PROTOREG_EXAMPLE, which they never write, or the path `file`
// from the fixture, which each test that uses it fills before the tool runs. The statuses mean the
// same throughout: 0 for success, 1 for a type that check does not know, 2 for refused arguments,
// 3 for output that could not be written.
class ToolReadTest : public protoreg::testing::ToolTestBase {};

// GetPrintsOneListOnly relies on this text giving A,B as the multi list and B before A as the
// generate list, so a change to the shared settings breaks its expectations.
const std::string& kBase = protoreg::testing::kBaseSettings;

TEST_F(ToolReadTest, ShowPrintsTheFourListsOfTheExample) {
    const ToolResult r = RunTool({"show", PROTOREG_EXAMPLE});
    EXPECT_EQ(r.status, 0);
    // Label and count are padded to 16 columns so that the names line up: "multi (4):" has 10
    // characters and gets 6 spaces, "generate (1):" has 13 and gets 3.
    EXPECT_EQ(r.out,
              "multi (4):      SapGui,SAP_Web,Citrix,HTTP\n"
              "active (2):     SapGui,SAP_Web\n"
              "generate (1):   SapGui\n"
              "recorded (2):   SapGui,HTTP\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ToolReadTest, ShowJsonIsExactForAnyName) {
    // There is no GenerateTypes line, so the generate list expected below repeats the active one.
    // "ActiveTypes=,x" holds two names, the first of them empty, while the empty value of
    // RecordedProtocols holds none.
    WriteFile(file,
              "[General]\n"
              "AdditionalTypes=a b,\"q\",tab\there,back\\slash,\xC3\xA9,\xFF,ctl\x01\n"
              "ActiveTypes=,x\n"
              "RecordedProtocols=\n");
    const ToolResult r = RunTool({"show", "--json", file});
    EXPECT_EQ(r.status, 0);
    // C3 A9 is valid UTF-8 and passes unchanged. The byte FF is not, so it appears as the lone
    // surrogate 0xDC00 + 0xFF = 0xDCFF, which keeps its value readable from the JSON.
    EXPECT_EQ(r.out,
              "{\"version\": 1, \"file\": \"" + InJson(file) +
                  "\", \"multi\": [\"a b\", \"\\\"q\\\"\", \"tab\\there\", \"back\\\\slash\", "
                  "\"\xC3\xA9\", \"\\udcff\", \"ctl\\u0001\"], \"active\": [\"\", \"x\"], "
                  "\"generate\": [\"\", \"x\"], \"recorded\": []}\n");
}

struct CheckCase {
    const char* type;
    // Follows whether the type is known, not whether it is active: Citrix is inactive and still
    // gives 0, while sapgui gives 1 because case counts in names.
    int status;
    const char* out;
};

TEST_F(ToolReadTest, CheckAnswersThroughItsExitStatus) {
    const CheckCase cases[] = {
        {"SapGui", 0, "known:    yes\nactive:   yes\ngenerate: yes\n"},
        {"Citrix", 0, "known:    yes\nactive:   no\ngenerate: no\n"},
        {"SAP_Web", 0, "known:    yes\nactive:   yes\ngenerate: no\n"},
        {"sapgui", 1, "known:    no\nactive:   no\ngenerate: no\n"},
        {"", 1, "known:    no\nactive:   no\ngenerate: no\n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.type);
        const ToolResult r = RunTool({"check", PROTOREG_EXAMPLE, c.type});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(ToolReadTest, GetPrintsOneListOnly) {
    WriteFile(file, kBase);
    ToolResult r = RunTool({"get", file, "generate"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "B\nA\n");
    r = RunTool({"get", "-z", file, "multi"});
    // The length has to be given: built from the literal alone, the string would end at the first
    // NUL and hold just "A". With -z a NUL follows each name, the last one included.
    EXPECT_EQ(r.out, std::string("A\0B\0", 4));
    r = RunTool({"get", file, "recorded", "extra"});
    EXPECT_EQ(r.status, 2);
    r = RunTool({"get", file, "nothing"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

TEST_F(ToolReadTest, CheckQuietlyOrAsJson) {
    ToolResult r = RunTool({"check", "-q", PROTOREG_EXAMPLE, "Citrix"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The option is also accepted after the operands, and the answer is then in the exit status
    // alone.
    r = RunTool({"check", PROTOREG_EXAMPLE, "nope", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    r = RunTool({"check", "--json", PROTOREG_EXAMPLE, "SapGui"});
    EXPECT_EQ(r.status, 0);
    // The path is pasted in without InJson, so this holds only while PROTOREG_EXAMPLE has no
    // character that JSON escapes.
    EXPECT_EQ(r.out, "{\"version\": 1, \"file\": \"" PROTOREG_EXAMPLE
                     "\", \"type\": \"SapGui\", \"known\": true, \"active\": true, "
                     "\"generate\": true}\n");
    r = RunTool({"check", "--json", "-q", PROTOREG_EXAMPLE, "SapGui"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(ToolReadTest, AFailedWriteOfTheOutputIsAnError) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no device that is always full";
#else
    // A write to this device fails with ENOSPC, as on a full disk.
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has to end in exec or _exit: running on from here would repeat the rest of the
    // test program in a second process. 127 tells a tool that did not start from the 3 expected
    // below.
    if (child == 0) {
        ::dup2(full, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        std::string tool = PROTOREG_TOOL;
        std::string show = "show";
        std::string example = PROTOREG_EXAMPLE;
        // execv takes pointers to non-const characters and a null pointer as the end, hence the
        // std::string copies and their data().
        char* argv[] = {tool.data(), show.data(), example.data(), nullptr};
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(full);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    // WEXITSTATUS means something only for a child that exited, which the line before checks.
    EXPECT_EQ(WEXITSTATUS(status), 3);
#endif
}

// A name cannot drive the terminal of whoever reads the plain output: C0
// and C1 controls, DEL and the Unicode direction controls are escaped in
// show, in messages, and in get where standard output is a terminal; JSON
// and get into a pipe or a file stay exact.
TEST_F(ToolReadTest, NoNameDrivesTheTerminal) {
    const std::string clear = "\x1b[2J";  // ESC: clears the screen
    // The literal is split because a hex escape takes in every hex digit that follows: in one
    // piece, \x9b31 would be read as a single escape.
    const std::string csi =
        "\xc2\x9b"
        "31m";                                   // U+009B: a C1 control
    const std::string reverse = "\xe2\x80\xae";  // U+202E: right-to-left override
    const std::string isolate = "\xe2\x81\xa7";  // U+2067
    const std::string del = "\x7f";
    const std::string names =
        "A" + clear + ",B" + csi + ",C" + reverse + "exe,D" + isolate + ",E" + del;
    WriteFile(file, "[General]\nAdditionalTypes=" + names + "\nActiveTypes=A" + clear + "\n");
    const std::vector<std::string> raw = {clear, csi, reverse, isolate, del};
    const std::vector<std::string> escaped = {"A\\x1b[2J", "B\\u009b31m", "C\\u202eexe", "D\\u2067",
                                              "E\\x7f"};
    const auto escapes = [&](const std::string& output) {
        for (const std::string& bytes : raw) {
            EXPECT_FALSE(Contains(output, bytes)) << "raw bytes reach the terminal";
        }
    };
    const ToolResult show = RunTool({"show", file});
    EXPECT_EQ(show.status, 0) << show.err;
    escapes(show.out);
    for (const std::string& name : escaped) {
        EXPECT_TRUE(Contains(show.out, name)) << name << " in " << show.out;
    }
    // A message names the name as show does.
    const ToolResult note = RunTool({"disable", file, "Z" + reverse});
    escapes(note.err);
    EXPECT_TRUE(Contains(note.err, "'Z\\u202e' is not a known type")) << note.err;
    // Into a file or a pipe, and as JSON, the names are exact.
    const ToolResult piped = RunTool({"get", file, "multi"});
    // The same command is run again below with a terminal as its output; only there may the name
    // change.
    EXPECT_TRUE(Contains(piped.out, "B" + csi + "\n")) << piped.out;
    const ToolResult json = RunTool({"show", "--json", file});
    EXPECT_TRUE(Contains(json.out, "C" + reverse + "exe")) << json.out;
#if !defined(_WIN32)
    const ToolResult terminal = protoreg::testing::RunToolOnTerminalOutput({"get", file, "multi"});
    // The skip comes last, so the checks above have run even where no pseudo-terminal can be had.
    if (terminal.status == protoreg::testing::kNoTerminal) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    EXPECT_EQ(terminal.status, 0) << terminal.out;
    escapes(terminal.out);
    EXPECT_TRUE(Contains(terminal.out, "A\\x1b[2J")) << terminal.out;
#endif
}

}  // namespace
