#include "EditCommands.h"

#include <protoreg/MultiUser.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Edit.h"
#include "Lists.h"

namespace protoreg::tool {

namespace {

using Names = std::vector<std::string>;

// The TYPE operands from `first` on, each checked.
Names TypeOperands(const Invocation& call, std::size_t first) {
    Names types(call.operands.begin() + static_cast<long>(first), call.operands.end());
    for (const std::string& type : types) {
        CheckName(type, *call.command);
    }
    return types;
}

void RemoveEvery(CStringArray& list, const std::string& name) {
    list.erase(std::remove(list.begin(), list.end(), name), list.end());
}

void Enable(CMultiUser& user, const std::string& type) {
    user.SetType(type, 1);
}
void Disable(CMultiUser& user, const std::string& type) {
    do {
        user.SetType(type, 0);
    } while (user.IsActiveType(type) == 1);
}
void Mark(CMultiUser& user, const std::string& type) {
    user.SetGenerateType(type, 1);
}
void Unmark(CMultiUser& user, const std::string& type) {
    while (user.IsGenerateType(type) == 1) {
        user.SetGenerateType(type, 0);
    }
}

// An edit that applies `apply` to each TYPE operand from `first` on.
int ForEachType(const Invocation& call, std::size_t first,
                void (*apply)(CMultiUser&, const std::string&)) {
    const Names types = TypeOperands(call, first);
    return RunEdit(call, [&types, apply](CMultiUser& user) {
        for (const std::string& type : types) {
            apply(user, type);
        }
    });
}

}  // namespace

int RunEnable(const Invocation& call) {
    return ForEachType(call, 1, Enable);
}

int RunDisable(const Invocation& call) {
    return ForEachType(call, 1, Disable);
}

int RunGenerate(const Invocation& call) {
    return ForEachType(call, 1, Mark);
}

int RunNoGenerate(const Invocation& call) {
    return ForEachType(call, 1, Unmark);
}

int RunAdd(const Invocation& call) {
    CStringArray CMultiUser::*const list = ListOperand(call, 1).stored.list;
    const Names types = TypeOperands(call, 2);
    return RunEdit(call, [&](CMultiUser& user) {
        for (const std::string& type : types) {
            if (list == &CMultiUser::activeTypes) {
                Enable(user, type);
            } else if (list == &CMultiUser::generateTypes) {
                Mark(user, type);
            } else if (std::find((user.*list).begin(), (user.*list).end(), type) ==
                       (user.*list).end()) {
                (user.*list).push_back(type);
            }
        }
    });
}

int RunRemove(const Invocation& call) {
    CStringArray CMultiUser::*const list = ListOperand(call, 1).stored.list;
    const Names types = TypeOperands(call, 2);
    return RunEdit(call, [&](CMultiUser& user) {
        for (const std::string& type : types) {
            if (list == &CMultiUser::activeTypes) {
                Disable(user, type);
            } else if (list == &CMultiUser::generateTypes) {
                Unmark(user, type);
            } else if (list == &CMultiUser::multiTypes) {
                // No active or generate name may be unknown.
                RemoveEvery(user.multiTypes, type);
                RemoveEvery(user.activeTypes, type);
                RemoveEvery(user.generateTypes, type);
            } else {
                RemoveEvery(user.*list, type);
            }
        }
    });
}

int RunSet(const Invocation& call) {
    const ListName& list = ListOperand(call, 1);
    const std::string& text = call.operands[2];
    CheckListText(text, list, *call.command);
    return RunEdit(call, [&](CMultiUser& user) { (user.*list.stored.setText)(text); });
}

}  // namespace protoreg::tool
