// What the tool asks of the operating system beyond the library's file code:
// the words for an error number; what the file system can tell about why a
// file could not be read or saved (messages only: no decision about a file
// to edit is taken on what these find); reading standard input, pipes and
// lists of names whole; and the terminal on standard error, where a
// progress line may stand. One source per system.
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

// The error number that opening the file at `path` for writing gives (for
// the message of a file the edit found it may not write).
int WriteError(const std::string& path);

// Why a save of `path` may not have taken, as far as the file system tells:
// a read-only file system, a full one, or a file or directory that is not
// writable.
std::string SaveProblem(const std::string& path, bool existed);

// Whether `path` names an existing regular file (links followed).
bool IsRegularFile(const std::string& path);

// Reads the whole of the file at `path`, or of standard input for "-", as
// it comes (a pipe is read to its end), into `bytes`; false, with the
// reason in `problem`, when it cannot be read.
bool ReadWhole(const std::string& path, std::string& bytes, std::string& problem);

// How ReadStream went.
enum class StreamRead {
    NotAStream,  // a regular file, a directory or nothing: for the library to read
    Read,        // `bytes` holds all of it
    Failed,      // `problem` says why
};
// For "-", reads standard input whole. For a path that names a pipe or a
// terminal, reads it whole (a named pipe, as cat does, once a writer opens
// it); anything else but a regular file or a directory is "not a regular
// file".
StreamRead ReadStream(const std::string& path, std::string& bytes, std::string& problem);

// Whether standard error is a terminal, where a progress line may be drawn.
bool ErrorIsTerminal();
// Draws `text` as the last line of standard error's terminal, in place of
// what the call before drew, cut to the terminal's width; the empty text
// clears it and leaves the cursor at the start of the line.
void DrawStatusLine(const std::string& text);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_SYSTEM_H
