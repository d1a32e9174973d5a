// What the tool asks of the operating system beyond the library's file code:
// the command line and the standard streams; the system's words for an
// error and the names of users; reading standard input, the pipes a caller
// hands over and lists of names whole; the limits on what a process may
// open; and the terminal on standard error, where a progress line may
// stand. One source per system.
#ifndef PROTOREG_TOOLS_PROTOREG_SYSTEM_H
#define PROTOREG_TOOLS_PROTOREG_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "registry/Files.h"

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
// Sets the process up for work on files: a write past the file-size limit
// (ulimit -f) fails with its cause rather than killing the tool, and the
// number of files the process may have open is raised to the most it may
// (the soft limit to the hard one). Returns that number; 0 where there is
// no such limit.
std::size_t SetUpLimits();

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

// The system's words for the error number `error` (errno; on Windows a
// system error code).
std::string ErrorText(int error);

// The name of the user `uid`, or "user UID" where it has none.
std::string UserName(unsigned uid);

// Whether `path` names an existing regular file (links followed).
bool IsRegularFile(const std::string& path);

// What a stream read says of one that runs past the most a read holds.
inline std::string StreamTooLarge() {
    return "too large: more than " + std::to_string(registry::MostBytesHeld() >> 20) + " MB";
}

// How ReadStream went.
enum class StreamRead {
    NotAStream,  // a path for the library to read (which reads nothing but a regular file)
    Read,        // `bytes` holds all of it
    Failed,      // `problem` says why
};
// The streams a caller hands over itself, read whole as they come, up to
// registry::MostBytesHeld() bytes: "-" for standard input, and on POSIX
// systems /dev/fd/N, the caller's descriptor N (as a shell's <(...) gives
// it; a pipe, a socket or a file, never a device). On Windows, a pipe or
// the console named as a device (\\.\pipe\NAME). Any other path is the library's to read,
// which refuses whatever is not a regular file without waiting for it: a
// FIFO or a terminal planted where a settings file should be can neither
// stall a command nor feed it.
StreamRead ReadStream(const std::string& path, std::string& bytes, std::string& problem);

// `path` made absolute against the current directory, as written: "." and
// ".." and links are left as they are, for the path to be resolved by the
// rules of a load or a save when it is opened. Unchanged where it is
// absolute already, or where the current directory cannot be told.
std::string AbsolutePath(const std::string& path);

// A file that lines are appended to, each on the disk before Append
// returns: a journal. Open creates it where it is missing (readable and
// writable by its owner only on POSIX systems), refuses a symbolic link at
// its last component and anything but a regular file, and never waits for
// what is planted there. On POSIX systems it also refuses a file that
// belongs to another user or that others may write: a journal holds what
// the edited files held, and tells an undo what to write.
class AppendFile {
  public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool Open(const std::string& path, std::string& problem);
    bool Append(std::string_view bytes, std::string& problem);

  private:
    std::intptr_t handle_ = -1;
};

// Reads a journal whole for an undo: "-" for standard input (see
// ReadInput); otherwise a regular file, no symbolic link at its last
// component, and on POSIX systems one of the caller's own that nobody else
// may write, as AppendFile makes it. False, with why in `problem`.
bool ReadJournalFile(const std::string& path, std::string& bytes, std::string& problem);

// The processors this process may run on (its affinity, not the
// machine's); at least 1.
unsigned ProcessorsAvailable();

// Whether standard error is a terminal, where a progress line may be drawn.
bool ErrorIsTerminal();
// Whether standard output is a terminal.
bool OutputIsTerminal();
// The width of standard error's terminal in characters; 80 where it tells
// none.
std::size_t TerminalWidth();

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_SYSTEM_H
