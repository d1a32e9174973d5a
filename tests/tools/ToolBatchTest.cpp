// The tool over many files (--files-from, -0, --jobs): each file on its own,
// output in the order of the list, a failure that is the file's own, the
// summary, the exit status, and the progress line that only a terminal gets.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::Contains;
using protoreg::testing::InJson;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::RunToolOnTerminal;
using protoreg::testing::RunToolWithInput;
using protoreg::testing::TempDir;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

const std::string kSettings = "[General]\nAdditionalTypes=A,B\nActiveTypes=A\nGenerateTypes=A\n";
const std::string kEnabled =
    "[General]\nAdditionalTypes=A,B\nActiveTypes=A,B\nGenerateTypes=A\nRecordedProtocols=\n";

class ToolBatchTest : public ::testing::Test {
  protected:
    // A settings file in a directory of its own, as a user's home holds it.
    std::string Home(const std::string& user, const std::string& text = kSettings) {
        const std::string home = dir / user;
        std::filesystem::create_directory(home);
        WriteFile(home + "/settings.ini", text);
        return home + "/settings.ini";
    }

    // Writes the list of `names`, each ended by `end`, and gives its path.
    std::string List(const std::vector<std::string>& names, char end = '\n') {
        std::string text;
        for (const std::string& name : names) {
            text += name + end;
        }
        WriteFile(dir / "list", text);
        return dir / "list";
    }

    TempDir dir;
};

// The lines of `text`.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct BadEntryCase {
    const char* name;
    std::string (*make)(const std::string& dir);  // makes the bad entry, gives its name
    const char* message;
};

// One file that cannot be done among good ones: status 3, and the others
// are still done; the bad one is left as it was.
TEST_F(ToolBatchTest, AFileThatFailsLeavesTheOthersDone) {
    const std::string good = "[General]\nAdditionalTypes=A,B\nActiveTypes=B\nGenerateTypes=B\n";
    const std::string done =
        "[General]\nAdditionalTypes=B\nActiveTypes=B\nGenerateTypes=B\nRecordedProtocols=\n";
    const BadEntryCase cases[] = {
        {"a missing file", [](const std::string& d) { return d + "/nobody/settings.ini"; },
         "/nobody/settings.ini: no such file\n"},
        {"a directory",
         [](const std::string& d) {
             std::filesystem::create_directory(d + "/adir");
             return d + "/adir";
         },
         "/adir: not a regular file"},
        {"a file that is no settings file",
         [](const std::string& d) {
             WriteFile(d + "/os-release", "NAME=x\n");
             return d + "/os-release";
         },
         "/os-release: no section \"General\""},
#if !defined(_WIN32)
        {"a pipe, which is not read",
         [](const std::string& d) {
             ::mkfifo((d + "/fifo").c_str(), 0644);
             return d + "/fifo";
         },
         "/fifo: not a regular file"},
#endif
        {"a file where the edit is refused",
         [](const std::string& d) {
             WriteFile(d + "/refused.ini",
                       "[General]\nAdditionalTypes=A\n[ExtraKeys]\n"
                       "AdditionalTypes=X\n");
             return d + "/refused.ini";
         },
         "/refused.ini: this would empty the multi list"},
    };
    for (const BadEntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = Home("first", good);
        const std::string bad = c.make(dir.path());
        const std::string last = Home("last", good);
        const bool regular = std::filesystem::is_regular_file(bad);
        const std::string before = regular ? ReadFile(bad) : std::string();
        const ToolResult r =
            RunTool({"remove", "--files-from", List({first, bad, last}), "multi", "A"});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(ReadFile(first), done);
        EXPECT_EQ(ReadFile(last), done);
        if (regular) {
            EXPECT_EQ(ReadFile(bad), before);
        }
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(
            Contains(r.err, "protoreg: 3 files: 2 done (2 changed, 0 unchanged), 1 failed\n"))
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// With --json, one line per file in the order of the list, whatever the
// number of files worked on at once; a failed file's line says why.
TEST_F(ToolBatchTest, JsonLinesComeInTheOrderOfTheList) {
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(i == 17 ? dir / "missing.ini" : Home("u" + std::to_string(i)));
    }
    WriteFile(files[5], kEnabled);  // nothing to change there
    const ToolResult r =
        RunTool({"enable", "--json", "--jobs", "4", "--files-from", List(files), "B"});
    EXPECT_EQ(r.status, 3);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), files.size()) << r.out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string head = "{\"version\": 1, \"file\": \"" + InJson(files[i]) + "\", ";
        EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
        const std::string rest = lines[i].substr(head.size());
        if (i == 17) {
            EXPECT_EQ(rest, "\"error\": {\"cause\": \"missing\", \"status\": 3, \"message\": \"" +
                                InJson(files[i]) +
                                ": no such file (use --create to create it)\"}}");
        } else {
            EXPECT_EQ(rest.rfind(i == 5 ? "\"changed\": false" : "\"changed\": true", 0), 0u)
                << rest;
        }
    }
    // No summary with --json: the lines say it all. The failure is told.
    EXPECT_EQ(r.err, "protoreg: " + files[17] + ": no such file (use --create to create it)\n");
}

