#include "Lists.h"

#include "Messages.h"

namespace protoreg::tool {

const std::array<ListName, registry::kStoredCount>& AllLists() {
    static const std::array<ListName, registry::kStoredCount> lists = {{
        {"multi", registry::kStoredLists[0]},
        {"active", registry::kStoredLists[1]},
        {"generate", registry::kStoredLists[2]},
        {"recorded", registry::kStoredLists[3]},
    }};
    return lists;
}

const ListName& ListNamed(const std::string& word, const char* command) {
    for (const ListName& list : AllLists()) {
        if (word == list.name) {
            return list;
        }
    }
    Fail(kUsage, "unknown list '" + Shown(word) + "' (use multi, active, generate or recorded)",
         command);
}

}  // namespace protoreg::tool
