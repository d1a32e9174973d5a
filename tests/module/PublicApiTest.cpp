// A host of the shared library: it sees only <protoreg/MultiUser.h> and links
// only libprotoreg, so every call here goes through the export table.
#include <gtest/gtest.h>
#include <protoreg/EditLock.h>
#include <protoreg/MultiUser.h>
#include <protoreg/Outcome.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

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

// A host learns what LoadTypes and SaveTypes did from LastOutcome(), which
// each call sets whatever it held before: empty where the call did what was
// asked, the cause otherwise.
TEST(PublicApi, EachLoadAndSaveLeavesItsOutcome) {
    protoreg::testing::TempDir dir;
    const std::string file = dir / "settings.ini";
    protoreg::testing::WriteFile(file, "[General]\nAdditionalTypes=A\n");
    protoreg::testing::WriteFile(dir / "plain", "x");
    const std::string missingFile = dir / "missing.ini";
    const std::string missingDir = dir / "absent/settings.ini";
#if defined(_WIN32)
    const int kNoFile = 2;       // ERROR_FILE_NOT_FOUND
    const int kNoDirectory = 3;  // ERROR_PATH_NOT_FOUND
    const int kNoPath = 123;     // ERROR_INVALID_NAME
    const int kLineBreak = 13;   // ERROR_INVALID_DATA
#else
    const int kNoFile = ENOENT;
    const int kNoDirectory = ENOENT;
    const int kNoPath = EINVAL;
    const int kLineBreak = EINVAL;
#endif
    const struct {
        const char* name;
        std::function<void(CMultiUser&)> call;
        int outcome;
    } cases[] = {
        {"a load of a file", [&](CMultiUser& u) { u.LoadTypes(file.c_str()); }, 0},
        {"a load of no file", [&](CMultiUser& u) { u.LoadTypes(missingFile.c_str()); }, kNoFile},
        {"a load with no directory", [&](CMultiUser& u) { u.LoadTypes(missingDir.c_str()); },
         kNoDirectory},
        {"a load of no path", [](CMultiUser& u) { u.LoadTypes(nullptr); }, kNoPath},
        {"a save that takes",
         [&](CMultiUser& u) {
             u.SetType("B", 1);
             u.SaveTypes(file.c_str());
         },
         0},
        {"a save that changes nothing",
         [&](CMultiUser& u) {
             u.LoadTypes(file.c_str());
             u.SaveTypes(file.c_str());
         },
         0},
        {"a save with no directory",
         [&](CMultiUser& u) {
             u.SetType("B", 1);
             u.SaveTypes(missingDir.c_str());
         },
         kNoDirectory},
        {"a save of a name that cannot stand on one line",
         [&](CMultiUser& u) {
             u.SetType("B\nC", 1);
             u.SaveTypes(file.c_str());
         },
         kLineBreak},
        {"a save to an empty path", [](CMultiUser& u) { u.SaveTypes(""); }, kNoPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMultiUser user;
        // What the host had before the call does not stay.
#if defined(_WIN32)
        ::SetLastError(5);
#else
        errno = EPERM;
#endif
        c.call(user);
        const std::error_code outcome = protoreg::LastOutcome();
        EXPECT_EQ(outcome.value(), c.outcome) << outcome.message();
        EXPECT_EQ(static_cast<bool>(outcome), c.outcome != 0);
        if (outcome) {
            EXPECT_FALSE(outcome.message().empty());
        }
    }
    EXPECT_EQ(protoreg::testing::ReadFile(file).find("B\nC"), std::string::npos)
        << "a refused save wrote nothing";
}

// The edit lock a host takes around its load, change and save: one holder at
// a time, a second one told why it did not get it, the lock free again once
// the first lets it go (or is moved from and destroyed); a missing file
// cannot be locked.
TEST(PublicApi, TheEditLockIsHeldByOneAtATime) {
    protoreg::testing::TempDir dir;
    const std::string file = dir / "settings.ini";
    protoreg::testing::WriteFile(file, "[General]\nAdditionalTypes=A\n");
#if defined(_WIN32)
    const int kBusy = 170;  // ERROR_BUSY
#else
    const int kBusy = EBUSY;
#endif
    protoreg::EditLock first(file);
    ASSERT_TRUE(first.held()) << first.error().message();
    EXPECT_FALSE(first.error());
    {
        const protoreg::EditLock second(file, std::chrono::milliseconds(20));
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.error().value(), kBusy);
    }
    // The host's own save does not wait for its edit lock.
    CMultiUser user;
    user.LoadTypes(file.c_str());
    user.SetType("B", 1);
    user.SaveTypes(file.c_str());
    EXPECT_FALSE(protoreg::LastOutcome()) << protoreg::LastOutcome().message();
    protoreg::EditLock moved(std::move(first));
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(first.held());
    moved.Release();
    EXPECT_FALSE(moved.held());
    const protoreg::EditLock again(file, std::chrono::milliseconds(0));
    EXPECT_TRUE(again.held()) << again.error().message();
    const protoreg::EditLock missing(dir / "missing.ini", std::chrono::milliseconds(0));
    EXPECT_FALSE(missing.held());
    EXPECT_TRUE(missing.error());
}

}  // namespace
