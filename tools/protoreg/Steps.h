// The changes an edit makes, as steps: each an edit command with its
// operands (enable A B, add recorded C, set multi X,Y). A single edit
// command is one step; `edit` takes several, from the command line or from
// a steps file. Steps are parsed and checked before any file is touched,
// and applied to the loaded lists in order.
#ifndef PROTOREG_TOOLS_PROTOREG_STEPS_H
#define PROTOREG_TOOLS_PROTOREG_STEPS_H

#include <protoreg/MultiUser.h>

#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "Lists.h"

namespace protoreg::tool {

struct Step {
    Verb verb = Verb::Enable;
    const ListName* list = nullptr;  // for add, remove and set
    std::vector<std::string> names;  // the TYPEs
    std::string text;                // set's TEXT
};
using Steps = std::vector<Step>;

// The command named `name` where it makes a step (its row names a verb), or
// null.
const Command* StepCommandNamed(std::string_view name);

// The one step of the command line's edit command, from its operands after
// FILE.
Step StepOf(const Invocation& call);
// The steps of `edit`: from its operands after FILE, or from the file that
// --steps names.
Steps StepsOf(const Invocation& call);

// Checks each step's names (see CheckName, CheckListText), and refuses a
// TYPE that is the path of an existing file like FILE: a second FILE given
// where a TYPE stands, as a shell pattern gives it. Usage errors.
void CheckSteps(const Steps& steps, const Invocation& call);

// Applies `steps` to `user` in order. Says, in messages about `file`, what a
// step did not do as it reads (a type that is not known, so nothing was
// switched off; a new type, added), and warns of an active or generate
// name that the change leaves out of the multi list.
void ApplySteps(const Steps& steps, CMultiUser& user, const std::string& file);

// A type name the list text can hold: not empty, no comma, CR, LF or NUL. Blanks
// at either end are kept, with a warning. A usage error otherwise.
void CheckName(const std::string& name, const char* command);

// A list's text for `set`: names as CheckName wants them, cut at commas; the
// empty text only for a list that takes it.
void CheckListText(const std::string& text, const ListName& list, const char* command);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_STEPS_H
