// The run of a command over its files: one file, or many (--files-from, or
// several FILEs of lint), each worked on by the command's FileTask, --jobs
// at once, each on its own (an edit with its own lock and its own save).
//
// Output comes in the order of the files whatever the parallelism: each
// file's standard output and messages are kept until every file before it
// is written. A file's failure is its own: the others are still done. Over
// many files, a summary line ends the run on standard error (not with
// --json or -q), and a progress line stands on standard error while it runs
// when that is a terminal.
#ifndef PROTOREG_TOOLS_PROTOREG_BATCH_H
#define PROTOREG_TOOLS_PROTOREG_BATCH_H

#include <string>

#include "Commands.h"
#include "Messages.h"

namespace protoreg::tool {

// Runs `task` on each of call.files and writes what it reports. Returns the
// exit status: for one file, its own; for many, 3 when any failed, else 1
// when any gave a "no" (check) or findings (lint), else 0.
int RunFiles(const Invocation& call, const FileTask& task);

// The JSON line of a failed file.
std::string FailureJson(const std::string& path, const Failure& failure);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_BATCH_H
