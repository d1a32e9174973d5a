// The commands that edit a settings file: each checks its operands and gives
// its steps (Steps.h); the work on each file is Edit.h's.
#ifndef PROTOREG_TOOLS_PROTOREG_EDITCOMMANDS_H
#define PROTOREG_TOOLS_PROTOREG_EDITCOMMANDS_H

#include "Commands.h"

namespace protoreg::tool {

FileTask PrepareEnable(const Invocation& call);
FileTask PrepareDisable(const Invocation& call);
FileTask PrepareGenerate(const Invocation& call);
FileTask PrepareNoGenerate(const Invocation& call);
FileTask PrepareAdd(const Invocation& call);
FileTask PrepareRemove(const Invocation& call);
FileTask PrepareSet(const Invocation& call);
// edit: several steps in one save.
FileTask PrepareEditSteps(const Invocation& call);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_EDITCOMMANDS_H
