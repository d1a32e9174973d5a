// Internal list operations that the public methods do not fully reach.
#include <gtest/gtest.h>

#include "registry/TypeList.h"

namespace {

using protoreg::registry::ReplaceFirstNoCase;
using protoreg::registry::TypeList;

// A list before and after KXWeb is replaced by SAP_Web. Equal lists stand for a call that must
// change nothing.
struct ReplaceCase {
    const char* name;
    TypeList before;
    TypeList after;
};

TEST(ReplaceFirstNoCase, ReplacesTheFirstMatchIgnoringCaseOnly) {
    const ReplaceCase cases[] = {
        {"no entry matches", {"SapGui", "KXWebX"}, {"SapGui", "KXWebX"}},
        {"an empty list", {}, {}},
        {"exact spelling", {"a", "KXWeb"}, {"a", "SAP_Web"}},
        {"other letter case", {"kxWEB", "b"}, {"SAP_Web", "b"}},
        {"only the first of two", {"KXWeb", "kxweb"}, {"SAP_Web", "kxweb"}},
        {"blanks are not ignored", {" KXWeb", "KXWeb "}, {" KXWeb", "KXWeb "}},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The call edits its argument in place, so it gets a copy. For {"KXWeb", "kxweb"} only
        // index 0 changes, though both entries match without regard to case.
        TypeList list = c.before;
        ReplaceFirstNoCase(list, "KXWeb", "SAP_Web");
        EXPECT_EQ(list, c.after);
    }
}

}  // namespace
