/*
 * Turns an edit command into a task that can run on several files. A command with one verb wraps
 * it in a one-element Steps, while the multi-step command takes its whole list from StepsOf. Both
 * go through EditWith, which checks the steps once and returns the closure that hands them to
 * EditFile.
 */
#include "EditCommands.h"

#include <utility>

#include "Edit.h"
#include "Steps.h"

namespace protoreg::tool {

namespace {

// The work on each file: the steps, checked once here.
FileTask EditWith(const Invocation& call, Steps steps) {
    CheckSteps(steps, call);
    // The closure owns the steps but keeps only a reference to `call`, so the Invocation must
    // outlive the task.
    return [&call, steps = std::move(steps)](const std::string& path, FileReport& report) {
        EditFile(call, path, steps, report);
    };
}

FileTask OneStep(const Invocation& call, Verb verb) {
    return EditWith(call, Steps{StepOf(verb, call)});
}

}  // namespace

FileTask PrepareEnable(const Invocation& call) {
    return OneStep(call, Verb::Enable);
}

FileTask PrepareDisable(const Invocation& call) {
    return OneStep(call, Verb::Disable);
}

FileTask PrepareGenerate(const Invocation& call) {
    return OneStep(call, Verb::Generate);
}

FileTask PrepareNoGenerate(const Invocation& call) {
    return OneStep(call, Verb::NoGenerate);
}

FileTask PrepareAdd(const Invocation& call) {
    return OneStep(call, Verb::Add);
}

FileTask PrepareRemove(const Invocation& call) {
    return OneStep(call, Verb::Remove);
}

FileTask PrepareSet(const Invocation& call) {
    return OneStep(call, Verb::Set);
}

FileTask PrepareEditSteps(const Invocation& call) {
    return EditWith(call, StepsOf(call));
}

}  // namespace protoreg::tool
