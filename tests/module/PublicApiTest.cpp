// A host of the shared library: it sees only <protoreg/MultiUser.h> and links
// only libprotoreg, so every call here goes through the export table.
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>

#include <memory>

#include "support/TestFiles.h"

namespace {

TEST(PublicApi, EveryMethodIsReachableThroughTheSharedLibrary) {
    protoreg::testing::TempDir dir;
    const std::string path = dir / "settings.ini";

    // Heap storage, deleted through a pointer: the destructor runs in the
    // library through the vtable.
    std::unique_ptr<CMultiUser> user = std::make_unique<CMultiUser>();

    user->SetType("SapGui", 1);
    user->SetType("Web", 0);
    user->SetGenerateType("SapGui", 1);
    user->SetHiddenType("Secret");
    int hidden = -1;
    EXPECT_EQ(user->IsInTypes("Secret", hidden), 1);
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(user->IsActiveType("SapGui"), 1);
    EXPECT_EQ(user->IsGenerateType("Web"), 0);

    user->SetMultiTypes("a,b");
    user->SetActiveTypes("a");
    user->SetGenerateTypes("b");
    user->SetRecordedProtocols("r1,r2");
    user->SaveTypes(path.c_str());
    user->SetMultiTypes("changed");
    user->LoadTypes(path.c_str());
    EXPECT_EQ(user->GetMultiTypes(), "a,b");
    EXPECT_EQ(user->GetActiveTypes(), "a");
    EXPECT_EQ(user->GetGenerateTypes(), "b");

    CStringArray multi, active, generate, recorded{"stale"};
    user->GetMultiTypes(multi);
    user->GetActiveTypes(active);
    user->GetGenerateTypes(generate);
    user->GetRecordedProtocols(recorded);
    const CString recordedText = user->GetRecordedProtocols();

    user.reset();

    // Handed-out copies stay valid after the object is gone.
    EXPECT_EQ(multi, (CStringArray{"a", "b"}));
    EXPECT_EQ(active, CStringArray{"a"});
    EXPECT_EQ(generate, CStringArray{"b"});
    EXPECT_EQ(recorded, (CStringArray{"r1", "r2"}));
    EXPECT_EQ(recordedText, "r1,r2");
}

}  // namespace