// Names that end with NUL may hold anything, a line break too; empty names
// are passed over; --create makes a missing file.
TEST_F(ToolBatchTest, NamesMayHoldLineBreaksWithNul) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows file names cannot hold a line break";
#endif
    const std::string odd = Home("line\nbreak");
    const std::string plain = Home("plain");
    const std::string created = dir / "plain/new.ini";
    const std::string list = List({odd, "", plain, created}, '\0');
    const ToolResult r = RunTool({"enable", "-0", "--create", "--files-from", list, "B"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(odd), kEnabled);
    EXPECT_EQ(ReadFile(plain), kEnabled);
    EXPECT_EQ(
        ReadFile(created),
        protoreg::testing::NativeLines(
            "[General]\nAdditionalTypes=B\nActiveTypes=B\nGenerateTypes=B\nRecordedProtocols=\n"));
    // Messages show the line break as \n, so that each stays on one line.
    const std::string shown = dir / "line\\nbreak/settings.ini";
    EXPECT_EQ(r.err, "protoreg: " + dir / "plain/new.ini" +
                         ": 'B' is a new type: added to the multi list\n"
                         "protoreg: 3 files: 3 done (3 changed, 0 unchanged), 0 failed\n");
    // Without -0, the same list is cut at the line break.
    const ToolResult lines = RunTool({"show", "--files-from", List({odd})});
    EXPECT_EQ(lines.status, 3);
    EXPECT_TRUE(Contains(lines.err, "protoreg: " + dir / "line: no such file\n")) << lines.err;
    // Each line of plain output starts with the file's name.
    const ToolResult shownLines =
        RunTool({"get", "-0", "--files-from", List({odd, plain}, '\0'), "active"});
    EXPECT_EQ(shownLines.out,
              shown + ": A\n" + shown + ": B\n" + plain + ": A\n" + plain + ": B\n");
}

