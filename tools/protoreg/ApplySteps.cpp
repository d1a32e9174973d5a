// Applying an edit's steps to the loaded lists, through the library's list
// edits (registry/ListEdits.h), with a note for each step that did not do
// what it reads as and a warning for an active or generate name that the
// edit leaves out of the multi list.
#include <optional>

#include "Lists.h"
#include "Messages.h"
#include "Steps.h"
#include "registry/ListEdits.h"

namespace protoreg::tool {

namespace {

using registry::ListEdits;

const char* NoteText(ListEdits::Note note) {
    switch (note) {
        case ListEdits::Note::NewType:
            return "is a new type: added to the multi list";
        case ListEdits::Note::MarkedUnknown:
            return "is not a known type: marked for generation, not added to the multi list";
        case ListEdits::Note::NothingToSwitchOff:
            return "is not a known type: nothing to switch off";
        case ListEdits::Note::NothingToUnmark:
            return "is not a known type: nothing to unmark";
        case ListEdits::Note::NothingToRemove:
            return "is not a known type: nothing to remove";
        case ListEdits::Note::NotRecorded:
            return "is not in the recorded list: nothing to remove";
    }
    return "";
}

void Apply(ListEdits& edits, const Step& step) {
    switch (step.verb) {
        case Verb::Enable:
            edits.Enable(step.names);
            break;
        case Verb::Disable:
            edits.Disable(step.names);
            break;
        case Verb::Generate:
            edits.Mark(step.names);
            break;
        case Verb::NoGenerate:
            edits.Unmark(step.names);
            break;
        case Verb::Add:
            edits.Add(step.list->stored.list, step.names);
            break;
        case Verb::Remove:
            edits.Remove(step.list->stored.list, step.names);
            break;
        case Verb::Set:
            edits.Set(step.list->stored, step.text);
            break;
    }
}

}  // namespace

void ApplySteps(const Steps& steps, CMultiUser& user, const std::string& file) {
    // Made at the first note, from the lists as they are then.
    std::optional<CaseVariants> variants;
    ListEdits edits(user, [&](const std::string& name, ListEdits::Note note) {
        std::string text = "'" + Shown(name) + "' " + NoteText(note);
        if (!variants) {
            variants.emplace(user);
        }
        if (const std::string* other = variants->OtherCase(name)) {
            text += "; " + OtherCaseNote(*other);
        }
        NoteOn(file, text);
    });
    for (const Step& step : steps) {
        Apply(edits, step);
    }
    edits.Finish([&file](const std::string& name, CStringArray CMultiUser::*list) {
        WarnOn(file, "'" + Shown(name) + "' is in the " +
                         (list == &CMultiUser::activeTypes ? "active" : "generate") +
                         " list but not in the multi list (see 'protoreg lint')");
    });
}

}  // namespace protoreg::tool
