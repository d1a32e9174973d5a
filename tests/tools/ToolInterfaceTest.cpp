// The command line of the protoreg tool: usage errors, help and version, and
// one source for the commands and options that the help, the man page and
// the bash completion name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::Contains;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::TempDir;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

class ToolInterfaceTest : public protoreg::testing::ToolTestBase {};

const std::string kBase = "[General]\nAdditionalTypes=A,B\nActiveTypes=A\n";

TEST_F(ToolInterfaceTest, RejectsBadUsage) {
    WriteFile(file, "[General]\nAdditionalTypes=A\n");
    const std::vector<std::string> cases[] = {
        {},
        {"frobnicate", file},
        {"show"},
        {"show", file, "extra"},
        {"show", "--create", file},
        {"show", "-j", file},
        {"check", file},
        {"enable", file},
        {"enable", "--json", "-q", file, "A"},
        {"show", "-0", file},
        {"get", "-z", "--json", file, "active"},
        {"enable", "--jobs", "0", "--files-from", file, "A"},
        {"enable", "--jobs=many", file, "A"},
        {"show", "--files-from", file, file},
        {"show", "--files-from", ""},
        {"enable", "--files-from", file, file},
        {"edit", file},
        {"edit", file, "frobnicate", "A"},
        {"edit", file, "enable"},
        {"edit", file, "enable", "A", "add", "hidden", "A"},
        {"edit", file, "set", "multi"},
        {"edit", "--steps", "-", file, "enable", "A"},
        {"edit", "--steps", "-", "--files-from", "-"},
        {"enable", "--steps", "-", file},
        {"lint"},
        {"lint", "-q", file},
        {"enable", file, "-x"},
        {"set", file, "multi"},
        {"set", file, "hidden", "A"},
        {"enable", "", "A"},
        {"--version", "show", file},
        {"enable", "--wait", "-1", file, "A"},
        {"enable", "--wait=soon", file, "A"},
        {"enable", file, "A", "--wait"},
        {"enable", "--dry-run=yes", file, "A"},
        {"show", "--wait", "5", file},
        {"check", "-l", "--json", file, "A"},
        {"check", "-l", "-q", file, "A"},
        {"enable", "-l", "--diff", file, "A"},
        {"enable", "-z", file, "A"},
        {"check", "--active", "--generate", file, "A"},
        {"enable", "--active", file, "A"},
        {"lint", "-l", file},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("protoreg: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(file), "[General]\nAdditionalTypes=A\n");
}

TEST_F(ToolInterfaceTest, HelpAndVersion) {
    ToolResult r = RunTool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "Usage: protoreg COMMAND")) << r.out;
    // -h anywhere before -- asks for help, and changes nothing.
    WriteFile(file, kBase);
    r = RunTool({"enable", file, "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "section SAVING")) << r.out;
    EXPECT_EQ(ReadFile(file), kBase);
    r = RunTool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("protoreg ", 0), 0u);
}

// The lines of `text` from the line `heading` to the next empty line.
std::vector<std::string> Section(const std::string& text, const std::string& heading) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == heading) {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The commands a help lists: the first word of each "  NAME ..." line.
std::vector<std::string> HelpCommands(const std::string& help) {
    std::vector<std::string> commands;
    for (const std::string& line : Section(help, "Commands:")) {
        if (line.rfind("  ", 0) == 0 && line[2] != ' ') {
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return commands;
}

// The spellings of each option a help lists ("-q, --quiet" gives both).
std::vector<std::vector<std::string>> HelpOptions(const std::string& help) {
    std::vector<std::vector<std::string>> options;
    for (const std::string& line : Section(help, "Options:")) {
        if (line.rfind("  -", 0) != 0) {
            continue;
        }
        std::vector<std::string> spellings;
        std::istringstream words(line.substr(2, line.find("  ", 2) - 2));
        for (std::string word; words >> word;) {
            if (word[0] == '-') {
                spellings.push_back(word.back() == ',' ? word.substr(0, word.size() - 1) : word);
            }
        }
        options.push_back(spellings);
    }
    return options;
}

// What the bash completion offers for the word `current` after the words
// `before` of a command line.
std::set<std::string> Completions(const std::string& before, const std::string& current) {
    TempDir scratch;
    const std::string script = scratch / "complete.sh";
    WriteFile(script, "source '" + std::string(PROTOREG_COMPLETION) +
                          "'\nread -r -a COMP_WORDS <<<'" + before + "'\nCOMP_WORDS+=('" + current +
                          "')\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_protoreg\n"
                          "printf '%s\\n' \"${COMPREPLY[@]}\" > '" +
                          scratch / "out" + "'\n");
    const std::string command = "cd / && bash '" + script + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::set<std::string> replies;
    std::istringstream in(ReadFile(scratch / "out"));
    for (std::string reply; std::getline(in, reply);) {
        if (!reply.empty()) {
            replies.insert(reply);
        }
    }
    return replies;
}

// A name as the man page's roff source writes it: each '-' escaped.
std::string Roff(const std::string& name) {
    std::string escaped;
    for (const char c : name) {
        escaped += c == '-' ? "\\-" : std::string(1, c);
    }
    return escaped;
}

#if defined(_WIN32)
constexpr bool kBashCompletion = false;  // POSIX systems only
#else
constexpr bool kBashCompletion = true;
#endif

// The help is the one source of the commands and options: each command has
// a help of its own, the man page describes each command and option, and
// the bash completion offers each where it applies and nothing else.
TEST_F(ToolInterfaceTest, TheManPageAndTheCompletionFollowTheHelp) {
    const std::string manual = ReadFile(PROTOREG_MAN_PAGE);
    const std::string help = RunTool({"--help"}).out;
    const std::vector<std::string> commands = HelpCommands(help);
    ASSERT_FALSE(commands.empty()) << help;
    if (kBashCompletion) {
        EXPECT_EQ(Completions("protoreg", ""),
                  std::set<std::string>(commands.begin(), commands.end()));
    }
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(Contains(manual, "\n.BI " + Roff(command) + " ") ||
                    Contains(manual, "\n.BR " + Roff(command) + " "))
            << "the man page describes no command " << command;
        const ToolResult commandHelp = RunTool({command, "--help"});
        EXPECT_EQ(commandHelp.status, 0);
        EXPECT_TRUE(Contains(commandHelp.out, "Usage: protoreg " + command + " "));
        EXPECT_TRUE(Contains(commandHelp.out, "Exit status: 0 success"));
        if (!kBashCompletion) {
            continue;
        }
        std::set<std::string> offered = Completions("protoreg " + command, "-");
        for (const std::vector<std::string>& spellings : HelpOptions(commandHelp.out)) {
            std::size_t found = 0;
            for (const std::string& spelling : spellings) {
                found += offered.erase(spelling);
            }
            EXPECT_EQ(found, 1u) << "the completion offers " << spellings.back() << " " << found
                                 << " times";
        }
        EXPECT_TRUE(offered.empty()) << "the completion offers more: " << *offered.begin();
    }
    for (const std::vector<std::string>& spellings : HelpOptions(help)) {
        for (const std::string& spelling : spellings) {
            EXPECT_TRUE(Contains(manual, Roff(spelling)))
                << "the man page does not name " << spelling;
        }
    }
    for (const char* status : {".B 0", ".B 1", ".B 2", ".B 3"}) {
        EXPECT_TRUE(Contains(manual, status)) << status;
    }
}

// The steps of an edit are the edit commands, and only they: the usage error
// names them, the tool takes each as a step and refuses any other command,
// and the completion offers them as steps, with the list names after a step
// that the tool wants a LIST for.
TEST_F(ToolInterfaceTest, TheStepsOfAnEditAreTheEditCommands) {
    WriteFile(file, kBase);
    const std::set<std::string> steps = {"enable", "disable", "generate", "no-generate",
                                         "add",    "remove",  "set"};
    const std::set<std::string> lists = {"multi", "active", "generate", "recorded"};
    ToolResult r = RunTool({"edit", file, "frobnicate", "A"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err,
                         "'frobnicate' is not an edit command: each step starts with enable, "
                         "disable, generate, no-generate, add, remove or set"))
        << r.err;
    if (kBashCompletion) {
        EXPECT_EQ(Completions("protoreg edit f.ini", ""), steps);
    }
    const std::vector<std::string> commands = HelpCommands(RunTool({"--help"}).out);
    ASSERT_FALSE(commands.empty());
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        r = RunTool({"edit", file, command});
        EXPECT_EQ(r.status, 2);
        if (steps.count(command) == 0) {
            EXPECT_TRUE(Contains(r.err, "'" + command + "' is not an edit command")) << r.err;
            continue;
        }
        EXPECT_TRUE(Contains(r.err, "the step " + command + " needs")) << r.err;
        if (kBashCompletion) {
            EXPECT_EQ(Completions("protoreg edit f.ini " + command, ""),
                      Contains(r.err, "needs a LIST") ? lists : steps);
        }
    }
    EXPECT_EQ(ReadFile(file), kBase);
}

// How a save locks, writes and checks the file is told once, in the man
// page, to which each edit's help points; the man page shows examples of
// the ways the tool is used, and names its files and its related tools.
TEST_F(ToolInterfaceTest, TheSavingRulesAreToldOnceInTheManPage) {
    const std::string manual = ReadFile(PROTOREG_MAN_PAGE);
    const std::size_t saving = manual.find("\n.SH SAVING\n");
    ASSERT_NE(saving, std::string::npos);
    EXPECT_TRUE(
        Contains(manual.substr(saving, manual.find("\n.SH ", saving + 1) - saving), "F_OFD_SETLK"));
    for (const char* command :
         {"enable", "disable", "generate", "no-generate", "add", "remove", "set", "edit"}) {
        SCOPED_TRACE(command);
        const std::string help = RunTool({command, "--help"}).out;
        EXPECT_TRUE(Contains(help, "'man protoreg', section SAVING")) << help;
        EXPECT_FALSE(Contains(help, "file description")) << help;
    }
    const std::size_t examples = manual.find("\n.SH EXAMPLES\n");
    ASSERT_NE(examples, std::string::npos);
    const std::string shown =
        manual.substr(examples, manual.find("\n.SH ", examples + 1) - examples);
    for (const char* use : {"\\-\\-files\\-from", "protoreg edit", "\\-\\-dry\\-run", "lint"}) {
        EXPECT_TRUE(Contains(shown, use)) << use;
    }
    EXPECT_TRUE(Contains(manual, "\n.SH FILES\n"));
    EXPECT_TRUE(Contains(manual, "protoreg.schema.json"));
    EXPECT_TRUE(Contains(manual, "\n.SH SEE ALSO\n.BR find (1),"));
}

}  // namespace
