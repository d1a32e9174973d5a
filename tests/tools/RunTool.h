// Runs the protoreg tool as its own program, for the tool's tests.
#ifndef PROTOREG_TESTS_TOOLS_RUNTOOL_H
#define PROTOREG_TESTS_TOOLS_RUNTOOL_H

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "platform/LineEnding.h"
#include "support/TestFiles.h"

namespace protoreg::testing {

// What a run of the tool gave. Its text output ends lines as the system's
// text does (on Windows CR LF); `out` and `err` hold it as a reader of the
// lines sees it, each CR LF as LF, and `rawOut` and `rawErr` byte for byte.
struct ToolResult {
    int status = -1;  // the exit status; -1 when the tool did not exit
    std::string out;
    std::string err;
    std::string rawOut;
    std::string rawErr;
};

#if defined(_WIN32)
using ToolProcess = void*;  // the process's handle
#else
using ToolProcess = pid_t;
#endif

// Runs the tool with `args` and waits for it, `input` on its standard input
// (none: an empty one); as the user nobody when `unprivileged` and the tests
// run as root, so that file permissions apply (POSIX systems only: a test
// that needs it skips elsewhere). `environment` holds NAME=VALUE settings
// for it.
ToolResult RunToolWith(const std::vector<std::string>& args, bool unprivileged,
                       const std::vector<std::string>& environment, const std::string* input);

inline ToolResult RunTool(const std::vector<std::string>& args, bool unprivileged = false,
                          const std::vector<std::string>& environment = {}) {
    return RunToolWith(args, unprivileged, environment, nullptr);
}

// Runs the tool with `args`, `input` on its standard input.
#if !defined(_WIN32)
// Runs the tool with standard output and standard error on a
// pseudo-terminal, as a user at a terminal sees them: `out` holds both.
ToolResult RunToolOnTerminalOutput(const std::vector<std::string>& args);

// Runs the tool with the resource limit `resource` (RLIMIT_NOFILE, say) set
// to `limit`, soft and hard, as `ulimit` sets it.
ToolResult RunToolWithLimit(const std::vector<std::string>& args, int resource,
                            std::uint64_t limit);
#endif

inline ToolResult RunToolWithInput(const std::vector<std::string>& args, const std::string& input) {
    return RunToolWith(args, false, {}, &input);
}

// Runs the tool with `args`, its standard error on a pseudo-terminal (whose
// bytes come back as `err`, line ends as the terminal gives them: CR LF);
// status kNoTerminal where the system gives no pseudo-terminal.
ToolResult RunToolOnTerminal(const std::vector<std::string>& args);
constexpr int kNoTerminal = -2;

// Starts the tool with `args`, its output thrown away, and returns its
// process; WaitForTool waits for it and gives its exit status (-1 when it did
// not exit).
ToolProcess StartTool(const std::vector<std::string>& args);
int WaitForTool(ToolProcess child);

// A path as JSON output gives it: each backslash (Windows' separator)
// escaped.
inline std::string InJson(const std::string& path) {
    std::string escaped;
    for (const char c : path) {
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return escaped;
}

// `text` with each line break the system's own, as a new settings file's
// lines end.
inline std::string NativeLines(const std::string& text) {
    std::string native;
    for (const char c : text) {
        native += c == '\n' ? std::string(platform::kNativeLineEnding) : std::string(1, c);
    }
    return native;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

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
