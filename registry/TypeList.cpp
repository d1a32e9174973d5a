/*
 * Searches and edits a list of names in place, keeping the order of the other entries. Names match
 * byte for byte, except in ReplaceFirstNoCase, which ignores letter case.
 */
#include "registry/TypeList.h"

#include <algorithm>

#include "text/NoCase.h"

namespace protoreg::registry {

bool HasName(const TypeList& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

void AppendIfAbsent(TypeList& list, const std::string& name) {
    if (!HasName(list, name)) {
        list.push_back(name);
    }
}

// Later duplicates stay: removing "A" from "A,B,A" leaves "B,A", where HasName still finds it. An
// absent name changes nothing.
void RemoveFirst(TypeList& list, std::string_view name) {
    const auto found = std::find(list.begin(), list.end(), name);
    if (found != list.end()) {
        list.erase(found);
    }
}

void SetMembership(TypeList& list, const std::string& name, int flag) {
    // Negative flags count as set too.
    if (flag != 0) {
        AppendIfAbsent(list, name);
    } else {
        RemoveFirst(list, name);
    }
}

void ReplaceFirstNoCase(TypeList& list, std::string_view name, const std::string& replacement) {
    const auto found = std::find_if(list.begin(), list.end(), [name](const std::string& entry) {
        return text::EqualsNoCase(entry, name);
    });
    if (found != list.end()) {
        *found = replacement;
    }
}

}  // namespace protoreg::registry
