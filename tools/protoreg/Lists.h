// The tool's names of the four stored lists (registry/StoredLists.h), as
// the LIST operand gives them.
#ifndef PROTOREG_TOOLS_PROTOREG_LISTS_H
#define PROTOREG_TOOLS_PROTOREG_LISTS_H

#include <protoreg/MultiUser.h>

#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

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

// The names of a file's lists (the hidden one too) by their letter-case
// folded form, for the hint that a name given matches one of the file's
// only when case is ignored. Made once, in time linear in the names.
class CaseVariants {
  public:
    explicit CaseVariants(const CMultiUser& user);
    // A name of the file that equals `name` when case is ignored and is not
    // `name`; null where there is none.
    const std::string* OtherCase(const std::string& name) const;

  private:
    std::unordered_map<std::string, std::vector<std::string>> byFolded_;
};

// The note for a name that matches `other`, a name of the file, only when
// case is ignored.
std::string OtherCaseNote(const std::string& other);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_LISTS_H
