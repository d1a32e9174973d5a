// The commands that read a settings file and change nothing: show, check
// and get.
#ifndef PROTOREG_TOOLS_PROTOREG_READCOMMANDS_H
#define PROTOREG_TOOLS_PROTOREG_READCOMMANDS_H

#include "Commands.h"

namespace protoreg::tool {

int RunShow(const Invocation& call);
int RunCheck(const Invocation& call);
int RunGet(const Invocation& call);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_READCOMMANDS_H
