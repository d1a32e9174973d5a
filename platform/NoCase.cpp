/*
 * Orders two byte strings by their first unequal byte after folding, or by length when one is a
 * prefix of the other.
 */
#include "platform/NoCase.h"

#include <algorithm>

namespace protoreg::platform {

namespace {

unsigned char FoldAscii(char c) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and sort before the
    // letters.
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char left = FoldAscii(a[i]);
        const unsigned char right = FoldAscii(b[i]);
        if (left != right) {
            return left < right ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace protoreg::platform
