// Applying an edit's steps to the loaded lists, with a note for each step
// that did not do what it reads as (a type that is not known, so nothing
// was switched off; a new type, added) and a warning for an active or
// generate name that the edit leaves out of the multi list.
//
// An edit may name tens of thousands of types, on lists of hundreds of
// thousands, in one step or in as many one-name steps: each list is indexed
// once for all the steps (and again after a set step replaces it), so that
// every name a step takes costs the same however long the lists are, and the
// whole edit costs what its lists and its names do together.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Messages.h"
#include "Steps.h"

namespace protoreg::tool {

namespace {

// One list under edit: its names, as the library's one-name updates and
// removals of every copy leave them, with an index from each name to the
// places that hold it. A removal only marks its places, and an appended name
// is kept as a pointer to the step's own name, until Settle writes the list
// back in one pass. The index's keys view either the array's strings, which
// nothing moves while the index lives (the array is neither grown nor
// compacted until Settle), or the steps' names, which outlive the edit.
class EditedList {
  public:
    explicit EditedList(CStringArray& names) : names_(names) {}

    bool Has(std::string_view name) {
        Build();
        const auto found = first_.find(name);
        return found != first_.end() && found->second != kNone;
    }

    // Appends `name` if the list lacks it. `name` must outlive the index (a
    // step's name does).
    void AppendIfAbsent(const std::string& name) {
        Build();
        const auto [entry, inserted] = first_.try_emplace(std::string_view(name), kNone);
        if (!inserted && entry->second != kNone) {
            return;
        }
        entry->second = base_ + appended_.size();
        appended_.push_back(&name);
        next_.push_back(kNone);
    }

    // Takes out every copy of `name`.
    void RemoveEvery(std::string_view name) {
        Build();
        const auto found = first_.find(name);
        if (found == first_.end()) {
            return;
        }
        for (std::size_t place = found->second; place != kNone;) {
            const std::size_t next = next_[place];
            next_[place] = kRemoved;
            place = next;
        }
        found->second = kNone;
        changed_ = true;
    }

    // Calls `visit` with each name of the list, in order.
    template <typename Visit>
    void ForEach(Visit visit) const {
        if (!built_) {
            for (const std::string& name : names_) {
                visit(name);
            }
            return;
        }
        for (std::size_t place = 0; place < base_; ++place) {
            if (next_[place] != kRemoved) {
                visit(names_[place]);
            }
        }
        for (std::size_t i = 0; i < appended_.size(); ++i) {
            if (next_[base_ + i] != kRemoved) {
                visit(*appended_[i]);
            }
        }
    }

    // Writes the list back to the array and drops the index: at the end, and
    // before the list is set wholesale. The next use indexes the array anew.
    void Settle() {
        if (!built_) {
            return;
        }
        first_.clear();
        if (changed_ || !appended_.empty()) {
            std::size_t kept = 0;
            for (std::size_t place = 0; place < base_; ++place) {
                if (next_[place] != kRemoved) {
                    if (kept != place) {
                        names_[kept] = std::move(names_[place]);
                    }
                    ++kept;
                }
            }
            names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(kept), names_.end());
            std::size_t added = 0;
            for (std::size_t i = 0; i < appended_.size(); ++i) {
                added += next_[base_ + i] != kRemoved ? 1 : 0;
            }
            names_.reserve(kept + added);
            for (std::size_t i = 0; i < appended_.size(); ++i) {
                if (next_[base_ + i] != kRemoved) {
                    names_.push_back(*appended_[i]);
                }
            }
        }
        appended_.clear();
        next_.clear();
        changed_ = false;
        built_ = false;
    }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kRemoved = static_cast<std::size_t>(-2);

    // Indexes the array on first use: a list that no step reads costs
    // nothing.
    void Build() {
        if (built_) {
            return;
        }
        base_ = names_.size();
        next_.assign(base_, kNone);
        first_.reserve(base_);
        // From the back, so that each name's places chain from its first.
        for (std::size_t place = base_; place-- > 0;) {
            const auto [entry, inserted] = first_.try_emplace(names_[place], place);
            if (!inserted) {
                next_[place] = entry->second;
                entry->second = place;
            }
        }
        built_ = true;
    }

    CStringArray& names_;
    bool built_ = false;
    bool changed_ = false;  // a place was removed
    // Places 0 to base_ - 1 are the array's, the rest appended_'s.
    std::size_t base_ = 0;
    std::vector<const std::string*> appended_;
    // For each place: the next place that holds the same name (kNone at the
    // last), or kRemoved.
    std::vector<std::size_t> next_;
    // Each name to the first place that holds it; kNone once none does.
    std::unordered_map<std::string_view, std::size_t> first_;
};

class Applier {
  public:
    Applier(CMultiUser& user, const std::string& file)
        : user_(user),
          shown_(Shown(file)),
          multi_(user.multiTypes),
          active_(user.activeTypes),
          generate_(user.generateTypes),
          recorded_(user.recordedProtocols),
          unknownBefore_(NotInMulti()) {}

    void Apply(const Step& step);
    // Warns of each active or generate name that is not in the multi list,
    // unless it was so before the edit or a note already named it; then
    // writes the lists back.
    void Finish();

