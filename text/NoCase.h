// Comparison ignoring letter case, the way the settings file's names and the
// configuration type are compared: only the ASCII letters A-Z and a-z fold;
// every other byte must match exactly. Independent of the C locale.
#ifndef PROTOREG_TEXT_NOCASE_H
#define PROTOREG_TEXT_NOCASE_H

#include <string>
#include <string_view>

namespace protoreg::text {

// True when `a` and `b` have the same length and the same bytes once ASCII
// letters are folded to lower case.
bool EqualsNoCase(std::string_view a, std::string_view b);

// `name` with its ASCII letters folded to lower case: equal for two names
// exactly where EqualsNoCase is true, so that a set of folded names holds a
// name once whatever its case.
std::string FoldedNoCase(std::string_view name);

}  // namespace protoreg::text

#endif  // PROTOREG_TEXT_NOCASE_H
