#include "registry/ListEdits.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace protoreg::registry {

// One list under edit: its names, as the library's one-name updates and
// removals of every copy leave them, with an index from each name to the
// places that hold it. A removal only marks its places, and an appended name
// is kept as a pointer to the step's own name, until Settle writes the list
// back in one pass. The index's keys view either the array's strings, which
// nothing moves while the index lives (the array is neither grown nor
// compacted until Settle), or the steps' names, which outlive the edit.
class ListEdits::List {
  public:
    explicit List(CStringArray& names) : names_(names) {}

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

ListEdits::ListEdits(CMultiUser& user, Notes notes)
    : user_(user),
      notes_(std::move(notes)),
      multi_(std::make_unique<List>(user.multiTypes)),
      active_(std::make_unique<List>(user.activeTypes)),
      generate_(std::make_unique<List>(user.generateTypes)),
      recorded_(std::make_unique<List>(user.recordedProtocols)) {
    // The active and generate names that the multi list lacks before.
    std::unordered_set<std::string_view> unknown;
    for (const CStringArray* list : {&user_.activeTypes, &user_.generateTypes}) {
        for (const std::string& name : *list) {
            if (!multi_->Has(name)) {
                unknown.insert(name);
            }
        }
    }
    unknownBefore_.assign(unknown.begin(), unknown.end());
    std::sort(unknownBefore_.begin(), unknownBefore_.end());
}

ListEdits::~ListEdits() {
    if (!finished_) {
        for (List* list : {multi_.get(), active_.get(), generate_.get(), recorded_.get()}) {
            list->Settle();
        }
    }
}

ListEdits::List& ListEdits::Of(CStringArray CMultiUser::*list) {
    if (list == &CMultiUser::multiTypes) {
        return *multi_;
    }
    if (list == &CMultiUser::activeTypes) {
        return *active_;
    }
    if (list == &CMultiUser::generateTypes) {
        return *generate_;
    }
    return *recorded_;
}

void ListEdits::Enable(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (!multi_->Has(name)) {
            notes_(name, Note::NewType);
        }
        multi_->AppendIfAbsent(name);
        active_->AppendIfAbsent(name);
    }
}

void ListEdits::Disable(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        TakeOut(*active_, name, Note::NothingToSwitchOff);
    }
}

void ListEdits::Mark(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (!multi_->Has(name) && !generate_->Has(name)) {
            notes_(name, Note::MarkedUnknown);
            told_.push_back(name);
        }
        generate_->AppendIfAbsent(name);
    }
}

void ListEdits::Unmark(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        TakeOut(*generate_, name, Note::NothingToUnmark);
    }
}

void ListEdits::TakeOut(List& list, const std::string& name, Note unknown) {
    if (!multi_->Has(name) && !list.Has(name)) {
        notes_(name, unknown);
        return;
    }
    list.RemoveEvery(name);
}

void ListEdits::Add(CStringArray CMultiUser::*list, const std::vector<std::string>& names) {
    if (list == &CMultiUser::activeTypes) {
        Enable(names);
    } else if (list == &CMultiUser::generateTypes) {
        Mark(names);
    } else {
        for (const std::string& name : names) {
            Of(list).AppendIfAbsent(name);
        }
    }
}

void ListEdits::Remove(CStringArray CMultiUser::*list, const std::vector<std::string>& names) {
    if (list == &CMultiUser::activeTypes) {
        Disable(names);
        return;
    }
    if (list == &CMultiUser::generateTypes) {
        Unmark(names);
        return;
    }
    for (const std::string& name : names) {
        if (list == &CMultiUser::multiTypes) {
            if (!multi_->Has(name) && !active_->Has(name) && !generate_->Has(name)) {
                notes_(name, Note::NothingToRemove);
            }
            multi_->RemoveEvery(name);
            active_->RemoveEvery(name);
            generate_->RemoveEvery(name);
        } else if (!recorded_->Has(name)) {
            notes_(name, Note::NotRecorded);
        } else {
            recorded_->RemoveEvery(name);
        }
    }
}

void ListEdits::Set(const StoredList& list, const std::string& text) {
    // The setter reads and replaces the array itself.
    Of(list.list).Settle();
    (user_.*list.setText)(text);
}

void ListEdits::Finish(const Unknown& unknown) {
    std::unordered_set<std::string> told(told_.begin(), told_.end());
    const std::pair<const List*, CStringArray CMultiUser::*> lists[] = {
        {active_.get(), &CMultiUser::activeTypes}, {generate_.get(), &CMultiUser::generateTypes}};
    for (const auto& [list, member] : lists) {
        list->ForEach([&, member = member](const std::string& name) {
            if (!multi_->Has(name) &&
                !std::binary_search(unknownBefore_.begin(), unknownBefore_.end(), name) &&
                told.insert(name).second) {
                unknown(name, member);
            }
        });
    }
    for (List* list : {multi_.get(), active_.get(), generate_.get(), recorded_.get()}) {
        list->Settle();
    }
    finished_ = true;
}

}  // namespace protoreg::registry
