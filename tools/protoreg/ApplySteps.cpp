// Applying an edit's steps to the loaded lists, with a note for each step
// that did not do what it reads as (a type that is not known, so nothing
// was switched off; a new type, added) and a warning for an active or
// generate name that the edit leaves out of the multi list.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "Messages.h"
#include "Steps.h"

namespace protoreg::tool {

namespace {

bool Has(const CStringArray& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

void RemoveEvery(CStringArray& list, const std::string& name) {
    list.erase(std::remove(list.begin(), list.end(), name), list.end());
}

class Applier {
  public:
    Applier(CMultiUser& user, const std::string& file)
        : user_(user), shown_(Shown(file)), unknownBefore_(NotInMulti()) {}

    void Apply(const Step& step);
    // Warns of each active or generate name that is not in the multi list,
    // unless it was so before the edit or a note already named it.
    void WarnOfUnknownNames();

  private:
    void Say(const std::string& name, const char* what) const {
        Note(shown_ + ": '" + Shown(name) + "' " + what);
    }
    // The active and generate names that the multi list does not hold: one
    // pass over each list, however long the lists are.
    std::unordered_set<std::string> NotInMulti() const;

    void Enable(const std::string& name);
    void Disable(const std::string& name);
    void Mark(const std::string& name);
    void Unmark(const std::string& name);
    void Add(CStringArray& list, const std::string& name);
    void Remove(CStringArray& list, const std::string& name);
    // Takes every `name` out of `list` (the active or the generate list);
    // says `unknown` of a name neither known nor in the list.
    void TakeOut(CStringArray& list, const std::string& name, const char* unknown);

    CMultiUser& user_;
    const std::string shown_;
    const std::unordered_set<std::string> unknownBefore_;
    std::unordered_set<std::string> told_;  // names a note has named
};

std::unordered_set<std::string> Applier::NotInMulti() const {
    const std::unordered_set<std::string_view> multi(user_.multiTypes.begin(),
                                                     user_.multiTypes.end());
    std::unordered_set<std::string> names;
    for (const CStringArray* list : {&user_.activeTypes, &user_.generateTypes}) {
        for (const std::string& name : *list) {
            if (multi.count(name) == 0) {
                names.insert(name);
            }
        }
    }
    return names;
}

void Applier::Apply(const Step& step) {
    if (step.verb == Verb::Set) {
        (user_.*step.list->stored.setText)(step.text);
        return;
    }
    for (const std::string& name : step.names) {
        switch (step.verb) {
            case Verb::Enable:
                Enable(name);
                break;
            case Verb::Disable:
                Disable(name);
                break;
            case Verb::Generate:
                Mark(name);
                break;
            case Verb::NoGenerate:
                Unmark(name);
                break;
            case Verb::Add:
                Add(user_.*step.list->stored.list, name);
                break;
            case Verb::Remove:
                Remove(user_.*step.list->stored.list, name);
                break;
            case Verb::Set:
                break;
        }
    }
}

void Applier::Enable(const std::string& name) {
    if (!Has(user_.multiTypes, name)) {
        Say(name, "is a new type: added to the multi list");
    }
    user_.SetType(name, 1);
}

void Applier::Disable(const std::string& name) {
    TakeOut(user_.activeTypes, name, "is not a known type: nothing to switch off");
}

void Applier::Mark(const std::string& name) {
    if (!Has(user_.multiTypes, name) && !Has(user_.generateTypes, name)) {
        Say(name, "is not a known type: marked for generation, not added to the multi list");
        told_.insert(name);
    }
    user_.SetGenerateType(name, 1);
}

void Applier::Unmark(const std::string& name) {
    TakeOut(user_.generateTypes, name, "is not a known type: nothing to unmark");
}

void Applier::TakeOut(CStringArray& list, const std::string& name, const char* unknown) {
    if (!Has(user_.multiTypes, name) && !Has(list, name)) {
        Say(name, unknown);
        return;
    }
    RemoveEvery(list, name);
}

// Adding to the active or generate list is enable or generate, with their
// rules; the multi and recorded lists take a name once.
void Applier::Add(CStringArray& list, const std::string& name) {
    if (&list == &user_.activeTypes) {
        Enable(name);
    } else if (&list == &user_.generateTypes) {
        Mark(name);
    } else if (!Has(list, name)) {
        list.push_back(name);
    }
}

// Removing from the multi list removes the name from the active and
// generate lists too, which may hold no unknown name.
void Applier::Remove(CStringArray& list, const std::string& name) {
    if (&list == &user_.activeTypes) {
        Disable(name);
    } else if (&list == &user_.generateTypes) {
        Unmark(name);
    } else if (&list == &user_.multiTypes) {
        if (!Has(user_.multiTypes, name) && !Has(user_.activeTypes, name) &&
            !Has(user_.generateTypes, name)) {
            Say(name, "is not a known type: nothing to remove");
        }
        RemoveEvery(user_.multiTypes, name);
        RemoveEvery(user_.activeTypes, name);
        RemoveEvery(user_.generateTypes, name);
    } else if (!Has(list, name)) {
        Say(name, "is not in the recorded list: nothing to remove");
    } else {
        RemoveEvery(list, name);
    }
}

void Applier::WarnOfUnknownNames() {
    const std::unordered_set<std::string_view> multi(user_.multiTypes.begin(),
                                                     user_.multiTypes.end());
    const std::pair<const CStringArray*, const char*> lists[] = {
        {&user_.activeTypes, "active"}, {&user_.generateTypes, "generate"}};
    for (const auto& [names, label] : lists) {
        for (const std::string& name : *names) {
            if (multi.count(name) == 0 && unknownBefore_.count(name) == 0 &&
                told_.insert(name).second) {
                Warn(shown_ + ": '" + Shown(name) + "' is in the " + label +
                     " list but not in the multi list (see 'protoreg lint')");
            }
        }
    }
}

}  // namespace

void ApplySteps(const Steps& steps, CMultiUser& user, const std::string& file) {
    Applier applier(user, file);
    for (const Step& step : steps) {
        applier.Apply(step);
    }
    applier.WarnOfUnknownNames();
}

}  // namespace protoreg::tool
