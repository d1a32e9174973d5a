// What the tool says of a file that the library could not read, open for
// writing or save: the cause as the library met it (registry::FileProblem),
// in the system's own words, never a guess made from another look at the
// path afterwards; for a link that was not followed, which link, and whose.
#ifndef PROTOREG_TOOLS_PROTOREG_FILEERRORS_H
#define PROTOREG_TOOLS_PROTOREG_FILEERRORS_H

#include <string>

#include "registry/Files.h"

namespace protoreg::tool {

// The cause in words: the system's words for its error ("Permission
// denied", "Too many open files"), "not a regular file", a link not
// followed and why, "the file is being edited by another process", ...
std::string ProblemText(const registry::FileProblem& problem);

// Ends the work on the file at `path`, which could not be read, with the
// cause word and message that `problem` gives: "no such file", "not a
// regular file", a link not followed, a directory on the way that is
// missing, or "cannot read: " and the system's words.
[[noreturn]] void FailRead(const std::string& path, const registry::FileProblem& problem);

// Reads the whole of a list of names (--files-from) or of steps (--steps)
// into `bytes`: "-" and the pipes a caller hands over as streams (see
// ReadStream), any other path as the library reads a settings file, by its
// rules (links, regular files only, never waited for, at most
// registry::MostBytesHeld() bytes). False, with why in `problem` ("no such
// file", "not a regular file", a link not followed, "cannot read: ..."),
// when it cannot be read.
bool ReadInput(const std::string& path, std::string& bytes, std::string& problem);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_FILEERRORS_H
