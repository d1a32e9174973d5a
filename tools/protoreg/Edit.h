// The steps of every edit, each a function of its own, in this order:
//  1. the name checks (CheckName, CheckListText), before FILE is touched;
//  2. the lock: the edit lock of FILE (platform/EditLock.h), taken within
//     --wait; none for a dry run, which writes nothing;
//  3. the load for the edit: FILE opened once, read whole, and its lists
//     loaded by the library's own load; the load, the checks and the save
//     all work on that one open file;
//  4. the change, and the check that it empties no list a load would refill;
//  5. the plan of the save, by the library's own save code, and then either
//     its preview (--dry-run: a diff, nothing written) or the save and the
//     check that the file then holds exactly what the edit meant to write.
#ifndef PROTOREG_TOOLS_PROTOREG_EDIT_H
#define PROTOREG_TOOLS_PROTOREG_EDIT_H

#include <protoreg/MultiUser.h>

#include <functional>
#include <string>

#include "Commands.h"
#include "Lists.h"

namespace protoreg::tool {

// A type name the list text can hold: not empty, no comma, CR or LF. Blanks
// at either end are kept, with a warning. A usage error otherwise.
void CheckName(const std::string& name, const Command& command);

// A list's text for `set`: names as CheckName wants them, cut at commas; the
// empty text only for a list that takes it.
void CheckListText(const std::string& text, const ListName& list, const Command& command);

// Runs steps 2 to 5 around `change`, which changes the loaded lists.
int RunEdit(const Invocation& call, const std::function<void(CMultiUser&)>& change);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_EDIT_H
