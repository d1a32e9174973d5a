// How the tool ends and what it says: exit statuses, messages on standard
// error, and the check that standard output took everything written to it.
#ifndef PROTOREG_TOOLS_PROTOREG_MESSAGES_H
#define PROTOREG_TOOLS_PROTOREG_MESSAGES_H

#include <string>

namespace protoreg::tool {

constexpr int kSuccess = 0;
constexpr int kNegative = 1;   // a "no" from check
constexpr int kUsage = 2;      // nothing is written
constexpr int kFileError = 3;  // a file that cannot be read or written, a save that did not take

// Thrown by Fail, caught in main: the run ends with `status`.
struct Failure {
    int status;
};

// Writes "protoreg: MESSAGE" to standard error (for a usage error, with a
// pointer to the help of `command`) and ends the run with `status`.
[[noreturn]] void Fail(int status, const std::string& message, const char* command = nullptr);

// Writes "protoreg: warning: MESSAGE" to standard error.
void Warn(const std::string& message);

// Flushes standard output: a failed write of it (a full disk, a closed pipe)
// is an error like any other, and turns `status` into kFileError.
int Finish(int status);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_MESSAGES_H
