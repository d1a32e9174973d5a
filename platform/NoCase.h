// Comparison ignoring letter case, the way the settings file's names and the
// configuration type are compared: only the ASCII letters A-Z and a-z fold;
// every other byte must match exactly. Independent of the C locale.
#ifndef PROTOREG_PLATFORM_NOCASE_H
#define PROTOREG_PLATFORM_NOCASE_H

#include <string_view>

namespace protoreg::platform {

// Negative, zero or positive as `a` sorts before, equal to or after `b`, with
// both folded to lower case and compared as unsigned bytes.
int CompareNoCase(std::string_view a, std::string_view b);

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_NOCASE_H
