// The protoreg command-line tool, run as its own program on temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace {

using protoreg::testing::Exists;
using protoreg::testing::ListDirectory;
using protoreg::testing::ReadFile;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool with `args`; as the user nobody when `unprivileged` and the
// tests run as root, so that file permissions apply.
Result RunTool(const std::vector<std::string>& args, bool unprivileged = false) {
    TempDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    std::vector<char*> argv;
    std::string tool = PROTOREG_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        if (unprivileged && !protoreg::testing::BecomeUnprivileged()) {
            ::_exit(125);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result result;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ToolTest : public ::testing::Test {
  protected:
    TempDir dir;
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

struct EditCase {
    const char* name;
    std::string before;
    std::vector<std::string> args;  // FILE is inserted after the command
    std::string after;
};

TEST_F(ToolTest, EditingCommandsSaveTheirChange) {
    const std::string base =
        "; kept\n[General]\nType=Single\nAdditionalTypes=A,B\nActiveTypes=A\n"
        "GenerateTypes=B\nRecordedProtocols=R\n[Other]\nKey=kept\n";
    const auto with = [](const char* multi, const char* active, const char* generate,
                         const char* recorded) {
        return std::string("; kept\n[General]\nType=Single\nAdditionalTypes=") + multi +
               "\nActiveTypes=" + active + "\nGenerateTypes=" + generate +
               "\nRecordedProtocols=" + recorded + "\n[Other]\nKey=kept\n";
    };
    const EditCase cases[] = {
        {"enable known and new types",
         base,
         {"enable", "B", "C D"},
         with("A,B,C D", "A,B,C D", "B", "R")},
        {"disable", base, {"disable", "A", "E"}, with("A,B,E", "", "B", "R")},
        {"generate", base, {"generate", "A"}, with("A,B", "A", "B,A", "R")},
        {"no-generate", base, {"no-generate", "B"}, with("A,B", "A", "", "R")},
        {"set multi", base, {"set", "multi", "X,,Y"}, with("X,,Y", "A", "B", "R")},
        {"set active", base, {"set", "active", " a , b "}, with("A,B", "\" a , b \"", "B", "R")},
        {"set generate", base, {"set", "generate", "G"}, with("A,B", "A", "G", "R")},
        {"set recorded", base, {"set", "recorded", "P,Q"}, with("A,B", "A", "B", "P,Q")},
        {"set recorded to nothing", base, {"set", "recorded", ""}, with("A,B", "A", "B", "")},
        {"a type starting with dashes after --",
         base,
         {"enable", "--", "--odd"},
         with("A,B,--odd", "A,--odd", "B", "R")},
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
        args.insert(args.begin() + 1, file);
        const Result r = RunTool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(file), c.after);
        EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"settings.ini"});
    }
}

TEST_F(ToolTest, EmptyTextThatTheLibraryWouldIgnoreIsRefused) {
    const std::string before = "[General]\nAdditionalTypes=A\nActiveTypes=A\nGenerateTypes=A\n";
    for (const char* list : {"multi", "active", "generate"}) {
        SCOPED_TRACE(list);
        WriteFile(file, before);
        const Result r = RunTool({"set", file, list, ""});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(
            Contains(r.err, "protoreg: the " + std::string(list) + " list cannot be emptied"))
            << r.err;
        EXPECT_EQ(ReadFile(file), before);
    }
}

TEST_F(ToolTest, AMissingFileIsCreatedOnlyOnRequest) {
    Result r = RunTool({"enable", file, "A"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "no such file (use --create to create it)")) << r.err;
    EXPECT_FALSE(Exists(file));

    for (const char* command : {"show", "check"}) {
        SCOPED_TRACE(command);
        r = command == std::string("show") ? RunTool({command, file})
                                           : RunTool({command, file, "A"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "protoreg: " + file + ": no such file\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(Exists(file));
    }

    r = RunTool({"enable", "--create", file, "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(file),
              "[General]\nAdditionalTypes=A\nActiveTypes=A\nGenerateTypes=\nRecordedProtocols=\n");

    r = RunTool({"enable", "--create", dir / "absent/settings.ini", "A"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "could not be saved")) << r.err;
}

TEST_F(ToolTest, ReportsFilesItCannotReadOrWrite) {
    const std::string before = "[General]\nAdditionalTypes=A\n";
    WriteFile(file, before);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    Result r = RunTool({"enable", file, "B"}, true);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "protoreg: " + file + ": the changes could not be saved")) << r.err;
    EXPECT_EQ(ReadFile(file), before);
    // Nothing to change: nothing to save, so nothing fails.
    r = RunTool({"check", file, "A"}, true);
    EXPECT_EQ(r.status, 0);

    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", file}, {"enable", file, "B"}}) {
        SCOPED_TRACE(args[0]);
        r = RunTool(args, true);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Contains(r.err, "protoreg: " + file + ": cannot read")) << r.err;
    }
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(ReadFile(file), before);

    r = RunTool({"show", dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "protoreg: " + dir.path() + ": not a regular file\n");
}

TEST_F(ToolTest, RejectsBadUsage) {
    WriteFile(file, "[General]\nAdditionalTypes=A\n");
    const std::vector<std::string> cases[] = {
        {},
        {"frobnicate", file},
        {"show"},
        {"show", file, "extra"},
        {"show", "--create", file},
        {"check", file},
        {"enable", file},
        {"enable", "--json", file, "A"},
        {"set", file, "multi"},
        {"set", file, "hidden", "A"},
        {"enable", "", "A"},
        {"enable", file, "two\nlines"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result r = RunTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("protoreg: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(file), "[General]\nAdditionalTypes=A\n");
}

TEST_F(ToolTest, HelpAndVersion) {
    Result r = RunTool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "Usage: protoreg COMMAND")) << r.out;
    for (const char* command :
         {"show", "check", "enable", "disable", "generate", "no-generate", "set"}) {
        SCOPED_TRACE(command);
        r = RunTool({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Contains(r.out, std::string("Usage: protoreg ") + command)) << r.out;
    }
    r = RunTool({"enable", "--help"});
    EXPECT_TRUE(Contains(r.out, "is\nwritten to it")) << r.out;
    r = RunTool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("protoreg ", 0), 0u);
}

}  // namespace
