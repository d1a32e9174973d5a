// What the tool asks of the operating system beyond the library's file code:
// the words for an error number, and what the file system can tell about
// why a file could not be read or saved. Messages only: no decision about a
// file is taken on what these find. One source per system.
#ifndef PROTOREG_TOOLS_PROTOREG_SYSTEM_H
#define PROTOREG_TOOLS_PROTOREG_SYSTEM_H

#include <string>

namespace protoreg::tool {

// The system's words for error number `error`.
std::string ErrorText(int error);

// Why the file at `path` cannot be read: "not a regular file", or
// "cannot read: " and the reason.
std::string ReadProblem(const std::string& path);

// Why the file at `path` cannot be opened for an edit, given the error
// number the attempt gave: names a missing directory or one that is not a
// directory rather than the file.
std::string OpenProblem(const std::string& path, int error);

// Why a save of `path` may not have taken, as far as the file system tells:
// a read-only file system, a full one, or a file or directory that is not
// writable.
std::string SaveProblem(const std::string& path, bool existed);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_SYSTEM_H
