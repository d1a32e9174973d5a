#include "RunTool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/TestFiles.h"

namespace protoreg::testing {

namespace {

// Makes the tool the program of this (child) process; never returns.
[[noreturn]] void ExecTool(const std::vector<std::string>& args) {
    std::vector<std::string> copies = args;
    std::string tool = PROTOREG_TOOL;
    std::vector<char*> argv{tool.data()};
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& args, bool unprivileged,
                   const std::vector<std::string>& environment) {
    TempDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        if (unprivileged && !BecomeUnprivileged()) {
            ::_exit(125);
        }
        for (const std::string& setting : environment) {
            const std::size_t equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        ExecTool(args);
    }
    ToolResult result;
    result.status = WaitForTool(child);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

pid_t StartTool(const std::vector<std::string>& args) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ExecTool(args);
    }
    return child;
}

int WaitForTool(pid_t child) {
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace protoreg::testing
