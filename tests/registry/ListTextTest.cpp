// List text: rendering, parsing, and the twelve whole-list accessors.
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>

#include <string>

#include "registry/ListText.h"

namespace {

using protoreg::ParseListText;
using protoreg::RenderListText;
using protoreg::TypeList;

struct RenderCase {
    TypeList list;
    std::string text;
};

TEST(ListText, RendersWithACommaOnlyAfterNonEmptyText) {
    const RenderCase cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a,b"},
        {{"a", "", "b"}, "a,,b"},
        {{"a", ""}, "a,"},
        {{"", "a"}, "a"},
        {{"", "", "a"}, "a"},
        {{""}, ""},
        {{"", ""}, ""},
        {{" a ", "b"}, " a ,b"},
        {{"a,b"}, "a,b"},
        {{"", "a", "", "b", ""}, "a,,b,"},
        {{std::string("n\0ul", 4), "\xC3\xA9"}, std::string("n\0ul,\xC3\xA9", 7)},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.list));
        EXPECT_EQ(RenderListText(c.list), c.text);
    }
}

struct ParseCase {
    const char* text;
    TypeList list;
};

TEST(ListText, ParsesOneNamePerCommaSeparatedPiece) {
    const ParseCase cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {",", {"", ""}},
        {",,,", {"", "", "", ""}},
        {"a, b", {"a", " b"}},
        {" a , b ", {" a ", " b "}},
        {"a,a", {"a", "a"}},
        {"SapGui,sapgui", {"SapGui", "sapgui"}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        TypeList list{"old"};
        ParseListText(c.text, list);
        EXPECT_EQ(list, c.list);
    }
}

TEST(ListText, RenderingAParsedTextDropsOnlyLeadingCommas) {
    const std::pair<const char*, const char*> cases[] = {
        {",a,,b,", "a,,b,"}, {",,,", ""}, {"a,b", "a,b"}, {" x ,y", " x ,y"}};
    for (const auto& [text, rendered] : cases) {
        SCOPED_TRACE(text);
        TypeList list;
        ParseListText(text, list);
        EXPECT_EQ(RenderListText(list), rendered);
    }
}

// The four stored lists through their public accessors, so that every getter
// and setter is proven to work on its own list and on no other.
struct Accessors {
    const char* name;
    CStringArray CMultiUser::*list;
    CString (CMultiUser::*getText)();
    void (CMultiUser::*getArray)(CStringArray&);
    void (CMultiUser::*setText)(CString);
    bool ignoresEmptyText;
};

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
        user.*a.list = {"x"};
        (user.*a.setText)("a,b");
        EXPECT_EQ(user.*a.list, (CStringArray{"a", "b"}));
        (user.*a.setText)(",a");
        EXPECT_EQ(user.*a.list, (CStringArray{"", "a"}));
        ExpectOthersUntouched(user, a.list);
    }
}

TEST(ListAccessors, EmptyTextIsIgnoredExceptByTheRecordedList) {
    for (const Accessors& a : kAccessors) {
        SCOPED_TRACE(a.name);
        for (const CStringArray& before : {CStringArray{}, CStringArray{"x", "y"}}) {
            CMultiUser user;
            user.*a.list = before;
            (user.*a.setText)("");
            EXPECT_EQ(user.*a.list, a.ignoresEmptyText ? before : CStringArray{""});
        }
    }
}

TEST(ListAccessors, RecordedListFromEmptyTextReadsBackEmpty) {
    CMultiUser user;
    user.SetRecordedProtocols("x");
    user.SetRecordedProtocols("");
    EXPECT_EQ(user.GetRecordedProtocols(), "");
    CStringArray names;
    user.GetRecordedProtocols(names);
    EXPECT_EQ(names, CStringArray{""});
}

TEST(ListAccessors, GettersCopyTheirListAndChangeNothing) {
    for (const Accessors& a : kAccessors) {
        SCOPED_TRACE(a.name);
        CMultiUser user;
        FillOthers(user, a.list);
        user.*a.list = {"", "a", "", "b"};
        EXPECT_EQ((user.*a.getText)(), "a,,b");
        EXPECT_EQ((user.*a.getText)(), "a,,b");

        CStringArray names{"p", "q", "r"};
        (user.*a.getArray)(names);
        EXPECT_EQ(names, (CStringArray{"", "a", "", "b"}));
        EXPECT_EQ(user.*a.list, (CStringArray{"", "a", "", "b"}));
        ExpectOthersUntouched(user, a.list);

        user.*a.list = {};
        EXPECT_EQ((user.*a.getText)(), "");
        (user.*a.getArray)(names);
        EXPECT_TRUE(names.empty());
    }
}

TEST(ListAccessors, HandedOutCopiesOutliveTheObject) {
    CString text;
    CStringArray names;
    {
        CMultiUser user;
        user.SetActiveTypes("a,b");
        text = user.GetActiveTypes();
        user.GetActiveTypes(names);
    }
    EXPECT_EQ(text, "a,b");
    EXPECT_EQ(names, (CStringArray{"a", "b"}));
}

TEST(ListAccessors, SetterLeavesTheCallersTextAlone) {
    CMultiUser user;
    const CString text = "a,b";
    user.SetMultiTypes(text);
    user.multiTypes[0] = "z";
    EXPECT_EQ(text, "a,b");
}

TEST(ListAccessors, ANameHoldingACommaComesBackAsTwo) {
    CMultiUser user;
    user.multiTypes = {"a,b"};
    const CString text = user.GetMultiTypes();
    EXPECT_EQ(text, "a,b");
    user.SetMultiTypes(text);
    EXPECT_EQ(user.multiTypes, (CStringArray{"a", "b"}));
}

}  // namespace
