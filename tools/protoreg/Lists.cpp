#include "Lists.h"

#include "Messages.h"

namespace protoreg::tool {

const std::array<ListName, registry::kStoredCount>& AllLists() {
    static const std::array<ListName, registry::kStoredCount> lists = {{
        {"multi", registry::kStoredLists[0], false},
        {"active", registry::kStoredLists[1], false},
        {"generate", registry::kStoredLists[2], false},
        {"recorded", registry::kStoredLists[3], true},
    }};
    return lists;
}

const ListName& ListOperand(const Invocation& call, std::size_t index) {
    for (const ListName& list : AllLists()) {
        if (call.operands[index] == list.name) {
            return list;
        }
    }
    Fail(kUsage,
         "unknown list '" + call.operands[index] + "' (use multi, active, generate or recorded)",
         call.command->name);
}

}  // namespace protoreg::tool
