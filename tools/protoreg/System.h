// What the tool asks of the operating system beyond the library's file code:
// the command line and the standard streams; what the file system can tell about why a
// file could not be read or saved (messages only: no decision about a file
// to edit is taken on what these find); reading standard input, pipes and
// lists of names whole; and the terminal on standard error, where a
// progress line may stand. One source per system.
#ifndef PROTOREG_TOOLS_PROTOREG_SYSTEM_H
#define PROTOREG_TOOLS_PROTOREG_SYSTEM_H

#include <cstddef>
#include <string>
#include <vector>

namespace protoreg::tool {

// The command line's arguments, the program's name left out, as narrow
// text (see platform/NarrowText.h). On Windows they are read as the system
// keeps them, in UTF-16, and converted; an argument the narrow encoding
// cannot hold is a usage error.
std::vector<std::string> Arguments(int argc, char** argv);

// Sets the standard streams up before anything is read or written: standard
// input is read as it comes, byte for byte. Text written to standard output
// and standard error ends its lines as the system's text does (on Windows
// CR LF).
void SetUpStreams();
// From here on standard output takes exact bytes, with no line ends
// translated: for JSON, NUL-terminated names and diffs.
void ExactOutput();

// The characters that separate the components of a path.
#if defined(_WIN32)
constexpr const char* kDirectorySeparators = "\\/";
#else
constexpr const char* kDirectorySeparators = "/";
#endif

// Whether text files end their lines with CR LF here: a list of names, one
// a line, then holds no name that ends with CR (on POSIX systems it may).
#if defined(_WIN32)
constexpr bool kCrLfLines = true;
#else
constexpr bool kCrLfLines = false;
#endif

// Why the last write of standard output failed, in the system's words.
std::string OutputErrorText();

// Why the file at `path` cannot be read: "not a regular file", or
// "cannot read: " and the reason.
std::string ReadProblem(const std::string& path);

// Why the file at `path` cannot be opened for an edit (`missing`: it was
// not there to open): names a missing directory or one that is not a
// directory rather than the file, and otherwise what opening the file for
// writing gives.
std::string OpenProblem(const std::string& path, bool missing);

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
// The width of standard error's terminal in characters; 80 where it tells
// none.
std::size_t TerminalWidth();

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_SYSTEM_H
