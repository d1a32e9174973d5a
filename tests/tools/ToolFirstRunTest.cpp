// What a new administrator runs into on a first trial of the tool: a shell
// pattern in place of FILE, names the file does not know, the tool's own
// output, standard input and pipes.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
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

// A FIFO or a terminal at a path, which anyone may plant where a settings
// file should be, is refused at once by every command: never opened, never
// waited for, never read. A writer stands ready to feed the FIFO, so that a
// command that opened it would read it rather than hang. Over many files
// the others are still done. The pipes a caller hands over itself are read:
// /dev/fd/N (as <(command) gives it), and "-".
TEST_F(ToolFirstRunTest, OnlyThePipesACallerHandsOverAreRead) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX FIFOs and descriptors only: a Windows pipe is no file in a directory";
#else
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Feeds whoever opens the FIFO, for as long as the test lets it.
        for (;;) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                static_cast<void>(::write(fd, kSettings.data(), kSettings.size()));
                ::close(fd);
            }
            ::usleep(1000);
        }
    }
    const std::string good = dir / "good.ini";
    WriteFile(good, kSettings);
    // A terminal, as a link to it would lead there.
    int master = -1;
    int slave = -1;
    char terminalName[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, terminalName, nullptr, nullptr), 0);
    const std::string terminal = terminalName;
    const struct {
        const char* name;
        std::vector<std::string> args;
    } refused[] = {
        {"show", {"show", fifo}},
        {"get", {"get", fifo, "active"}},
        {"check", {"check", "-q", fifo, "Alpha"}},
        {"lint", {"lint", fifo}},
        {"enable", {"enable", fifo, "A"}},
        {"disable", {"disable", fifo, "A"}},
        {"show of a terminal", {"show", terminal}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err,
                  "protoreg: " + c.args[c.args[1] == "-q" ? 2 : 1] + ": not a regular file\n");
        EXPECT_EQ(r.out, "");
    }
    // lint over several files: the FIFO is one failure among results.
    const ToolResult lint = RunTool({"lint", good, fifo});
    EXPECT_EQ(lint.status, 3);
    EXPECT_TRUE(Contains(lint.err, "protoreg: " + fifo + ": not a regular file\n")) << lint.err;
    EXPECT_TRUE(Contains(lint.err, "2 files: 1 done (1 clean, 0 with findings), 1 failed"))
        << lint.err;
    WriteFile(dir / "list", fifo + "\n" + good + "\n");
    const ToolResult listed = RunTool({"show", "--files-from", dir / "list"});
    EXPECT_EQ(listed.status, 3);
    EXPECT_TRUE(Contains(listed.err, "protoreg: " + fifo + ": not a regular file\n")) << listed.err;
    EXPECT_TRUE(Contains(listed.out, good + ": active (1):")) << listed.out;
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(slave);
    ::close(master);

    // A pipe the caller hands over as a descriptor is read whole.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ASSERT_EQ(::write(pipe[1], kSettings.data(), kSettings.size()),
              static_cast<ssize_t>(kSettings.size()));
    ::close(pipe[1]);
    const ToolResult handed = RunTool({"get", "/dev/fd/" + std::to_string(pipe[0]), "active"});
    ::close(pipe[0]);
    EXPECT_EQ(handed.status, 0) << handed.err;
    EXPECT_EQ(handed.out, "Alpha\n");
    // A device is never read, even handed over: it may never end.
    const int zero = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    const std::string device = "/dev/fd/" + std::to_string(zero);
    const ToolResult endless = RunTool({"show", device});
    ::close(zero);
    EXPECT_EQ(endless.status, 3);
    EXPECT_EQ(endless.err, "protoreg: " + device + ": not a regular file\n");
#endif
}

}  // namespace
