// lint: a fixture for each finding's code, the line it names, its output as
// text and JSON, and the exit status.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::DataPath;
using protoreg::testing::InJson;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::RunToolWithInput;
using protoreg::testing::TempDir;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

// Runs the tool's lint command on fixture files and on files the tool has just written, and checks
// the exit status and the output. A table pairs a fixture with the findings it must give, and a
// small parser cuts the text output down to line numbers and codes, so that the table does not
// hang on the wording of messages. The wording, the JSON form, standard input and runs over
// several files are checked apart from the table. The last test makes an edit in a fresh directory
// and expects lint to find nothing there.
struct LintCase {
    const char* fixture;                // in tests/data/lint
    std::vector<std::string> findings;  // "LINE: CODE", in order
};

// "LINE: CODE" of each line of lint's text output for `file`.
std::vector<std::string> Findings(const std::string& out, const std::string& file) {
    std::vector<std::string> findings;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 matches only at the very start of the line. A wrong prefix is
        // recorded as a failure, but the loop goes on.
        EXPECT_EQ(line.rfind(file + ":", 0), 0u) << line;
        const std::string rest = line.substr(file.size() + 1);
        // The first ": " ends the line number, so the search for the colon after the code starts
        // behind it. From "6: duplicate-key: text" the search starts at index 3 and the cut leaves
        // "6: duplicate-key".
        findings.push_back(rest.substr(0, rest.find(':', rest.find(": ") + 2)));
    }
    return findings;
}

TEST(ToolLintTest, EachCodeOnItsFixture) {
    const LintCase cases[] = {
        {"clean.ini", {}},
        {"duplicate-section.ini", {"6: duplicate-section"}},
        {"duplicate-key.ini", {"7: duplicate-key"}},
        {"duplicate-name.ini", {"2: duplicate-name"}},
        {"active-not-known.ini", {"3: active-not-known"}},
        {"generate-from-active.ini", {"3: generate-from-active"}},
        {"kxweb-renamed.ini", {"2: kxweb-renamed"}},
        {"blank-ends.ini", {"2: blank-ends"}},
        {"bad-encoding.ini", {"1: bad-encoding"}},
        {"bad-encoding-utf16.ini", {"3: bad-encoding", "3: active-not-known", "5: bad-encoding"}},
        {"no-general.ini", {"3: no-general", "3: generate-from-active"}},
        {"no-settings.ini", {"1: no-settings"}},
        {"empty-file.ini", {"1: empty-file"}},
        {"blank-lines.ini", {"1: empty-file"}},
        {"unclosed-header.ini", {"1: unclosed-header", "1: no-settings"}},
        {"unclosed-extra-keys.ini", {"5: unclosed-header", "6: duplicate-key"}},
    };
    for (const LintCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string file = DataPath(std::string("lint/") + c.fixture);
        // Read before the run, so that the last check of the loop can show that lint leaves the
        // file alone.
        const std::string before = ReadFile(file);
        const ToolResult r = RunTool({"lint", file});
        EXPECT_EQ(r.status, c.findings.empty() ? 0 : 1) << r.err;
        // The vectors are compared whole, so a finding too many, one too few or two in another
        // order fails the case.
        EXPECT_EQ(Findings(r.out, file), c.findings) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(file), before);
    }
}

TEST(ToolLintTest, TextJsonStandardInputAndFailures) {
    const std::string file = DataPath("lint/duplicate-name.ini");
    ToolResult r = RunTool({"lint", file});
    EXPECT_EQ(r.out, file + ":2: duplicate-name: 'A' stands twice in the multi list\n");
    r = RunTool({"lint", "--json", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"version\": 1, \"file\": \"" + InJson(file) +
                         "\", \"findings\": [{\"line\": 2, \"code\": \"duplicate-name\", "
                         "\"message\": \"'A' stands twice in the multi list\"}]}\n");
    // With "-" the text comes from standard input, and "-" takes the place of the file name in the
    // output.
    r = RunToolWithInput({"lint", "-"}, ReadFile(DataPath("lint/blank-ends.ini")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "-:2: blank-ends: ' B' in the multi list has blanks at an end\n");
    // Several FILEs: the worst status, and a summary.
    r = RunTool({"lint", DataPath("lint/clean.ini"), file, DataPath("lint/none.ini")});
    // The three files alone would give 0, 1 and 3, and the highest wins. A file with findings
    // still counts as done in the summary; only the missing one counts as failed.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "protoreg: " + DataPath("lint/none.ini") +
                         ": no such file\nprotoreg: 3 files: 2 done (1 clean, 1 with findings), "
                         "1 failed\n");
    r = RunTool({"lint", DataPath("lint/clean.ini"), DataPath("lint/clean.ini")});
    EXPECT_EQ(r.status, 0);
    // A file that holds no settings at all is a finding, in JSON too.
    r = RunTool({"lint", "--json", PROTOREG_MAN_PAGE});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // Only the start of the findings is matched, so the message's wording is left open here.
    EXPECT_NE(r.out.find("\"findings\": [{\"line\": 1, \"code\": \"no-settings\""),
              std::string::npos)
        << r.out;
}

// What the tool's own edits write, lint passes: the tool writes the lists
// as a load reads them, so that no load rule fires on its files.
TEST(ToolLintTest, WhatTheToolWritesIsClean) {
    const struct {
        const char* name;
        const char* before;  // nullptr: no file yet
        std::vector<std::string> edit;
    } cases[] = {
        {"a new file", nullptr, {"enable", "--create", "Citrix"}},
        {"a new file with a recorded type only", nullptr, {"add", "--create", "recorded", "R"}},
        {"no settings yet", "[Display]\nWidth=80\n", {"enable", "--create", "A", "B"}},
        {"types from ExtraKeys", "[ExtraKeys]\nAdditionalTypes=X\n", {"enable", "Y"}},
        {"an empty generate list",
         "[General]\nAdditionalTypes=A,B\nActiveTypes=A\nGenerateTypes=\n",
         {"enable", "B"}},
        {"KXWeb next to SapGui in a Multi file",
         "[General]\nType=Multi\nAdditionalTypes=SapGui\nActiveTypes=SapGui\n"
         "GenerateTypes=SapGui\n",
         {"enable", "KXWeb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that a case with no file yet does not meet the file of
        // the case before.
        TempDir dir;
        const std::string file = dir / "settings.ini";
        if (c.before != nullptr) {
            WriteFile(file, c.before);
        }
        std::vector<std::string> args = c.edit;
        // FILE goes right behind the command word: "add --create recorded R" becomes "add FILE
        // --create recorded R".
        args.insert(args.begin() + 1, file);
        const ToolResult edit = RunTool(args);
        // A failed edit ends the whole test here, since lint's answer would then say nothing about
        // what the tool writes.
        ASSERT_EQ(edit.status, 0) << edit.err;
        const ToolResult r = RunTool({"lint", file});
        EXPECT_EQ(r.status, 0) << ReadFile(file);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
