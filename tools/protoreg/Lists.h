// The tool's names of the four stored lists (registry/StoredLists.h), as
// the LIST operand gives them.
#ifndef PROTOREG_TOOLS_PROTOREG_LISTS_H
#define PROTOREG_TOOLS_PROTOREG_LISTS_H

#include <array>
#include <cstddef>
#include <string>

#include "Commands.h"
#include "registry/StoredLists.h"

namespace protoreg::tool {

struct ListName {
    const char* name;
    const registry::StoredList& stored;
    // As the library says of its text setter (StoredList).
    bool takesEmptyText = stored.setterTakesEmptyText;
};

// The lists in the order of registry::kStoredLists.
const std::array<ListName, registry::kStoredCount>& AllLists();

// The list named `word`; a usage error of `command` when there is no such
// list.
const ListName& ListNamed(const std::string& word, const char* command);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_LISTS_H
