// The steps of every edit of one file, each a function of its own, in this
// order:
//  1. FILE resolved once and opened, under the edit lock and the savers'
//     lock (platform/LockBytes.h), taken within --wait, for a dry run too
//     (which lets them go without writing);
//  2. the load for the edit: that one open file read whole, and its lists
//     loaded by the library's own load; the load, the checks and the save
//     all work on it;
//  3. the change: the steps (Steps.h) applied in order. Where they leave the
//     lists as loaded, nothing is written;
//  4. the check that the change empties no list a load would refill;
//  5. the plan of the save, by the library's own save code, and then either
//     its preview (--dry-run: a diff, nothing written) or the save and the
//     check that the file then holds exactly what the edit meant to write.
// Where another program changed FILE between the read and the save (or
// created it, for --create), nothing is written and the steps start over.
// The names and the steps are checked before (Steps.h), once for all files.
#ifndef PROTOREG_TOOLS_PROTOREG_EDIT_H
#define PROTOREG_TOOLS_PROTOREG_EDIT_H

#include <string>

#include "Commands.h"
#include "Steps.h"
#include "registry/Files.h"
#include "registry/SettingsEdit.h"

namespace protoreg::tool {

// Ends the work on the file at `path` whose locks stayed held past --wait.
[[noreturn]] void FailBusy(const Invocation& call, const std::string& path,
                           const registry::FileProblem& problem);

// Ends the work on the file at `path` where an edit (or an undo) did not
// end as meant, in words true to what happened; returns where it did.
// `existed`: there was a file before the edit.
void FailUnlessDone(const std::string& path, const registry::EditOutcome& outcome, bool existed);

// Runs steps 1 to 5 on the file at `path`, and reports whether it changed:
// with --json, one object with the lists a load of the file then gives;
// with --dry-run, the diff.
void EditFile(const Invocation& call, const std::string& path, const Steps& steps,
              FileReport& report);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_EDIT_H
