// Expectations on the lists of a CMultiUser, compared whole: a case that
// changes one list also proves that the others, and the order of each, are
// untouched.
#ifndef PROTOREG_TESTS_SUPPORT_LISTS_H
#define PROTOREG_TESTS_SUPPORT_LISTS_H

#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>

#include <string>

#include "platform/NarrowText.h"

namespace protoreg::testing {

using Names = CStringArray;

// UTF-8 text as the registry holds it: unchanged on POSIX systems, in the
// ANSI code page on Windows.
inline std::string Narrow(const std::string& utf8) {
    return platform::Utf8ToNarrow(utf8);
}

// The four lists a settings file stores.
struct StoredLists {
    Names multi;
    Names active;
    Names generate;
    Names recorded;
};

inline void ExpectStoredLists(const CMultiUser& user, const StoredLists& want) {
    EXPECT_EQ(user.multiTypes, want.multi) << "multi list";
    EXPECT_EQ(user.activeTypes, want.active) << "active list";
    EXPECT_EQ(user.generateTypes, want.generate) << "generate list";
    EXPECT_EQ(user.recordedProtocols, want.recorded) << "recorded list";
}

// All five lists, in the order of the class's members.
struct Lists {
    Names multi;
    Names active;
    Names generate;
    Names hidden;
    Names recorded;
};

inline void ExpectLists(const CMultiUser& user, const Lists& want) {
    ExpectStoredLists(user, {want.multi, want.active, want.generate, want.recorded});
    EXPECT_EQ(user.hiddenTypes, want.hidden) << "hidden list";
}

}  // namespace protoreg::testing

#endif  // PROTOREG_TESTS_SUPPORT_LISTS_H
