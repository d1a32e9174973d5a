#include "registry/ListText.h"

#include <algorithm>

namespace protoreg::registry {

std::string RenderListText(const TypeList& list) {
    std::size_t length = 0;
    for (const std::string& name : list) {
        length += name.size() + 1;
    }
    std::string text;
    text.reserve(length);
    for (const std::string& name : list) {
        if (!text.empty()) {
            text += ',';
        }
        text += name;
    }
    return text;
}

void ParseListText(std::string_view text, TypeList& list) {
    list.clear();
    // One allocation of the array, of the exact size: growing it step by step
    // would hold the old array and the new one at once, which for a list of
    // millions of names is several times the memory of the names themselves.
    list.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            list.emplace_back(text.substr(start));
            return;
        }
        list.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace protoreg::registry
