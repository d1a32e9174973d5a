// Line differences of two texts, as `diff -u` shows them.
#ifndef PROTOREG_TOOLS_PROTOREG_DIFF_H
#define PROTOREG_TOOLS_PROTOREG_DIFF_H

#include <string>
#include <string_view>

namespace protoreg::tool {

// The difference from `before` to `after`, line by line (lines end at LF), as
// a unified diff with three lines of context, headed "--- NAME" and
// "+++ NAME"; the empty string when the texts are equal. A last line without
// LF is marked "\ No newline at end of file". Linear in the texts' size plus
// the square of the number of changed lines (edits change few).
std::string UnifiedDiff(std::string_view before, std::string_view after, const std::string& name);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_DIFF_H
