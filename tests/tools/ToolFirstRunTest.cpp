// What a new administrator runs into on a first trial of the tool: a shell
// pattern in place of FILE, names the file does not know, the tool's own
// output, standard input and pipes.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::Contains;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::RunToolWithInput;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

class ToolFirstRunTest : public protoreg::testing::ToolTestBase {};

const std::string kSettings =
    "[General]\nAdditionalTypes=Alpha,Beta\nActiveTypes=Alpha\n"
    "GenerateTypes=Alpha\nRecordedProtocols=\n";

struct PatternCase {
    const char* name;
    std::vector<std::string> types;  // after the files the pattern gave
    int status;
};

// `enable glob/*.ini Gamma` gives the shell's files as types: a type that is
// the path of a file like FILE is refused, pointing to --files-from, and no
// file changes. A type with a '/' that names no file stays a type.
TEST_F(ToolFirstRunTest, APatternOfFilesIsNotTakenForTypes) {
    const std::string glob = dir / "glob";
    std::filesystem::create_directory(glob);
    const std::vector<std::string> files = {glob + "/u1.ini", glob + "/u2.ini", glob + "/u3.ini"};
    const PatternCase cases[] = {
        {"the files of a pattern", {files[1], files[2], "Gamma"}, 2},
        {"one file of a pattern in an edit's steps", {"Gamma", "disable", files[2]}, 2},
        {"a type with a slash", {"HTTP/2"}, 0},
        {"a path that names no file", {glob + "/u4.ini"}, 0},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& each : files) {
            WriteFile(each, kSettings);
        }
        std::vector<std::string> args = {Contains(c.name, "steps") ? "edit" : "enable", files[0]};
        if (args[0] == "edit") {
            args.push_back("enable");
        }
        args.insert(args.end(), c.types.begin(), c.types.end());
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_TRUE(Contains(r.err, "is the name of a file")) << r.err;
            EXPECT_TRUE(Contains(r.err, "--files-from")) << r.err;
            EXPECT_EQ(ReadFile(files[0]), kSettings);
        } else {
            EXPECT_TRUE(Contains(ReadFile(files[0]), "ActiveTypes=Alpha," + c.types[0]));
        }
        EXPECT_EQ(ReadFile(files[1]), kSettings);
    }
}

// The tool never warns about what it wrote itself: a new file's generate
// list is saved empty, which a load reads as the active list.
TEST_F(ToolFirstRunTest, ANewFileGetsNoWarningAboutItsOwnLists) {
    const ToolResult r = RunTool({"enable", "--create", file, "A"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "protoreg: " + file + ": 'A' is a new type: added to the multi list\n");
    EXPECT_FALSE(Contains(r.err, "warning")) << r.err;
}

struct StreamCase {
    const char* name;
    std::vector<std::string> args;  // FILE is "-"
    std::string out;
};

// The reading commands take "-" for standard input; edits do not.
TEST_F(ToolFirstRunTest, ReadingCommandsReadStandardInput) {
    const StreamCase cases[] = {
        {"show",
         {"show", "-"},
         "multi (2):      Alpha,Beta\nactive (1):     Alpha\ngenerate (1):   Alpha\nrecorded (0):  "
         " \n"},
        {"get", {"get", "-", "multi"}, "Alpha\nBeta\n"},
        {"check", {"check", "-q", "-", "Beta"}, ""},
        {"lint", {"lint", "-"}, ""},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult r = RunToolWithInput(c.args, kSettings);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    const ToolResult r = RunToolWithInput({"enable", "-", "A"}, kSettings);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "standard input cannot be edited")) << r.err;
}

// A pipe given as FILE (as <(command) gives one) is read by the reading
// commands; an edit refuses it at once, without waiting for a writer.
TEST_F(ToolFirstRunTest, APipeIsReadButNeverEdited) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX FIFOs only: a Windows pipe is no file in a directory";
#else
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const bool written = fd >= 0 && ::write(fd, kSettings.data(), kSettings.size()) ==
                                            static_cast<ssize_t>(kSettings.size());
        ::_exit(written ? 0 : 1);
    }
    const ToolResult read = RunTool({"get", fifo, "active"});
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "Alpha\n");

    for (const char* command : {"enable", "disable"}) {
        SCOPED_TRACE(command);
        const ToolResult edit = RunTool({command, fifo, "A"});
        EXPECT_EQ(edit.status, 3);
        EXPECT_EQ(edit.err, "protoreg: " + fifo + ": not a regular file\n");
    }
    // Over many files, only regular files are read: a pipe cannot stall the
    // run.
    WriteFile(dir / "list", fifo + "\n");
    const ToolResult listed = RunTool({"show", "--files-from", dir / "list"});
    EXPECT_EQ(listed.status, 3);
    EXPECT_TRUE(Contains(listed.err, "protoreg: " + fifo + ": not a regular file\n")) << listed.err;
#endif
}

}  // namespace
