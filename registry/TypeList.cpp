#include "registry/TypeList.h"

#include <algorithm>
#include <iterator>

#include "platform/NoCase.h"

namespace protoreg {

std::size_t FindName(const TypeList& list, std::string_view name) {
    return static_cast<std::size_t>(
        std::distance(list.begin(), std::find(list.begin(), list.end(), name)));
}

bool HasName(const TypeList& list, std::string_view name) {
    return FindName(list, name) != list.size();
}

void AppendIfAbsent(TypeList& list, const std::string& name) {
    if (!HasName(list, name)) {
        list.push_back(name);
    }
}

void RemoveFirst(TypeList& list, std::string_view name) {
    const auto found = std::find(list.begin(), list.end(), name);
    if (found != list.end()) {
        list.erase(found);
    }
}

void SetMembership(TypeList& list, const std::string& name, int flag) {
    if (flag != 0) {
        AppendIfAbsent(list, name);
    } else {
        RemoveFirst(list, name);
    }
}

void ReplaceFirstNoCase(TypeList& list, std::string_view name, const std::string& replacement) {
    const auto found = std::find_if(list.begin(), list.end(), [name](const std::string& entry) {
        return platform::EqualsNoCase(entry, name);
    });
    if (found != list.end()) {
        *found = replacement;
    }
}

}  // namespace protoreg
