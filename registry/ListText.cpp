#include "registry/ListText.h"

namespace protoreg {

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

}  // namespace protoreg
