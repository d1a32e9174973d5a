#include "EditCommands.h"

#include <utility>

#include "Edit.h"
#include "Steps.h"

namespace protoreg::tool {

FileTask PrepareEdit(Invocation& call) {
    Steps steps = call.command->TakesSteps() ? StepsOf(call) : Steps{StepOf(call)};
    // Checked once here, for all the files.
    CheckSteps(steps, call);
    return [&call, steps = std::move(steps)](const std::string& path, FileReport& report) {
        EditFile(call, path, steps, report);
    };
}

}  // namespace protoreg::tool