// The reading commands work over many files too; check answers 1 when the
// type is unknown in one of them.
TEST_F(ToolBatchTest, ReadingCommandsOverManyFiles) {
    const std::string a = Home("a");
    const std::string b = Home("b", "[General]\nAdditionalTypes=C\nActiveTypes=C\n");
    const std::string list = List({a, b});
    ToolResult r = RunTool({"check", "--files-from", list, "A"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, a + ": known:    yes\n" + a + ": active:   yes\n" + a + ": generate: yes\n" +
                         b + ": known:    no\n" + b + ": active:   no\n" + b + ": generate: no\n");
    EXPECT_EQ(r.err, "protoreg: 2 files: 2 done (1 known, 1 not known), 0 failed\n");
    r = RunTool({"check", "-q", "--files-from", list, "C"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out + r.err, "");
    r = RunTool({"show", "--files-from", list});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, b + ": multi (1):      C\n")) << r.out;
    r = RunToolWithInput({"lint", "--json", "--files-from", "-"}, a + "\n" + b + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
    // An empty list is no work, and no error.
    r = RunTool({"enable", "--files-from", List({}), "A"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "protoreg: 0 files: 0 done (0 changed, 0 unchanged), 0 failed\n");
}

// A dry run over many files prints one diff per file that would change, one
// after the other, and writes nothing.
TEST_F(ToolBatchTest, ADryRunConcatenatesTheDiffs) {
    const std::string a = Home("a");
    const std::string b = Home("b", kEnabled);
    const std::string c = Home("c");
    const ToolResult r = RunTool({"enable", "--dry-run", "--files-from", List({a, b, c}), "B"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string hunk =
        "@@ -1,4 +1,5 @@\n [General]\n AdditionalTypes=A,B\n-ActiveTypes=A\n+ActiveTypes=A,B\n"
        " GenerateTypes=A\n+RecordedProtocols=\n";
    EXPECT_EQ(r.out,
              "--- " + a + "\n+++ " + a + "\n" + hunk + "--- " + c + "\n+++ " + c + "\n" + hunk);
    EXPECT_EQ(r.err, "protoreg: 3 files: 3 done (2 to change, 1 unchanged), 0 failed\n");
    EXPECT_EQ(ReadFile(a), kSettings);
    EXPECT_EQ(ReadFile(c), kSettings);
}

// A usage error is found before any file is touched; so is a list that
// cannot be read.
TEST_F(ToolBatchTest, NothingIsTouchedOnAUsageError) {
    const std::string a = Home("a");
    const std::string list = List({a});
    const std::vector<std::string> cases[] = {
        {"enable", "--files-from", list, ""},
        {"edit", "--files-from", list, "enable", "B", "add", "hidden", "C"},
        {"enable", "--files-from", list, "B", "--jobs", "0"},
        {"set", "--files-from", list, "generate", ""},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(a), kSettings);
    }
    const ToolResult r = RunTool({"enable", "--files-from", dir / "no-list", "B"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "protoreg: cannot read the list of files " + dir / "no-list" + ": no such file\n");
}

// The progress line goes to a terminal only: never to a pipe or a file.
TEST_F(ToolBatchTest, ProgressIsShownOnlyOnATerminal) {
    std::vector<std::string> files;
    for (int i = 0; i < 30; ++i) {
        files.push_back(Home("u" + std::to_string(i)));
    }
    const std::string list = List(files);
    const std::string summary = "protoreg: 30 files: 30 done (30 changed, 0 unchanged), 0 failed";

    const ToolResult toFile = RunTool({"enable", "--files-from", list, "B"});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.err, summary + "\n");

    const ToolResult onTerminal = RunToolOnTerminal({"disable", "--files-from", list, "B"});
    if (onTerminal.status == protoreg::testing::kNoTerminal) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    EXPECT_EQ(onTerminal.status, 0);
    EXPECT_TRUE(Contains(onTerminal.err, "\rprotoreg: 0 of 30 files")) << onTerminal.err;
    // Cleared before the summary: the line is blanked and the cursor back at
    // its start.
    const std::size_t end = onTerminal.err.rfind(summary);
    ASSERT_NE(end, std::string::npos) << onTerminal.err;
    const std::size_t blank = onTerminal.err.rfind('\r', end - 2);
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(onTerminal.err.substr(end - 1, 1), "\r");
    EXPECT_EQ(onTerminal.err.substr(blank + 1, end - 2 - blank).find_first_not_of(' '),
              std::string::npos)
        << onTerminal.err;
    EXPECT_EQ(onTerminal.err.substr(end), summary + "\r\n");
}

}  // namespace
