// The commands that edit a settings file: each checks its operands and gives
// its steps (Steps.h); the work on each file is Edit.h's.
#ifndef PROTOREG_TOOLS_PROTOREG_EDITCOMMANDS_H
#define PROTOREG_TOOLS_PROTOREG_EDITCOMMANDS_H

#include "Commands.h"

namespace protoreg::tool {

// Every edit command: one whose row names a verb makes that one step; `edit`
// makes the several steps its operands or --steps give, in one save.
FileTask PrepareEdit(Invocation& call);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_EDITCOMMANDS_H
