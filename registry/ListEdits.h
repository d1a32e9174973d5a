// The edits of the stored lists that take their names by the many, as the
// tool's edit commands make them and a host may: enable, disable, mark or
// unmark for generation, add to and remove from a list, set a list from
// text. Each is what the one-name operations of CMultiUser do, name after
// name in order, except where said; but where those search a list for each
// name, these index each list once for all the edits of one ListEdits, so
// that a run of edits costs what its lists and its names do together, not
// their product, however many names and edits it holds.
//
// What an edit did not do as it reads (a type that is not known, so nothing
// was switched off; a new type, added) is told, name by name in the order
// of the edits, to the Notes given; and Finish tells each active or
// generate name that the edits left out of the multi list, where it was in
// it before and no note named it.
#ifndef PROTOREG_REGISTRY_LISTEDITS_H
#define PROTOREG_REGISTRY_LISTEDITS_H

#include <protoreg/MultiUser.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/StoredLists.h"

namespace protoreg::registry {

class ListEdits {
  public:
    // What a name's edit did not do as it reads.
    enum class Note {
        NewType,             // Enable: the multi list lacked it; added there too
        MarkedUnknown,       // Mark: in neither the multi nor the generate list; marked
        NothingToSwitchOff,  // Disable: in neither the multi nor the active list
        NothingToUnmark,     // Unmark: in neither the multi nor the generate list
        NothingToRemove,     // Remove from the multi list: in none of multi, active, generate
        NotRecorded,         // Remove from the recorded list: not in it
    };
    using Notes = std::function<void(const std::string& name, Note note)>;
    // An active or generate name (in the list `list`) that the multi list
    // lacks after the edits.
    using Unknown = std::function<void(const std::string& name, CStringArray CMultiUser::*list)>;

    // Edits the lists of `user`, which no one else changes until Finish.
    // The names given to the edits must stay as they are until then: the
    // lists refer to them until they are written back.
    ListEdits(CMultiUser& user, Notes notes);
    ~ListEdits();
    ListEdits(const ListEdits&) = delete;
    ListEdits& operator=(const ListEdits&) = delete;

    // SetType(name, 1) of each name: appended to the multi list and to the
    // active list, each where it lacks it (NewType where the multi list did).
    void Enable(const std::vector<std::string>& names);
    // Takes every copy of each name out of the active list (where
    // SetType(name, 0) takes the first only). NothingToSwitchOff for a name
    // in neither the multi nor the active list.
    void Disable(const std::vector<std::string>& names);
    // SetGenerateType(name, 1) of each name (MarkedUnknown for a name in
    // neither the multi nor the generate list, marked all the same).
    void Mark(const std::vector<std::string>& names);
    // Takes every copy of each name out of the generate list
    // (NothingToUnmark for a name in neither the multi nor the generate
    // list).
    void Unmark(const std::vector<std::string>& names);
    // Adds each name to `list`: to the active list as Enable does, to the
    // generate list as Mark does, to the multi or recorded list where it
    // lacks it.
    void Add(CStringArray CMultiUser::*list, const std::vector<std::string>& names);
    // Takes every copy of each name out of `list`: out of the active list as
    // Disable does, out of the generate list as Unmark does; out of the multi
    // list, and out of the active and the generate list with it, which may
    // hold no unknown name (NothingToRemove where none held it); out of the
    // recorded list (NotRecorded where it lacked it).
    void Remove(CStringArray CMultiUser::*list, const std::vector<std::string>& names);
    // Replaces the list from list text by its text setter.
    void Set(const StoredList& list, const std::string& text);
    // Writes the lists back to the object (nothing is there before), and
    // tells `unknown` of each name of the active, then of the generate
    // list, in order, that the multi list lacks, unless it lacked it before
    // the edits or a note (or an earlier call) already named it.
    void Finish(const Unknown& unknown);

  private:
    class List;
    List& Of(CStringArray CMultiUser::*list);
    void TakeOut(List& list, const std::string& name, Note unknown);

    CMultiUser& user_;
    Notes notes_;
    std::unique_ptr<List> multi_;
    std::unique_ptr<List> active_;
    std::unique_ptr<List> generate_;
    std::unique_ptr<List> recorded_;
    std::vector<std::string> unknownBefore_;  // sorted
    std::vector<std::string> told_;           // names a note has named, in order
    bool finished_ = false;
};

}  // namespace protoreg::registry

#endif  // PROTOREG_REGISTRY_LISTEDITS_H