  private:
    void Say(const std::string& name, const char* what) const {
        Note(shown_ + ": '" + Shown(name) + "' " + what);
    }
    // The active and generate names that the multi list does not hold.
    std::unordered_set<std::string> NotInMulti();
    EditedList& Edited(CStringArray CMultiUser::*list);

    void Enable(const std::string& name);
    void Disable(const std::string& name);
    void Mark(const std::string& name);
    void Unmark(const std::string& name);
    void Add(CStringArray CMultiUser::*list, const std::string& name);
    void Remove(CStringArray CMultiUser::*list, const std::string& name);
    // Takes every `name` out of `list` (the active or the generate list);
    // says `unknown` of a name neither known nor in the list.
    void TakeOut(EditedList& list, const std::string& name, const char* unknown);

    CMultiUser& user_;
    const std::string shown_;
    EditedList multi_;
    EditedList active_;
    EditedList generate_;
    EditedList recorded_;
    const std::unordered_set<std::string> unknownBefore_;
    std::unordered_set<std::string> told_;  // names a note has named
};

std::unordered_set<std::string> Applier::NotInMulti() {
    std::unordered_set<std::string> names;
    for (const CStringArray* list : {&user_.activeTypes, &user_.generateTypes}) {
        for (const std::string& name : *list) {
            if (!multi_.Has(name)) {
                names.insert(name);
            }
        }
    }
    return names;
}

EditedList& Applier::Edited(CStringArray CMultiUser::*list) {
    if (list == &CMultiUser::multiTypes) {
        return multi_;
    }
    if (list == &CMultiUser::activeTypes) {
        return active_;
    }
    if (list == &CMultiUser::generateTypes) {
        return generate_;
    }
    return recorded_;
}

void Applier::Apply(const Step& step) {
    if (step.verb == Verb::Set) {
        // The setter reads and replaces the array itself.
        Edited(step.list->stored.list).Settle();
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
                Add(step.list->stored.list, name);
                break;
            case Verb::Remove:
                Remove(step.list->stored.list, name);
                break;
            case Verb::Set:
                break;
        }
    }
}

// As the library's SetType(name, 1) does: the name goes to the end of the
// multi and the active list, each unless it holds it.
void Applier::Enable(const std::string& name) {
    if (!multi_.Has(name)) {
        Say(name, "is a new type: added to the multi list");
    }
    multi_.AppendIfAbsent(name);
    active_.AppendIfAbsent(name);
}

void Applier::Disable(const std::string& name) {
    TakeOut(active_, name, "is not a known type: nothing to switch off");
}

// As the library's SetGenerateType(name, 1) does.
void Applier::Mark(const std::string& name) {
    if (!multi_.Has(name) && !generate_.Has(name)) {
        Say(name, "is not a known type: marked for generation, not added to the multi list");
        told_.insert(name);
    }
    generate_.AppendIfAbsent(name);
}

void Applier::Unmark(const std::string& name) {
    TakeOut(generate_, name, "is not a known type: nothing to unmark");
}

void Applier::TakeOut(EditedList& list, const std::string& name, const char* unknown) {
    if (!multi_.Has(name) && !list.Has(name)) {
        Say(name, unknown);
        return;
    }
    list.RemoveEvery(name);
}

// Adding to the active or generate list is enable or generate, with their
// rules; the multi and recorded lists take a name once.
void Applier::Add(CStringArray CMultiUser::*list, const std::string& name) {
    if (list == &CMultiUser::activeTypes) {
        Enable(name);
    } else if (list == &CMultiUser::generateTypes) {
        Mark(name);
    } else {
        Edited(list).AppendIfAbsent(name);
    }
}

// Removing from the multi list removes the name from the active and
// generate lists too, which may hold no unknown name.
void Applier::Remove(CStringArray CMultiUser::*list, const std::string& name) {
    if (list == &CMultiUser::activeTypes) {
        Disable(name);
    } else if (list == &CMultiUser::generateTypes) {
        Unmark(name);
    } else if (list == &CMultiUser::multiTypes) {
        if (!multi_.Has(name) && !active_.Has(name) && !generate_.Has(name)) {
            Say(name, "is not a known type: nothing to remove");
        }
        multi_.RemoveEvery(name);
        active_.RemoveEvery(name);
        generate_.RemoveEvery(name);
    } else if (!recorded_.Has(name)) {
        Say(name, "is not in the recorded list: nothing to remove");
    } else {
        recorded_.RemoveEvery(name);
    }
}

void Applier::Finish() {
    const std::pair<const EditedList*, const char*> lists[] = {{&active_, "active"},
                                                               {&generate_, "generate"}};
    for (const auto& list : lists) {
        const char* label = list.second;
        list.first->ForEach([this, label](const std::string& name) {
            if (!multi_.Has(name) && unknownBefore_.count(name) == 0 && told_.insert(name).second) {
                Warn(shown_ + ": '" + Shown(name) + "' is in the " + label +
                     " list but not in the multi list (see 'protoreg lint')");
            }
        });
    }
    for (EditedList* list : {&multi_, &active_, &generate_, &recorded_}) {
        list->Settle();
    }
}

}  // namespace

void ApplySteps(const Steps& steps, CMultiUser& user, const std::string& file) {
    Applier applier(user, file);
    for (const Step& step : steps) {
        applier.Apply(step);
    }
    applier.Finish();
}

}  // namespace protoreg::tool
