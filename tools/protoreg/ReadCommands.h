// The commands that read a settings file and change nothing: show, check
// and get; and the load they share with lint.
#ifndef PROTOREG_TOOLS_PROTOREG_READCOMMANDS_H
#define PROTOREG_TOOLS_PROTOREG_READCOMMANDS_H

#include <string>

#include "Commands.h"
#include "registry/SettingsFile.h"

namespace protoreg::tool {

FileTask PrepareShow(Invocation& call);
FileTask PrepareCheck(Invocation& call);
FileTask PrepareGet(Invocation& call);

// The file at `path` opened for reading: read by the library, or, for "-"
// and a pipe where the command line named them (call.ReadsStreams()), read
// whole by the tool and handed to the library (a stream that cannot be read
// fails here).
registry::SettingsFile OpenToRead(const Invocation& call, const std::string& path);
// Fails for a file that OpenToRead found missing or could not read.
void CheckReadable(const std::string& path, const registry::SettingsFile& file);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_READCOMMANDS_H
