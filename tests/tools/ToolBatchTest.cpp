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
         "/nobody/settings.ini: the directory "},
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

// Over many files, a notice that several files give is told once, at the
// end, with their number; one that a single file gives, with its name; a
// failure as it happens. --json gives each file's own notices in its line.
TEST_F(ToolBatchTest, RepeatedNoticesAreToldOnceAtTheEnd) {
    const std::string without =
        "[General]\nAdditionalTypes=A\nActiveTypes=A\nGenerateTypes=A\n"
        "RecordedProtocols=Z\n";
    std::vector<std::string> files;
    for (const char* user : {"u1", "u2", "u3", "u4"}) {
        files.push_back(Home(user, without));
    }
    files.push_back(Home("u5",
                         "[General]\nAdditionalTypes=A\nActiveTypes=A\nGenerateTypes=A\n"
                         "RecordedProtocols=HTTP\n"));
    const std::string missing = dir / "u6.ini";
    files.insert(files.begin() + 2, missing);
    const std::string list = List(files);

    const ToolResult r =
        RunTool({"remove", "--jobs", "3", "--files-from", list, "recorded", "HTTP", "Z"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "protoreg: " + missing +
                         ": no such file\n"
                         "protoreg: 4 files: 'HTTP' is not in the recorded list: nothing to "
                         "remove\n"
                         "protoreg: " +
                         files.back() +
                         ": 'Z' is not in the recorded list: nothing to remove\n"
                         "protoreg: 6 files: 5 done (5 changed, 0 unchanged), 1 failed\n");

    // The same run as JSON: every line with its own notes.
    for (const std::string& file : files) {
        if (file != missing) {
            WriteFile(file, without);
        }
    }
    const ToolResult json =
        RunTool({"remove", "--json", "--files-from", list, "recorded", "HTTP", "Z"});
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), files.size()) << json.out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const bool notes = Contains(lines[i],
                                    "\"notes\": [{\"level\": \"note\", \"message\": "
                                    "\"'HTTP' is not in the recorded list: nothing to "
                                    "remove\"}]");
        EXPECT_EQ(notes, files[i] != missing) << lines[i];
    }
}

// -q: an edit over many files tells its failures and nothing else; the one
// file of a run, nothing where it succeeds.
TEST_F(ToolBatchTest, QuietEditsTellOnlyFailures) {
    const std::string first = Home("first");
    const std::string missing = dir / "nobody/settings.ini";
    const std::string last = Home("last");
    ToolResult r = RunTool({"enable", "-q", "--files-from", List({first, missing, last}), "New"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "protoreg: " + missing + ": the directory " + dir / "nobody" + " does not exist\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(ReadFile(first), "AdditionalTypes=A,B,New\n"));
    r = RunTool({"enable", "--quiet", last, "Newer", " blank"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(ReadFile(last), "AdditionalTypes=A,B,New,Newer, blank\n"));
}

// -l names the files that an edit changed (a dry run: would change), or
// for which check answers yes, in the order of the list; -z ends each name
// with NUL. check --active and --generate ask those questions instead of
// "known".
TEST_F(ToolBatchTest, ListFilesNamesWhatChangedOrSaidYes) {
    const std::string plain = Home("plain");
    const std::string enabled = Home("enabled", kEnabled);
    const std::string odd = Home("odd name");
    const std::string list = List({plain, enabled, odd});

    ToolResult r = RunTool({"enable", "-l", "--dry-run", "--files-from", list, "B"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain + "\n" + odd + "\n");
    EXPECT_EQ(ReadFile(plain), kSettings) << "a dry run wrote";
    r = RunTool({"check", "-l", "--active", "--files-from", list, "B"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, enabled + "\n");

    r = RunTool({"enable", "--list-files", "-z", "--files-from", list, "B"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.rawOut, plain + '\0' + odd + '\0');
    EXPECT_EQ(ReadFile(plain), kEnabled);
    EXPECT_TRUE(Contains(r.err, "protoreg: 3 files: 3 done (2 changed, 1 unchanged), 0 failed"))
        << r.err;

    // Each file now has B active, and A marked for generation only.
    const struct {
        std::vector<std::string> question;
        const char* type;
        int status;
        const char* summary;
    } cases[] = {
        {{}, "B", 0, "(3 known, 0 not known)"},
        {{"--active"}, "B", 0, "(3 active, 0 not active)"},
        {{"--generate"}, "B", 1, "(0 marked for generation, 3 not marked)"},
        {{"--generate"}, "A", 0, "(3 marked for generation, 0 not marked)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        std::vector<std::string> args = {"check", "-l", "--files-from", list};
        args.insert(args.end(), c.question.begin(), c.question.end());
        args.push_back(c.type);
        r = RunTool(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.status == 0 ? plain + "\n" + enabled + "\n" + odd + "\n" : "");
        EXPECT_TRUE(Contains(r.err, c.summary)) << r.err;
    }
}

}  // namespace
