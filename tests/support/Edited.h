// A profile text after an edit, in one string, for tests and the fuzz target.
#ifndef PROTOREG_TESTS_SUPPORT_EDITED_H
#define PROTOREG_TESTS_SUPPORT_EDITED_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/ProfileEdit.h"

namespace protoreg::testing {

// The edited text in one string; nothing when the edit changes nothing.
inline std::optional<std::string> Edited(std::string_view text, std::string_view section,
                                         const std::vector<profile::ProfileEntry>& entries) {
    const auto edited = profile::EditProfile(text, section, entries);
    return edited ? std::optional<std::string>(edited->Join()) : std::nullopt;
}

}  // namespace protoreg::testing

#endif  // PROTOREG_TESTS_SUPPORT_EDITED_H
