/*
 * Runs the tool in a forked child and gathers its exit status and output. The child rearranges its
 * standard streams, applies what the caller asked for and then becomes the tool; the parent
 * collects the output from files in a temporary directory or from a pseudo-terminal. Setup that
 * fails in the child shows up as an exit status from 124 to 127, which a test sees in place of the
 * tool's own. WaitForTool reaps the child for the blocking runs, and a caller of StartTool has to
 * call it itself.
 */
#include "RunTool.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "support/TestFiles.h"

namespace protoreg::testing {

namespace {

// Makes the tool the program of this (child) process; never returns.
[[noreturn]] void ExecTool(const std::vector<std::string>& args) {
    // execv wants writable, null-terminated strings, so the arguments are copied. `argv` points
    // into `copies` and `tool`, which must stay unchanged until the exec.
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

namespace {

// Runs the tool as RunToolWith does; `limit`, when given, is applied to the
// tool's process (soft and hard) just before it starts.
ToolResult RunToolLimited(const std::vector<std::string>& args, bool unprivileged,
                          const std::vector<std::string>& environment, const std::string* input,
                          const std::pair<int, std::uint64_t>* limit) {
    TempDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    const std::string inPath = capture / "in";
    // The input is written in full before the fork, so the child reads a finished file from its
    // start.
    if (input != nullptr) {
        WriteFile(inPath, *input);
    }
    // The child leaves this function only through exec or _exit, so the destructor of `capture`
    // runs in the parent alone.
    const pid_t child = ::fork();
    if (child == 0) {
        if (input != nullptr) {
            const int in = ::open(inPath.c_str(), O_RDONLY);
            if (in < 0 || ::dup2(in, 0) < 0) {
                ::_exit(126);
            }
        }
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        // The tool starts with the standard streams only.
        for (const int fd : {out, err}) {
            // If a standard stream was closed beforehand, open may itself return 1 or 2, and
            // closing that would undo the redirection.
            if (fd > 2) {
                ::close(fd);
            }
        }
        // This comes after the capture files are opened: descriptors already open keep working
        // once the process has lost the right to open those paths.
        if (unprivileged && !BecomeUnprivileged()) {
            ::_exit(125);
        }
        for (const std::string& setting : environment) {
            // The first '=' splits the setting, so "A=b=c" sets A to "b=c".
            const std::size_t equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        if (limit != nullptr) {
            // Under a limit the tool starts with the standard streams only,
            // whatever this test process has open.
            for (int fd = 3; fd < 1024; ++fd) {
                ::close(fd);
            }
            const rlimit value{static_cast<rlim_t>(limit->second),
                               static_cast<rlim_t>(limit->second)};
            // The limit comes last so that a low one on descriptors cannot make the opens and dup2
            // calls above fail.
            if (::setrlimit(limit->first, &value) != 0) {
                ::_exit(124);
            }
        }
        ExecTool(args);
    }
    ToolResult result;
    // Waiting comes before reading, as the files are complete only once the tool has ended.
    result.status = WaitForTool(child);
    result.out = result.rawOut = ReadFile(outPath);
    result.err = result.rawErr = ReadFile(errPath);
    return result;
}

}  // namespace

ToolResult RunToolWith(const std::vector<std::string>& args, bool unprivileged,
                       const std::vector<std::string>& environment, const std::string* input) {
    return RunToolLimited(args, unprivileged, environment, input, nullptr);
}

ToolResult RunToolWithLimit(const std::vector<std::string>& args, int resource,
                            std::uint64_t limit) {
    const std::pair<int, std::uint64_t> applied{resource, limit};
    return RunToolLimited(args, false, {}, nullptr, &applied);
}

ToolResult RunToolOnTerminal(const std::vector<std::string>& args) {
    TempDir capture;
    const std::string outPath = capture / "out";
    int terminal = -1;
    // forkpty puts all three standard streams of the child on the terminal; the child then moves
    // input and output away from it.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        // The pseudo-terminal is standard error only: output goes to a file,
        // input comes from nowhere.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int null = ::open("/dev/null", O_RDONLY);
        if (out < 0 || null < 0 || ::dup2(out, 1) < 0 || ::dup2(null, 0) < 0) {
            ::_exit(126);
        }
        ExecTool(args);
    }
    ToolResult result;
    if (child < 0) {
        result.status = kNoTerminal;
        return result;
    }
    char buffer[4096];
    // The terminal is drained before the wait: its buffer is small, and a tool blocked on a full
    // one would not exit while the parent waited for it.
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got > 0) {
            result.err.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;  // EIO once the tool has closed its side
        }
    }
    ::close(terminal);
    result.status = WaitForTool(child);
    result.out = result.rawOut = ReadFile(outPath);
    result.rawErr = result.err;
    return result;
}

// Both output streams share the one terminal, so `out` holds them in the order they were written
// and `err` stays empty.
ToolResult RunToolOnTerminalOutput(const std::vector<std::string>& args) {
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0) {
            ::_exit(126);
        }
        ExecTool(args);
    }
    ToolResult result;
    if (child < 0) {
        result.status = kNoTerminal;
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got > 0) {
            result.out.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;  // EIO once the tool has closed its side
        }
    }
    ::close(terminal);
    result.status = WaitForTool(child);
    result.rawOut = result.out;
    return result;
}

ToolProcess StartTool(const std::vector<std::string>& args) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ExecTool(args);
    }
    // A failed fork returns -1 here, which WaitForTool turns into status -1.
    return child;
}

int WaitForTool(ToolProcess child) {
    int status = 0;
    // The check on `child` matters because waitpid takes -1 as any child and could reap another
    // test process's tool. A wait interrupted by a signal is repeated.
    while (child > 0 && ::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A tool that exits with 3 gives 3; one killed by a signal has no exit status and gives -1.
    return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace protoreg::testing
