// One-name queries and updates of CMultiUser, and the whole-list accessors.
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>

#include <functional>
#include <string>

#include "support/Lists.h"

namespace {

using protoreg::testing::ExpectLists;
using protoreg::testing::Lists;
using protoreg::testing::Names;

// One row of the update table. `act` runs on a fresh object, and afterwards all five lists are
// compared with `want`, so a row also states which lists must stay as they were.
struct UpdateCase {
    const char* name;
    std::function<void(CMultiUser&)> act;
    // In the order multi, active, generate, hidden, recorded; `{}` expects five empty lists.
    Lists want;
};

TEST(MultiUserUpdates, ChangeTheListsAsStated) {
    const UpdateCase cases[] = {
        {"a new object holds five empty lists", [](CMultiUser&) {}, {}},
        {"SetType(X, 0) on an unknown name only adds it to the multi list",
         [](CMultiUser& u) { u.SetType("X", 0); },
         {{"X"}, {}, {}, {}, {}}},
        {"SetType(X, 1) twice keeps one X in the multi and active lists",
         [](CMultiUser& u) {
             u.SetType("X", 1);
             u.SetType("X", 1);
         },
         {{"X"}, {"X"}, {}, {}, {}}},
        {"any non-zero flag means on",
         [](CMultiUser& u) {
             // 7 and -1 must act just as 1 does for SetType, and -5 likewise for SetGenerateType.
             u.SetType("A", 7);
             u.SetType("B", -1);
             u.SetGenerateType("C", -5);
         },
         {{"A", "B"}, {"A", "B"}, {"C"}, {}, {}}},
        {"SetType(X, 0) after SetType(X, 1) leaves X in the multi list only",
         [](CMultiUser& u) {
             u.SetType("X", 1);
             u.SetType("X", 0);
         },
         {{"X"}, {}, {}, {}, {}}},
        {"a removal closes the gap and a re-add appends at the end",
         [](CMultiUser& u) {
             // The list setter fills the active list alone, so Y is still missing from the multi
             // list. Switching Y off adds it there and leaves X,Z active; switching it on appends
             // Y behind Z and adds no second Y to the multi list.
             u.SetActiveTypes("X,Y,Z");
             u.SetType("Y", 0);
             u.SetType("Y", 1);
         },
         {{"Y"}, {"X", "Z", "Y"}, {}, {}, {}}},
        {"SetType(X, 0) removes only the first of two copies",
         [](CMultiUser& u) {
             // The list setter keeps duplicates, unlike SetType with 1. One call takes out the
             // copy at the front, and X,Y,X becomes Y,X.
             u.SetActiveTypes("X,Y,X");
             u.SetType("X", 0);
         },
         {{"X"}, {"Y", "X"}, {}, {}, {}}},
        {"a second SetType(X, 0) removes the other copy",
         [](CMultiUser& u) {
             u.SetActiveTypes("X,Y,X");
             u.SetType("X", 0);
             u.SetType("X", 0);
         },
         {{"X"}, {"Y"}, {}, {}, {}}},
        {"SetType(X, 1) with X already in the multi list only grows the active list",
         [](CMultiUser& u) {
             u.SetMultiTypes("W,X");
             u.SetType("X", 1);
         },
         {{"W", "X"}, {"X"}, {}, {}, {}}},
        {"SetType(X, 0) with X active but unknown adds it and switches it off",
         [](CMultiUser& u) {
             // X is active without being in the multi list, a state the list setters allow. One
             // call must both append X behind W and empty the active list.
             u.SetMultiTypes("W");
             u.SetActiveTypes("X");
             u.SetType("X", 0);
         },
         {{"W", "X"}, {}, {}, {}, {}}},
        {"SetGenerateType(X, 1) touches the generate list only",
         [](CMultiUser& u) { u.SetGenerateType("X", 1); },
         {{}, {}, {"X"}, {}, {}}},
        {"SetGenerateType(X, 0) on an absent name changes nothing",
         [](CMultiUser& u) {
             // Switching off an absent name records it nowhere, whereas SetType with 0 would add
             // it to the multi list.
             u.SetGenerateTypes("A,B");
             u.SetGenerateType("X", 0);
         },
         {{}, {}, {"A", "B"}, {}, {}}},
        {"SetGenerateType(X, 0) removes the first copy only",
         [](CMultiUser& u) {
             u.SetGenerateTypes("X,A,X");
             u.SetGenerateType("X", 0);
         },
         {{}, {}, {"A", "X"}, {}, {}}},
        {"SetHiddenType twice keeps one copy",
         [](CMultiUser& u) {
             u.SetHiddenType("X");
             u.SetHiddenType("X");
             // Y shows that the check for duplicates does not hold back a different name, which
             // goes to the end.
             u.SetHiddenType("Y");
         },
         {{}, {}, {}, {"X", "Y"}, {}}},
        {"the empty name is an ordinary name",
         [](CMultiUser& u) { u.SetType("", 1); },
         {{""}, {""}, {}, {}, {}}},
        {"names differing in case or blanks are different names",
         [](CMultiUser& u) {
             // No trimming or case folding takes place, so three names reach the multi list. The
             // last one is switched off and therefore stays out of the active list.
             u.SetType("SapGui", 1);
             u.SetType("SAPGUI", 1);
             u.SetType("SapGui ", 0);
         },
         {{"SapGui", "SAPGUI", "SapGui "}, {"SapGui", "SAPGUI"}, {}, {}, {}}},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row keeps the rows independent of their order.
        CMultiUser user;
        c.act(user);
        ExpectLists(user, c.want);
    }
}

// One row of the query table: after `setup`, the three queries are asked about `typeName`. Results
// are compared as exact integers, so a query must give 1 for yes, not just something non-zero.
struct QueryCase {
    const char* name;
    std::function<void(CMultiUser&)> setup;
    const char* typeName;
    int active;
    int generate;
    int inTypes;
    // What IsInTypes leaves in its reference argument: 1 where the name is found in the hidden
    // list and not in the multi list.
    int hidden;
};

TEST(MultiUserQueries, AnswerFromTheirOwnLists) {
    const auto none = [](CMultiUser&) {};
    const QueryCase cases[] = {
        {"a new object knows nothing", none, "SapGui", 0, 0, 0, 0},
        {"a new object knows no empty name", none, "", 0, 0, 0, 0},
        {"an active, generated type",
         [](CMultiUser& u) {
             u.SetType("SapGui", 1);
             u.SetGenerateType("SapGui", 1);
         },
         "SapGui", 1, 1, 1, 0},
        {"case is significant", [](CMultiUser& u) { u.SetType("SapGui", 1); }, "SAPGUI", 0, 0, 0,
         0},
        {"a trailing blank is significant", [](CMultiUser& u) { u.SetType("SapGui", 1); },
         "SapGui ", 0, 0, 0, 0},
        {"a switched-off type is known but not active", [](CMultiUser& u) { u.SetType("X", 0); },
         "X", 0, 0, 1, 0},
        {"a generated type need not be known", [](CMultiUser& u) { u.SetGenerateType("X", 1); },
         "X", 0, 1, 0, 0},
        {"a hidden type is known and hidden", [](CMultiUser& u) { u.SetHiddenType("X"); }, "X", 0,
         0, 1, 1},
        {"the multi list is searched before the hidden list",
         [](CMultiUser& u) {
             // X ends up in both lists, since SetType adds it to the multi list even though it is
             // already hidden. The match in the multi list decides, so the indicator is 0.
             u.SetHiddenType("X");
             u.SetType("X", 0);
         },
         "X", 0, 0, 1, 0},
        {"active alone does not make a type known", [](CMultiUser& u) { u.SetActiveTypes("X"); },
         "X", 1, 0, 0, 0},
        {"the empty name once set", [](CMultiUser& u) { u.SetType("", 1); }, "", 1, 0, 1, 0},
        {"a second copy still answers after the first is removed",
         [](CMultiUser& u) {
             // Two copies, one removal: the remaining X keeps IsActiveType at 1, and SetType has
             // also made the name known.
             u.SetActiveTypes("X,X");
             u.SetType("X", 0);
         },
         "X", 1, 0, 1, 0},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMultiUser user;
        c.setup(user);
        EXPECT_EQ(user.IsActiveType(c.typeName), c.active);
        EXPECT_EQ(user.IsGenerateType(c.typeName), c.generate);
        // The indicator must be overwritten whatever it held.
        for (int before : {0, 1, 42}) {
            // IsInTypes writes through a reference, so each start value needs its own variable.
            // The 42 would expose a path that returns without writing, which a start value of 0
            // could hide.
            int hidden = before;
            EXPECT_EQ(user.IsInTypes(c.typeName, hidden), c.inTypes);
            EXPECT_EQ(hidden, c.hidden) << "indicator held " << before;
        }
    }
}

TEST(MultiUserQueries, ChangeNothing) {
    CMultiUser user;
    user.SetMultiTypes("A,B");
    user.SetActiveTypes("B");
    user.SetGenerateTypes("A");
    user.SetHiddenType("H");
    user.SetRecordedProtocols("R");
    int hidden = 0;
    // A is not active and B not generated, H is in the hidden list and Z nowhere. A query that
    // added a missing name would show in the comparison below.
    user.IsActiveType("A");
    user.IsGenerateType("B");
    user.IsInTypes("H", hidden);
    user.IsInTypes("Z", hidden);
    ExpectLists(user, {{"A", "B"}, {"B"}, {"A"}, {"H"}, {"R"}});
}

// The four stored lists through their public accessors, so that every getter
// and setter is proven to work on its own list and on no other.
struct Accessors {
    const char* name;
    // Pointer to the data member, which lets a test set up and inspect the list without going
    // through the accessors it is testing.
    CStringArray CMultiUser::*list;
    // The text and array getters share one name per list; the pointer types here pick the overload
    // when the table is filled.
    CString (CMultiUser::*getText)();
    void (CMultiUser::*getArray)(CStringArray&);
    void (CMultiUser::*setText)(CString);
    bool ignoresEmptyText;
};

// Hidden names have no row here, so the helpers below handle that list by hand. A new row is
// picked up by those helpers and by the ListAccessors tests without further changes.
const Accessors kAccessors[] = {
    {"multi", &CMultiUser::multiTypes, &CMultiUser::GetMultiTypes, &CMultiUser::GetMultiTypes,
     &CMultiUser::SetMultiTypes, true},
    {"active", &CMultiUser::activeTypes, &CMultiUser::GetActiveTypes, &CMultiUser::GetActiveTypes,
     &CMultiUser::SetActiveTypes, true},
    {"generate", &CMultiUser::generateTypes, &CMultiUser::GetGenerateTypes,
     &CMultiUser::GetGenerateTypes, &CMultiUser::SetGenerateTypes, true},
    {"recorded", &CMultiUser::recordedProtocols, &CMultiUser::GetRecordedProtocols,
     &CMultiUser::GetRecordedProtocols, &CMultiUser::SetRecordedProtocols, false},
};

// Every list of `user` other than `except` holds its own marker name.
void FillOthers(CMultiUser& user, CStringArray CMultiUser::*except) {
    for (const Accessors& a : kAccessors) {
        if (a.list != except) {
            user.*a.list = {std::string("other-") + a.name};
        }
    }
    user.hiddenTypes = {"other-hidden"};
}

// Counterpart of FillOthers: pass the same `except`, because the expected markers are built from
// the row names in the same way, for example "other-active".
void ExpectOthersUntouched(CMultiUser& user, CStringArray CMultiUser::*except) {
    for (const Accessors& a : kAccessors) {
        if (a.list != except) {
            EXPECT_EQ(user.*a.list, CStringArray{std::string("other-") + a.name}) << a.name;
        }
    }
    EXPECT_EQ(user.hiddenTypes, CStringArray{"other-hidden"});
}

TEST(ListAccessors, SetterReplacesItsListOnly) {
    for (const Accessors& a : kAccessors) {
        SCOPED_TRACE(a.name);
        CMultiUser user;
        FillOthers(user, a.list);
        // The old entry shows whether the setter replaces or appends: a result of x,a,b would
        // fail.
        user.*a.list = {"x"};
        (user.*a.setText)("a,b");
        EXPECT_EQ(user.*a.list, (CStringArray{"a", "b"}));
        (user.*a.setText)(",a");
        // A leading comma yields an empty first name rather than being skipped, and the b from the
        // previous call is gone.
        EXPECT_EQ(user.*a.list, (CStringArray{"", "a"}));
        ExpectOthersUntouched(user, a.list);
    }
}

TEST(ListAccessors, EmptyTextIsIgnoredExceptByTheRecordedList) {
    for (const Accessors& a : kAccessors) {
        SCOPED_TRACE(a.name);
        // The filled list is needed because ignoring an empty text and clearing the list look
        // alike when the list starts empty.
        for (const CStringArray& before : {CStringArray{}, CStringArray{"x", "y"}}) {
            CMultiUser user;
            user.*a.list = before;
            (user.*a.setText)("");
            // The recorded list takes the empty text as one empty name, so it ends with one entry,
            // not none.
            EXPECT_EQ(user.*a.list, a.ignoresEmptyText ? before : CStringArray{""});
        }
    }
}

TEST(ListAccessors, GettersCopyTheirListAndChangeNothing) {
    for (const Accessors& a : kAccessors) {
        SCOPED_TRACE(a.name);
        CMultiUser user;
        FillOthers(user, a.list);
        // Empty names are joined differently by position: the one at the front leaves no trace in
        // the text, the inner one shows as two commas in a row, giving a,,b. The array getter
        // keeps all four names.
        user.*a.list = {"", "a", "", "b"};
        EXPECT_EQ((user.*a.getText)(), "a,,b");
        // The same answer twice shows that the first call did not alter the list.
        EXPECT_EQ((user.*a.getText)(), "a,,b");

        // Stale entries show that the getter replaces the caller's array instead of appending to
        // it.
        CStringArray names{"p", "q", "r"};
        (user.*a.getArray)(names);
        EXPECT_EQ(names, (CStringArray{"", "a", "", "b"}));
        EXPECT_EQ(user.*a.list, (CStringArray{"", "a", "", "b"}));
        ExpectOthersUntouched(user, a.list);

        // `names` still holds four entries here, so the getter must clear it even when there is
        // nothing to copy.
        user.*a.list = {};
        EXPECT_EQ((user.*a.getText)(), "");
        (user.*a.getArray)(names);
        EXPECT_TRUE(names.empty());
    }
}

}  // namespace
