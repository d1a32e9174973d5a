// The list edits that take their names by the many: what each does to the
// lists, where it differs from the one-name operations, and what it tells.
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>

#include <string>
#include <vector>

#include "registry/ListEdits.h"
#include "registry/StoredLists.h"

namespace {

using protoreg::registry::ListEdits;
using Names = std::vector<std::string>;

struct Lists {
    Names multi, active, generate, recorded;
};

void Fill(CMultiUser& user, const Lists& lists) {
    user.multiTypes = lists.multi;
    user.activeTypes = lists.active;
    user.generateTypes = lists.generate;
    user.recordedProtocols = lists.recorded;
}

struct EditCase {
    const char* name;
    Lists before;
    void (*edit)(ListEdits& edits);
    Lists after;
    std::vector<std::string> told;     // "name:note", in order
    std::vector<std::string> unknown;  // "name:list" from Finish
};

const char* NoteName(ListEdits::Note note) {
    switch (note) {
        case ListEdits::Note::NewType:
            return "new";
        case ListEdits::Note::MarkedUnknown:
            return "marked-unknown";
        case ListEdits::Note::NothingToSwitchOff:
            return "nothing-to-switch-off";
        case ListEdits::Note::NothingToUnmark:
            return "nothing-to-unmark";
        case ListEdits::Note::NothingToRemove:
            return "nothing-to-remove";
        case ListEdits::Note::NotRecorded:
            return "not-recorded";
    }
    return "?";
}

const Names kAB{"A", "B"};
const Names kA{"A"};
const Names kX{"X"};
const Names kXX{"X", "X"};

TEST(ListEdits, EachEditDoesWhatItsContractSays) {
    const EditCase cases[] = {
        {"enable appends where absent, and tells of a new type",
         {{"A"}, {}, {}, {}},
         [](ListEdits& e) { e.Enable(kAB); },
         {{"A", "B"}, {"A", "B"}, {}, {}},
         {"B:new"},
         {}},
        {"disable takes every copy out, where SetType(name, 0) takes the first",
         {{"A"}, {"A", "B", "A"}, {}, {}},
         [](ListEdits& e) { e.Disable(kA); },
         {{"A"}, {"B"}, {}, {}},
         {},
         {}},
        {"disable of a name known nowhere tells so and changes nothing",
         {{"A"}, {"A"}, {}, {}},
         [](ListEdits& e) { e.Disable(kX); },
         {{"A"}, {"A"}, {}, {}},
         {"X:nothing-to-switch-off"},
         {}},
        {"mark of an unknown name marks it, tells once, and warns not again",
         {{"A"}, {}, {}, {}},
         [](ListEdits& e) { e.Mark(kXX); },
         {{"A"}, {}, {"X"}, {}},
         {"X:marked-unknown"},
         {}},
        {"remove from multi takes the name off active and generate too",
         {{"A", "B"}, {"A", "B"}, {"B", "A"}, {"A"}},
         [](ListEdits& e) { e.Remove(&CMultiUser::multiTypes, kA); },
         {{"B"}, {"B"}, {"B"}, {"A"}},
         {},
         {}},
        {"a repeated removal finds nothing the second time",
         {{"X"}, {}, {}, {}},
         [](ListEdits& e) { e.Remove(&CMultiUser::multiTypes, kXX); },
         {{}, {}, {}, {}},
         {"X:nothing-to-remove"},
         {}},
        {"remove from recorded tells of a name it lacks",
         {{}, {}, {}, {"A"}},
         [](ListEdits& e) { e.Remove(&CMultiUser::recordedProtocols, kAB); },
         {{}, {}, {}, {}},
         {"B:not-recorded"},
         {}},
        {"setting the multi list leaves active names unknown, told by Finish",
         {{"A", "B"}, {"A", "B"}, {"A"}, {}},
         [](ListEdits& e) { e.Set(protoreg::registry::kStoredLists[0], "B"); },
         {{"B"}, {"A", "B"}, {"A"}, {}},
         {},
         {"A:active"}},
        {"a name unknown before the edits is not told again",
         {{"A"}, {"A", "Z"}, {}, {}},
         [](ListEdits& e) { e.Enable(kX); },
         {{"A", "X"}, {"A", "Z", "X"}, {}, {}},
         {"X:new"},
         {}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMultiUser user;
        Fill(user, c.before);
        std::vector<std::string> told;
        std::vector<std::string> unknown;
        {
            ListEdits edits(user, [&told](const std::string& name, ListEdits::Note note) {
                told.push_back(name + ":" + NoteName(note));
            });
            c.edit(edits);
            edits.Finish([&unknown](const std::string& name, CStringArray CMultiUser::*list) {
                unknown.push_back(name + ":" +
                                  (list == &CMultiUser::activeTypes ? "active" : "generate"));
            });
        }
        EXPECT_EQ(user.multiTypes, c.after.multi);
        EXPECT_EQ(user.activeTypes, c.after.active);
        EXPECT_EQ(user.generateTypes, c.after.generate);
        EXPECT_EQ(user.recordedProtocols, c.after.recorded);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(unknown, c.unknown);
    }
}

// Enable and Mark end as the one-name operations do, name after name.
TEST(ListEdits, EnableAndMarkAgreeWithTheOneNameOperations) {
    const Names names{"B", "A", "C", "B", "D"};
    CMultiUser byOne;
    byOne.multiTypes = {"A", "E"};
    byOne.activeTypes = {"E"};
    byOne.generateTypes = {"C"};
    CMultiUser byMany;
    byMany.multiTypes = byOne.multiTypes;
    byMany.activeTypes = byOne.activeTypes;
    byMany.generateTypes = byOne.generateTypes;
    for (const std::string& name : names) {
        byOne.SetType(name, 1);
        byOne.SetGenerateType(name, 1);
    }
    {
        ListEdits edits(byMany, [](const std::string&, ListEdits::Note) {});
        edits.Enable(names);
        edits.Mark(names);
        edits.Finish([](const std::string&, CStringArray CMultiUser::*) {});
    }
    EXPECT_EQ(byMany.multiTypes, byOne.multiTypes);
    EXPECT_EQ(byMany.activeTypes, byOne.activeTypes);
    EXPECT_EQ(byMany.generateTypes, byOne.generateTypes);
}

}  // namespace
