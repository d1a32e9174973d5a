// The commands that edit a settings file: each one checks its operands and
// says what changes in the loaded lists; the steps around that change are
// Edit.h's.
#ifndef PROTOREG_TOOLS_PROTOREG_EDITCOMMANDS_H
#define PROTOREG_TOOLS_PROTOREG_EDITCOMMANDS_H

#include "Commands.h"

namespace protoreg::tool {

int RunEnable(const Invocation& call);
int RunDisable(const Invocation& call);
int RunGenerate(const Invocation& call);
int RunNoGenerate(const Invocation& call);
int RunAdd(const Invocation& call);
int RunRemove(const Invocation& call);
int RunSet(const Invocation& call);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_EDITCOMMANDS_H
