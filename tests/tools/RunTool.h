// Runs the protoreg tool as its own program, for the tool's tests.
#ifndef PROTOREG_TESTS_TOOLS_RUNTOOL_H
#define PROTOREG_TESTS_TOOLS_RUNTOOL_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace protoreg::testing {

struct ToolResult {
    int status = -1;  // the exit status; -1 when the tool did not exit
    std::string out;
    std::string err;
};

// Runs the tool with `args` and waits for it; as the user nobody when
// `unprivileged` and the tests run as root, so that file permissions apply.
// `environment` holds NAME=VALUE settings for it.
ToolResult RunTool(const std::vector<std::string>& args, bool unprivileged = false,
                   const std::vector<std::string>& environment = {});

// Runs the tool with `args`, `input` on its standard input.
ToolResult RunToolWithInput(const std::vector<std::string>& args, const std::string& input);

// Runs the tool with `args`, its standard error on a pseudo-terminal (whose
// bytes come back as `err`, line ends as the terminal gives them: CR LF);
// status kNoTerminal where the system gives no pseudo-terminal.
ToolResult RunToolOnTerminal(const std::vector<std::string>& args);
constexpr int kNoTerminal = -2;

// Starts the tool with `args`, its output thrown away, and returns its
// process id; WaitForTool waits for it and gives its exit status (-1 when it
// did not exit).
pid_t StartTool(const std::vector<std::string>& args);
int WaitForTool(pid_t child);

bool Contains(const std::string& text, const std::string& part);

// A temporary directory for each test, and the settings file's path in it.
class ToolTestBase : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string file = dir / "settings.ini";
};

// A settings file with the four lists, a comment and another section.
inline const std::string kBaseSettings =
    "; kept\n[General]\nType=Single\nAdditionalTypes=A,B\nActiveTypes=A\n"
    "GenerateTypes=B,A\nRecordedProtocols=R\n[Other]\nKey=kept\n";

}  // namespace protoreg::testing

#endif  // PROTOREG_TESTS_TOOLS_RUNTOOL_H
