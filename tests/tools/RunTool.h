// Runs the protoreg tool as its own program, for the tool's tests.
#ifndef PROTOREG_TESTS_TOOLS_RUNTOOL_H
#define PROTOREG_TESTS_TOOLS_RUNTOOL_H

#include <sys/types.h>

#include <string>
#include <vector>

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

// Starts the tool with `args`, its output thrown away, and returns its
// process id; WaitForTool waits for it and gives its exit status (-1 when it
// did not exit).
pid_t StartTool(const std::vector<std::string>& args);
int WaitForTool(pid_t child);

bool Contains(const std::string& text, const std::string& part);

}  // namespace protoreg::testing

#endif  // PROTOREG_TESTS_TOOLS_RUNTOOL_H
