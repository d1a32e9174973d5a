// How the tool ends and what it says: exit statuses, failures, messages on
// standard error, and the check that standard output took everything written
// to it.
//
// While the tool works on one file of several, its messages are kept with
// that file's results (see SetMessageBuffer), so that they come out in the
// order of the files however many are worked on at once.
#ifndef PROTOREG_TOOLS_PROTOREG_MESSAGES_H
#define PROTOREG_TOOLS_PROTOREG_MESSAGES_H

#include <string>
#include <vector>

namespace protoreg::tool {

constexpr int kSuccess = 0;
constexpr int kNegative = 1;   // a "no" from check, findings from lint
constexpr int kUsage = 2;      // nothing is written
constexpr int kFileError = 3;  // a file that cannot be read or written, a save that did not take

// Thrown by Fail, caught in main or, for the work on one file, by the batch
// runner: that work ends with `status`.
struct Failure {
    int status;
    std::string cause;    // a stable word for JSON ("missing", "busy", ...)
    std::string message;  // without the "protoreg: " in front
    const char* command;  // the command whose help a usage error points to
};

// Ends the work with `status` and `message`; `cause` names its kind for
// JSON. For a usage error, the message points to the help of `command`.
[[noreturn]] void Fail(int status, const std::string& message, const char* command = nullptr,
                       const char* cause = "usage");
// A file's failure: ends the work on that file with status kFileError.
[[noreturn]] void FailFile(const char* cause, const std::string& message);

// Writes a failure as the tool reports it on standard error: "protoreg:
// MESSAGE", and for a usage error with `hint`, the pointer to the help.
std::string FailureText(const Failure& failure, bool hint);

// Writes "protoreg: warning: MESSAGE" to standard error, or to the buffer of
// the file this thread works on; nothing with notices switched off (-q).
void Warn(const std::string& message);
// The same for what is not a warning: "protoreg: MESSAGE".
void Note(const std::string& message);
// Sends this thread's messages to `buffer` (null: standard error).
void SetMessageBuffer(std::string* buffer);

// A notice about one file: a note or a warning, and what it says of the
// file, without the file's name. The notices of the file being worked on
// are kept with its report (see SetNoticeSink), so that a run over many
// files can tell a notice that many files share once, with their number.
struct Notice {
    bool warning = false;
    std::string message;
};
// Tells of the file at `path`: "protoreg: PATH: MESSAGE" (NoteOn) or
// "protoreg: warning: PATH: MESSAGE" (WarnOn), or, while this thread has a
// sink, keeps it there. With notices switched off (-q), nothing.
void NoteOn(const std::string& path, const std::string& message);
void WarnOn(const std::string& path, const std::string& message);
// Keeps this thread's notices in `sink` (null: they are said at once).
void SetNoticeSink(std::vector<Notice>* sink);
// Switches every notice off (-q: failures only).
void SetNoticesShown(bool shown);
// The line of `notice` about `about` (a file's name as shown, or "137
// files"), with its line break.
std::string NoticeLine(const Notice& notice, const std::string& about);

// A name as messages and plain-text output show it: every C0 control (a
// line break, an escape) and DEL written as \n, \t, \r or \xHH; where
// narrow text is UTF-8, the C1 controls and the Unicode direction controls
// (U+202A-U+202E, U+2066-U+2069) as \uHHHH, and every byte that is not
// part of a UTF-8 character as \xHH; so that a name can neither break a
// line of output, nor drive the terminal, nor reorder what it shows. JSON,
// -z and names written to a pipe or a file give names exactly.
std::string Shown(const std::string& name);

// Flushes standard output: a failed write of it (a full disk, a closed pipe)
// is an error like any other, and turns `status` into kFileError.
int Finish(int status);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_MESSAGES_H
