// lint: what a settings file holds that the reading rules will not show the
// way a person expects. Each finding has a line, a stable code (the codes
// are listed in the command's help) and a message. It reads the file with
// the library's own scanner (profile/ProfileScan.h) and load.
#ifndef PROTOREG_TOOLS_PROTOREG_LINT_H
#define PROTOREG_TOOLS_PROTOREG_LINT_H

#include <cstddef>
#include <string>
#include <vector>

#include "Commands.h"
#include "registry/SettingsFile.h"

namespace protoreg::tool {

struct Finding {
    std::size_t line;  // from 1
    const char* code;
    std::string message;
};

// The findings in `file`, opened and not scanned yet, ordered by line; the
// file is read whole. False when it cannot be read.
bool LintSettings(registry::SettingsFile& file, std::vector<Finding>& findings);

FileTask PrepareLint(Invocation& call);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_LINT_H
