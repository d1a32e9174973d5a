// The four lists a settings file stores, defined once for the load, the save
// and the tool: the sections and keys that hold them, and the rules by which
// a load refills lists that the file leaves empty.
#ifndef PROTOREG_REGISTRY_STOREDLISTS_H
#define PROTOREG_REGISTRY_STOREDLISTS_H

#include <protoreg/MultiUser.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace protoreg::registry {

// The section that holds the lists, and the one whose types a load falls
// back on.
constexpr std::string_view kGeneral = "General";
constexpr std::string_view kExtraKeys = "ExtraKeys";
// "General" / "Type": "Multi" (any case) switches on the rename rule.
constexpr std::string_view kTypeKey = "Type";
// "ExtraKeys" / "AdditionalTypes": the fallback types.
constexpr std::string_view kExtraTypesKey = "AdditionalTypes";

// The four stored lists, in the order they are read and written, each under
// its key of "General". Every one is handled alike: a load empties the list
// and refills it only from a non-empty value (a missing key, or an empty
// value, leaves it empty for the load rules below); a save writes the list's
// text, the empty text for an empty list.
struct StoredList {
    std::string_view key;
    CStringArray CMultiUser::*list;
    // The text setter, with its own rule for the empty text:
    void (CMultiUser::*setText)(CString);
    // whether it takes the empty text (as one empty name: only the recorded
    // list's does; the others ignore it and keep the list as it was).
    bool setterTakesEmptyText;
};

inline constexpr StoredList kStoredLists[] = {
    {"AdditionalTypes", &CMultiUser::multiTypes, &CMultiUser::SetMultiTypes, false},
    {"ActiveTypes", &CMultiUser::activeTypes, &CMultiUser::SetActiveTypes, false},
    {"GenerateTypes", &CMultiUser::generateTypes, &CMultiUser::SetGenerateTypes, false},
    {"RecordedProtocols", &CMultiUser::recordedProtocols, &CMultiUser::SetRecordedProtocols, true},
};
constexpr std::size_t kStoredCount = std::size(kStoredLists);

// The four stored lists' names apart from any object, in the order of
// kStoredLists.
using StoredValues = std::array<CStringArray, kStoredCount>;
StoredValues StoredOf(const CMultiUser& user);

// What the load rules look at besides the four lists.
struct LoadContext {
    // "ExtraKeys" / "AdditionalTypes" in narrow text; empty when missing.
    std::string_view extraTypes;
    // "General" / "Type" is "Multi", in any letter case.
    bool multiType = false;
};

// The load rules, applied once the four lists hold their non-empty values,
// in this order:
//  - if the multi list is empty, non-empty extra types fill both the multi
//    and the active list;
//  - if the generate list is empty, it becomes a copy of the active list;
//  - with a "Multi" type, where the multi list holds both "KXWeb" and
//    "SapGui" (any letter case), its last "KXWeb" entry becomes "SAP_Web",
//    and so does the first "KXWeb" entry of the active and generate lists.
void ApplyLoadRules(CMultiUser& user, const LoadContext& context);

}  // namespace protoreg::registry

#endif  // PROTOREG_REGISTRY_STOREDLISTS_H
